#include "Digest.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

namespace TamselResources {

// OpenSSL's SHA-256 uses the processor's SHA instructions where there are any; Qt's own is several
// times slower on the megabyte documents a restore hashes again and again.
QString sha256Hex(const QByteArray &bytes)
{
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), hash, &size, EVP_sha256(), nullptr) != 1 || size != 32)
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char *>(hash), int(size)).toHex());
}

bool isLowerHexSha256(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace TamselResources
