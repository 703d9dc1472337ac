/*
 * Checks an Ed25519 signature over a whole message in one OpenSSL call, and answers false for a
 * bad key or any error as well as for a mismatch.
 */
#pragma once

#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

namespace TestSupport {

// Ed25519 verification for fixtures, straight over OpenSSL.
inline bool ed25519Verify(const QByteArray &key, const QByteArray &message, const QByteArray &signature)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                    size_t(key.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing. Compare with 1, since
    // errors can be negative and would otherwise convert to true.
    return pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1
        && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size()))
        == 1;
}

} // namespace TestSupport
