#include "ProductIdentity.h"

#include "BundledIndexPin.h"
#include "ProductIdentityConfig.h"

namespace TamselResources {

namespace {
// Public halves only; the signing keys never leave the release machine.
constexpr char contentKeyBase64[] = "Z2gIhOJ5CVeOjRnfp10oAyqnrWwd75iucVRS+oPjK/o=";
constexpr char softwareKeyBase64[] = "Cs8QSrqtrmIpjeKaSa69bjt4Ci0qoZf7PHY4A78/qJs=";
} // namespace

const ProductIdentity &ProductIdentity::compiled()
{
    static const ProductIdentity identity;
    return identity;
}

QString ProductIdentity::product() const { return QStringLiteral("pet-tamsel"); }

QString ProductIdentity::storageNamespace() const { return QStringLiteral("qt-release-pet-tamsel-v1"); }

QString ProductIdentity::downloadOrigin() const { return QStringLiteral(TAMSEL_DOWNLOAD_ORIGIN); }

QByteArray ProductIdentity::contentKey() const { return QByteArray::fromBase64(contentKeyBase64); }

QByteArray ProductIdentity::softwareKey() const { return QByteArray::fromBase64(softwareKeyBase64); }

QByteArray ProductIdentity::bundledIndexSHA256() const { return QByteArray(TAMSEL_BUNDLED_INDEX_SHA256); }

bool ProductIdentity::fixtureBuild() const { return false; }

} // namespace TamselResources
