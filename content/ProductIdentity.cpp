#include "ProductIdentity.h"

#include "BundledIndexPin.h"
#include "ProductIdentityConfig.h"

namespace TamselResources {

namespace {
// Public halves only; the signing keys never leave the release machine.
constexpr char contentKeyBase64[] = TAMSEL_CONTENT_KEY;
constexpr char softwareKeyBase64[] = TAMSEL_SOFTWARE_KEY;
} // namespace

const ProductIdentity &ProductIdentity::compiled()
{
    static const ProductIdentity identity;
    return identity;
}

QString ProductIdentity::product() const { return QStringLiteral("pet-tamsel"); }

QString ProductIdentity::storageNamespace() const { return QStringLiteral("qt-release-pet-tamsel-v1"); }

QString ProductIdentity::downloadOrigin() const { return QStringLiteral(TAMSEL_DOWNLOAD_ORIGIN); }

QString ProductIdentity::contentOrigin() const { return QStringLiteral(TAMSEL_CONTENT_ORIGIN); }

QByteArray ProductIdentity::contentKey() const
{
#ifdef TAMSEL_TEST_SERVICES
    // Test releases are signed with keys made at run time.
    const QByteArray testKey = qgetenv("TAMSEL_TEST_CONTENT_KEY");
    if (!testKey.isEmpty())
        return QByteArray::fromBase64(testKey);
#endif
    return QByteArray::fromBase64(contentKeyBase64);
}

QByteArray ProductIdentity::softwareKey() const
{
#ifdef TAMSEL_TEST_SERVICES
    // Test feeds and archives are signed with keys made at run time.
    const QByteArray testKey = qgetenv("TAMSEL_TEST_SOFTWARE_KEY");
    if (!testKey.isEmpty())
        return QByteArray::fromBase64(testKey);
#endif
    return QByteArray::fromBase64(softwareKeyBase64);
}

QByteArray ProductIdentity::bundledIndexSHA256() const { return QByteArray(TAMSEL_BUNDLED_INDEX_SHA256); }

bool ProductIdentity::fixtureBuild() const
{
#ifdef TAMSEL_TEST_SERVICES
    return true;
#else
    return false;
#endif
}

} // namespace TamselResources
