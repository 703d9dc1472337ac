#pragma once

#include "BackupRecords.h"
#include "StoreChecks.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// The common ground of every backup file: one canonical byte form, one digest, a link-free
// bounded reader and an atomic owner-only writer, and the strict validators.
namespace TamselBackup {

inline constexpr qint64 MaxDocumentBytes = 8388608;
inline constexpr qint64 MaxEpochMillis = 253402300799000; // 9999-12-31T23:59:59Z

// Qt's compact JSON writer: keys in ascending order, no insignificant white space.
QByteArray canonical(const QJsonObject &object);
// Lower-case hex SHA-256.
QString digest(const QByteArray &bytes);
// Why readFile gave no bytes.
enum class ReadFailure {
    None,
    Refused,    // not an absolute, link-free path to a regular file of 1..limit bytes
    Unreadable, // a device error, or the file grew past the limit while it was read
};

// The bytes of a regular file of 1..limit bytes reached without any link, or empty on any refusal.
// The whole path is walked for links first; the no-follow open then guards against a link swapped
// in after that walk.
QByteArray readFile(const QString &path, qint64 limit, ReadFailure *failure = nullptr);

// Whether readFile (path, limit) would give exactly these bytes (never for empty bytes). Compares
// as it reads, a piece at a time, so a check of a large file allocates no copy of it.
bool fileHolds(const QString &path, qint64 limit, const QByteArray &bytes);

bool isLinkFreePath(const QString &path);
// Replaces the file atomically with mode 0600 through the one marked writer (replaceFile): the data
// is synced (and the sync checked) before the file takes the target's place, and the rename is made
// durable. False leaves the target as it was.
bool writeAtomically(const QString &path, const QByteArray &bytes);

// Throws std::runtime_error("empty or oversized document" / "invalid or noncanonical document").
QJsonObject decodeCanonical(const QByteArray &bytes);
// Throws std::runtime_error("unknown or missing fields").
void requireExactKeys(const QJsonObject &object, QStringList keys);

using ::isUuidString; // the stores' exact lower-case form
bool isEpochMillis(const QJsonValue &value);
bool isSha256Hex(const QString &text);
// 1 to 256 UTF-16 code units without U+0000.
bool isDeviceKey(const QString &device);
// Throws std::runtime_error("invalid local owner").
void validateOwner(const Owner &owner);
bool sameRevisions(const Revisions &a, const Revisions &b);

} // namespace TamselBackup
