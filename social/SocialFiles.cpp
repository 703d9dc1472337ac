#include "SocialFiles.h"

#include "FileSafety.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>

namespace PetSocial {

namespace {

[[noreturn]] void unavailable()
{
    throw std::runtime_error("social storage unavailable");
}

} // namespace

QByteArray readBounded(const QString &path, qint64 limit)
{
    // Only a path that is not there is missing. One that cannot be looked at (no search permission
    // on a directory, a link loop, an I/O error) may hold a good file, which nothing may replace.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        unavailable();
    }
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
    // Through the one writer of every document under the storage root: a write cut short leaves at
    // most a marked leftover beside the file, which the client removes as it starts. The mode is
    // checked, so a file system that will not make the file owner-only refuses the write.
    if (!TamselResources::replaceFile(path, bytes, TamselResources::FileAccess::OwnerOnly))
        unavailable();
    // The new file is in place once renamed; a directory that will not sync only leaves the
    // rename less durable, which is no reason to report the write as failed.
    TamselResources::syncDirectory(QFileInfo(path).absolutePath());
}

} // namespace PetSocial
