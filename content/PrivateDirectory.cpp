#include "PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TamselResources {

namespace {

// Through a no-follow descriptor, so a link swapped in meanwhile is never what gets changed.
bool narrow(const QByteArray &native, bool madeHere)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && madeHere)
        ok = ::fchmod(fd, 0700) == 0; // whatever the umask left
    else if (ok && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ok = ::fchmod(fd, st.st_mode & 07700) == 0;
    ::close(fd);
    return ok;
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
        // Another process making the same directory at the same moment is no failure.
        const bool made = ::mkdir(native.constData(), 0700) == 0;
        if (!made && errno != EEXIST)
            return false;
        if (made && !narrow(native, true))
            return false;
    }
    return narrow(QFile::encodeName(path), false);
}

} // namespace TamselResources
