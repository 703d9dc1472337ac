#include "SocialFiles.h"

#include "FileSafety.h"

#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace PetSocial {

namespace {

[[noreturn]] void unavailable()
{
    throw std::runtime_error("social storage unavailable");
}

} // namespace

QByteArray readBounded(const QString &path, qint64 limit)
{
    if (!TamselResources::entryExists(path))
        return {};
    // Opened without following a link and judged by the descriptor, so a link swapped in after
    // the first look is refused rather than read.
    const TamselResources::BoundedRead read = TamselResources::readRegularFile(path, limit);
    if (!read.ok() || read.bytes.size() > limit)
        unavailable();
    return read.bytes;
}

void writeAtomic(const QString &path, const QByteArray &bytes)
{
    if (QFileInfo(path).isSymLink())
        unavailable();
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        unavailable();
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !TamselResources::writeFully(file, bytes)) {
        file.cancelWriting();
        unavailable();
    }
    if (!file.commit())
        unavailable();
    // The new file is in place once renamed; a directory that will not sync only leaves the
    // rename less durable, which is no reason to report the write as failed.
    TamselResources::syncDirectory(QFileInfo(path).absolutePath());
}

} // namespace PetSocial
