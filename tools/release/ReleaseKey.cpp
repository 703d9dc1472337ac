/*
 * Makes, stores and uses Ed25519 signing keys on top of an OpenSSL key handle. A handle comes from
 * generate or load and passes to the private constructor, which takes ownership; save, publicKey
 * and sign then work from it. Copies of a key share one handle, which is freed with the last of
 * them.
 */
#include "ReleaseKey.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace TamselRelease {

// The shared pointer takes the handle before the null test. For a null key the throw still runs
// the deleter, and EVP_PKEY_free accepts null.
ReleaseKey::ReleaseKey(EVP_PKEY *key) : m_key(key, &EVP_PKEY_free)
{
    if (!key)
        throw std::runtime_error("Signing key unavailable");
}

ReleaseKey ReleaseKey::generate()
{
    EVP_PKEY *key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    // The context must be initialised before the key is made, and EVP_PKEY_keygen allocates a new
    // key because the pointer starts as null.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1)
        throw std::runtime_error("Cannot generate signing key");
    return ReleaseKey(key);
}

ReleaseKey ReleaseKey::load(const QString &path)
{
    QFile file(path);
    // Tested before reading, so memory use stays bounded and the int cast below cannot overflow.
    // 65536 bytes pass, 65537 do not.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 65536)
        throw std::runtime_error("Cannot read signing key");
    const QByteArray pem = file.readAll();
    // The BIO reads straight from the array without copying, so pem must live longer than bio.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        // No ReleaseKey owns the handle yet, so a key of another type has to be freed here.
        EVP_PKEY_free(key);
        throw std::runtime_error("Not an Ed25519 private key");
    }
    return ReleaseKey(key);
}

void ReleaseKey::save(const QString &path) const
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher is given, so the PEM is unencrypted and load can read it back without a
    // passphrase.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("Cannot encode signing key");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // Created owner-only from the start, so the private key is never readable by anyone else.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        throw std::runtime_error("Cannot create key file");
    // The umask can strip bits from the mode given to open, so fchmod sets it exactly. A short
    // write counts as failure, and the result is kept in a flag so that the descriptor is closed
    // before anything throws.
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, data, size_t(size)) == size && ::fsync(fd) == 0;
    ::close(fd);
    if (!written)
        throw std::runtime_error("Cannot write key file");
}

QByteArray ReleaseKey::publicKey() const
{
    QByteArray raw(32, '\0');
    size_t length = size_t(raw.size());
    // The length goes in as the buffer's capacity and comes back as the bytes written.
    if (EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(raw.data()), &length) != 1
        || length != 32)
        throw std::runtime_error("Cannot read public key");
    return raw;
}

QByteArray ReleaseKey::sign(const QByteArray &message) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    // Ed25519 does its own hashing, so the digest argument must be null and the message has to be
    // signed in one call, not fed in pieces.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                          reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
               != 1
        || length != 64)
        throw std::runtime_error("Cannot sign release");
    return signature;
}

} // namespace TamselRelease
