/*
 * These checks stand between the cache code and the disk: a path must pass the path rules before a
 * directory is made or a file is read at it. Every refusal leaves as an exception with a fixed
 * text. A failed read is further split by errno, so that callers can tell a bad file from a system
 * that could not answer.
 */
#include "ContentFileRules.h"

#include "FileSafety.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace TamselUpdates {

namespace {
[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }
} // namespace

QString requireSafePath(const QString &path)
{
    // Comparing with cleanPath refuses spellings such as "/a/../b" or "/a//b" instead of rewriting
    // them, so the string that was checked is the one later used.
    if (QDir::isRelativePath(path) || path != QDir::cleanPath(path) || path.contains(QChar(u'\0'))
        || path == QLatin1String("/"))
        fail("Clean absolute path required");
    switch (TamselResources::pathSafety(path)) {
    case TamselResources::PathSafety::Link:
        fail("Symlink/junction rejected");
    case TamselResources::PathSafety::ParentNotDirectory:
        fail("Parent is not directory");
    case TamselResources::PathSafety::Safe:
        break;
    }
    return path;
}

void createPrivateDirectory(const QString &path)
{
    requireSafePath(path);
    if (TamselResources::entryExists(path))
        fail("Cannot create new directory");
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0)
        fail("Cannot create new directory");
    // Through a no-follow descriptor, so a link swapped in after mkdir is not what gets changed.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail("Cannot restrict directory");
    // The umask can take bits away from the mode given to mkdir; fchmod sets exactly 0700 whatever
    // the umask is.
    const bool restricted = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!restricted)
        fail("Cannot restrict directory");
}

bool entryJudged(int systemError)
{
    // Zero means no system call failed, so the reader refused for a reason of its own. Other
    // codes, such as EMFILE or EIO, describe the system and make readBoundedResourceFile throw
    // CannotCheck.
    return systemError == 0 || systemError == ENOENT || systemError == ENOTDIR || systemError == ELOOP;
}

QByteArray readBoundedResourceFile(const QString &path, qint64 maxBytes)
{
    requireSafePath(path);
    const TamselResources::BoundedRead read = TamselResources::readRegularFile(path, maxBytes);
    const char *text = "Resource read failed/oversized";
    switch (read.error) {
    case TamselResources::BoundedReadError::None:
        return read.bytes;
    case TamselResources::BoundedReadError::MissingOrSpecial:
        text = "Missing, special or oversized resource";
        break;
    case TamselResources::BoundedReadError::OpenFailed:
        text = "Cannot open resource";
        break;
    case TamselResources::BoundedReadError::SpecialFile:
        text = "Special file rejected";
        break;
    case TamselResources::BoundedReadError::WrapFailed:
        text = "Cannot read resource";
        break;
    case TamselResources::BoundedReadError::ReadFailed:
        break;
    }
    if (!entryJudged(read.systemError))
        throw CannotCheck(text);
    fail(text);
}

} // namespace TamselUpdates
