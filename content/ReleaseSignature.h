#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Ed25519 verification of release payloads (RFC 8032) over OpenSSL's libcrypto, behind a plain C
// entry point so the check has one narrow, byte-level contract.
extern "C" {
// 0 when the signature is valid for the message under the key, 1 in every other case: a null
// pointer, a key other than 32 bytes, a signature other than 64 bytes, or a message outside
// 1..1,048,576 bytes.
std::int32_t tamsel_resource_ed25519_verify(const unsigned char *publicKey, std::size_t publicKeyLength,
                                            const unsigned char *message, std::size_t messageLength,
                                            const unsigned char *signature, std::size_t signatureLength);
}

// The platform verifier the bridge forwards to, with the same arguments and result.
std::int32_t verifyTamselResourceSignature(const unsigned char *publicKey, std::size_t publicKeyLength,
                                           const unsigned char *message, std::size_t messageLength,
                                           const unsigned char *signature, std::size_t signatureLength);

namespace TamselUpdates {

// The one Ed25519 check (RFC 8032, OpenSSL's libcrypto) every signed thing goes through: true only
// for a 32-byte key and a 64-byte signature that verifies over the message. It sets no limit on the
// message; each caller applies its own (1 MiB for content releases, 512 MiB for update archives).
bool ed25519Verify(const unsigned char *publicKey, std::size_t publicKeyLength, const unsigned char *message,
                   std::size_t messageLength, const unsigned char *signature, std::size_t signatureLength);
bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

// True when signature is a valid Ed25519 signature of payload under publicKey. Refuses a key other
// than 32 bytes, a signature other than 64 bytes and an empty or over-long payload without
// calling the verifier.
bool verifyReleaseSignature(const QByteArray &publicKey, const QByteArray &payload, const QByteArray &signature);

} // namespace TamselUpdates
