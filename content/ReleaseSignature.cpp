/*
 * Checks Ed25519 signatures through OpenSSL, with one routine doing the cryptography and the
 * others adapting arguments and limits. A release payload passes from verifyReleaseSignature
 * through the C entry point to verifyTamselResourceSignature and on to the raw ed25519Verify. The
 * sense of the result flips on the way: 0 means valid in the two integer functions, true means
 * valid in the others.
 */
#include "ReleaseSignature.h"

#include <openssl/evp.h>

#include <memory>

namespace {
constexpr std::size_t keyLength = 32;
constexpr std::size_t signatureLength = 64;
constexpr std::size_t maxMessageLength = 1048576;
} // namespace

std::int32_t verifyTamselResourceSignature(const unsigned char *publicKey, std::size_t publicKeyLength,
                                           const unsigned char *message, std::size_t messageLength,
                                           const unsigned char *signature, std::size_t signatureLength_)
{
    // Null key and signature pointers are left to ed25519Verify, which refuses them. The message
    // limits have to stand here, since that function has none.
    if (!message || messageLength < 1 || messageLength > maxMessageLength)
        return 1;
    return TamselUpdates::ed25519Verify(publicKey, publicKeyLength, message, messageLength, signature,
                                        signatureLength_)
        ? 0
        : 1;
}

extern "C" std::int32_t tamsel_resource_ed25519_verify(const unsigned char *publicKey, std::size_t publicKeyLength,
                                                       const unsigned char *message, std::size_t messageLength,
                                                       const unsigned char *signature, std::size_t signatureLength)
{
    return verifyTamselResourceSignature(publicKey, publicKeyLength, message, messageLength, signature,
                                         signatureLength);
}

namespace TamselUpdates {

bool ed25519Verify(const unsigned char *publicKey, std::size_t publicKeyLength, const unsigned char *message,
                   std::size_t messageLength, const unsigned char *signature, std::size_t signatureLength_)
{
    // The lengths must be settled before the OpenSSL calls, which are given the constants and
    // would read past the end of a shorter buffer. A null message is accepted just with length 0.
    if (!publicKey || !signature || (!message && messageLength > 0) || publicKeyLength != keyLength
        || signatureLength_ != signatureLength)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, keyLength), &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest type has to stay null; OpenSSL refuses the setup
    // otherwise.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // OpenSSL offers Ed25519 as a one-shot call, without update and final steps. Errors can come
    // back as a negative number, so the result is compared with 1 and not used as a truth value.
    return EVP_DigestVerify(context.get(), signature, signatureLength, message, messageLength) == 1;
}

bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    const auto bytes = [](const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); };
    return ed25519Verify(bytes(publicKey), std::size_t(publicKey.size()), bytes(message), std::size_t(message.size()),
                         bytes(signature), std::size_t(signature.size()));
}

bool verifyReleaseSignature(const QByteArray &publicKey, const QByteArray &payload, const QByteArray &signature)
{
    if (publicKey.size() != qsizetype(keyLength) || signature.size() != qsizetype(signatureLength) || payload.isEmpty()
        || payload.size() > qsizetype(maxMessageLength))
        return false;
    const auto bytes = [](const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); };
    return tamsel_resource_ed25519_verify(bytes(publicKey), std::size_t(publicKey.size()), bytes(payload),
                                          std::size_t(payload.size()), bytes(signature),
                                          std::size_t(signature.size()))
        == 0;
}

} // namespace TamselUpdates
