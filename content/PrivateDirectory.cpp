#include "PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TamselResources {

namespace {

// Once per folder for the life of the process: every store opens the same storage root.
void reportKeptBits(const QByteArray &native, int error)
{
    static std::mutex mutex;
    static std::set<QByteArray> reported;
    const std::lock_guard<std::mutex> lock(mutex);
    if (reported.insert(native).second)
        std::fprintf(stderr, "Folder %s is used as it is: its file system refused to make it owner-only (%s)\n",
                     native.constData(), std::strerror(error));
}

// Through a no-follow descriptor, so a link swapped in meanwhile is never what gets changed. The
// change itself is best effort: FAT and exFAT refuse any chmod, and a folder there is used with the
// bits it has.
bool narrow(const QByteArray &native, bool madeHere)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const mode_t bits = st.st_mode & 07777;
    mode_t wanted = bits;
    if (madeHere)
        wanted = (bits & ~mode_t(0777)) | 0700; // mkdir gave 0700 less whatever the umask took
    else if (st.st_uid == ::geteuid())
        wanted = bits & 07700;
    if (wanted != bits && ::fchmod(fd, wanted) != 0)
        reportKeptBits(native, errno);
    ::close(fd);
    return true;
}

// mkdir of one directory; true when it was made here. An existing one is no failure: another process
// may be making the same directory at the same moment.
bool made(const QByteArray &native, bool *exists)
{
    if (::mkdir(native.constData(), 0700) == 0)
        return true;
    *exists = errno == EEXIST;
    return false;
}

// The directory and its missing parents as the kernel walks the path, so a link among the parents is
// followed and ".." steps back from what precedes it: on a missing component, the path's textual
// parent is made first.
bool makeAlongPath(const QByteArray &native)
{
    bool exists = false;
    if (made(native, &exists))
        return narrow(native, true);
    if (!exists) {
        if (errno != ENOENT)
            return false;
        QByteArray parent = native;
        while (parent.size() > 1 && parent.endsWith('/'))
            parent.chop(1);
        parent.truncate(qMax<qsizetype>(parent.lastIndexOf('/'), 1));
        if (parent == native || !makeAlongPath(parent))
            return false;
        if (made(native, &exists))
            return narrow(native, true);
        if (!exists)
            return false;
    }
    struct stat st {};
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool makePrivateDirectory(const QString &absolutePath)
{
    const QString path = QDir::cleanPath(absolutePath);
    if (!QDir::isAbsolutePath(path))
        return false;
    // The missing directories, outermost first.
    QStringList missing;
    for (QString current = path; current != QLatin1String("/");) {
        struct stat st {};
        if (::lstat(QFile::encodeName(current).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            break;
        }
        if (errno != ENOENT)
            return false;
        missing.prepend(current);
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
    }
    for (const QString &directory : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(directory);
        bool exists = false;
        if (made(native, &exists)) {
            if (!narrow(native, true))
                return false;
        } else if (!exists) {
            return false;
        }
    }
    return narrow(QFile::encodeName(path), false);
}

bool makePrivateDirectoryAlongPath(const QString &absolutePath)
{
    if (!QDir::isAbsolutePath(absolutePath))
        return false;
    const QByteArray native = QFile::encodeName(absolutePath);
    return makeAlongPath(native) && narrow(native, false);
}

} // namespace TamselResources
