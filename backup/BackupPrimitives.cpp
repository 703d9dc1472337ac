#include "BackupPrimitives.h"

#include "Digest.h"
#include "FileSafety.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace TamselBackup {

QByteArray canonical(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString digest(const QByteArray &bytes)
{
    return TamselResources::sha256Hex(bytes);
}

bool isLinkFreePath(const QString &path)
{
    if (path.isEmpty())
        return true;
    return TamselResources::isLinkFreePath(QFileInfo(path).absoluteFilePath());
}

QByteArray readFile(const QString &path, qint64 limit, ReadFailure *failure)
{
    const auto outcome = [failure](ReadFailure why) {
        if (failure)
            *failure = why;
        return QByteArray();
    };
    if (limit < 1 || !QDir::isAbsolutePath(path) || !isLinkFreePath(path))
        return outcome(ReadFailure::Refused);
    // lstat, open(O_NOFOLLOW), fstat: a link swapped in after the path check is not followed.
    TamselResources::BoundedRead read = TamselResources::readRegularFile(path, limit);
    if (read.error == TamselResources::BoundedReadError::ReadFailed)
        return outcome(ReadFailure::Unreadable);
    if (!read.ok() || read.bytes.isEmpty())
        return outcome(ReadFailure::Refused);
    if (failure)
        *failure = ReadFailure::None;
    return read.bytes;
}

bool fileHolds(const QString &path, int limit, const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > limit || !QDir::isAbsolutePath(path) || !isLinkFreePath(path))
        return false;
    TamselResources::RegularFile file;
    if (file.open(path, limit) != TamselResources::BoundedReadError::None || file.size() != bytes.size())
        return false;
    // Read to the end whatever fstat said: a file that grew meanwhile holds other bytes.
    QByteArray piece(65536, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.readSome(piece.data(), piece.size());
        if (got < 0 || total + got > bytes.size())
            return false;
        if (got == 0)
            return total == bytes.size();
        if (std::memcmp(piece.constData(), bytes.constData() + total, size_t(got)) != 0)
            return false;
        total += got;
    }
}

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    if (bytes.size() < 1 || bytes.size() > MaxDocumentBytes)
        return false;
    if (path.isEmpty() || !isLinkFreePath(path))
        return false;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Before commit, so the file never appears under its name with the umask's mode. A write cut
    // short by a full disk must not be committed over the previous file.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !TamselResources::writeFully(file, bytes)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    // The rename is only durable once its directory is synced.
    return TamselResources::syncDirectory(QFileInfo(path).absolutePath());
}

QJsonObject decodeCanonical(const QByteArray &bytes)
{
    if (bytes.size() < 1 || bytes.size() > MaxDocumentBytes)
        throw std::runtime_error("empty or oversized document");
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("invalid or noncanonical document");
    QJsonObject object = document.object();
    // Also refuses duplicate keys, which the parser folds into one.
    if (canonical(object) != bytes)
        throw std::runtime_error("invalid or noncanonical document");
    return object;
}

void requireExactKeys(const QJsonObject &object, QStringList keys)
{
    QStringList present = object.keys();
    std::sort(present.begin(), present.end());
    std::sort(keys.begin(), keys.end());
    if (present != keys)
        throw std::runtime_error("unknown or missing fields");
}

bool isEpochMillis(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double v = value.toDouble();
    return std::isfinite(v) && std::floor(v) == v && v >= 1 && v <= double(MaxEpochMillis);
}

bool isSha256Hex(const QString &text)
{
    return TamselResources::isLowerHexSha256(text);
}

bool isDeviceKey(const QString &device)
{
    return !device.isEmpty() && device.size() <= 256 && !device.contains(QChar(0));
}

void validateOwner(const Owner &owner)
{
    if (!isUuidString(owner.profileID) || !isUuidString(owner.petInstanceID) || !isDeviceKey(owner.device))
        throw std::runtime_error("invalid local owner");
}

bool sameRevisions(const Revisions &a, const Revisions &b)
{
    return a == b;
}

} // namespace TamselBackup
