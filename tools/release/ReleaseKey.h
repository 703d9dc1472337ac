#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace TamselRelease {

// An Ed25519 signing key of content releases. Throws std::runtime_error when a key cannot be
// made, read, written or used.
class ReleaseKey {
public:
    static ReleaseKey generate();
    // A PEM private key file.
    static ReleaseKey load(const QString &path);

    // Writes the private key as PEM, readable and writable by the owner only; refuses to replace
    // an existing file.
    void save(const QString &path) const;
    QByteArray publicKey() const; // 32 raw bytes
    QByteArray sign(const QByteArray &message) const; // 64 bytes

private:
    explicit ReleaseKey(EVP_PKEY *key);
    std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace TamselRelease
