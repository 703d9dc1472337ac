#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace PetPlayback {

// The bytes of one resource, or why they could not be had. Success is an empty error text;
// on failure the bytes are empty.
struct ReadResult {
    QByteArray bytes;
    QString error;
    // Lower-case hex SHA-256 of `bytes` when the reader has already checked them against a digest
    // it trusts; empty when it has not, and consumers that need a digest then compute it themselves.
    QByteArray verifiedSha256;

    bool ok() const { return error.isEmpty(); }
    static ReadResult success(QByteArray data, QByteArray digest = {}) { return {std::move(data), {}, std::move(digest)}; }
    static ReadResult failure(QString text) { return {{}, std::move(text), {}}; }
};

// Reads one file of a module by name with an upper bound in bytes. Made by resource snapshots and
// module readers; must never throw.
using ReaderFunction = std::function<ReadResult(const QString &path, qint64 maxBytes)>;

} // namespace PetPlayback
