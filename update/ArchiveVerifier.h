#pragma once

#include <QByteArray>
#include <QString>

namespace TamselSoftware {

// Checks a downloaded update archive as a whole: a regular file (never through a link) of exactly
// the listed length, at most 512 MiB, whose Ed25519 signature verifies over a read-only mapping of
// all its bytes. Meant for a worker thread.
class ArchiveVerifier {
public:
    static constexpr qint64 MaxBytes = qint64(512) << 20;

    static bool verify(const QString &path, qint64 length, const QByteArray &publicKey, const QByteArray &signature);
};

} // namespace TamselSoftware
