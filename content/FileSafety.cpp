#include "FileSafety.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TamselResources {

PathSafety pathSafety(const QString &absolutePath)
{
    QString current = absolutePath;
    bool first = true;
    for (;;) {
        struct stat st {};
        if (::lstat(QFile::encodeName(current).constData(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return PathSafety::Link;
            if (!first && !S_ISDIR(st.st_mode))
                return PathSafety::ParentNotDirectory;
        }
        first = false;
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            return PathSafety::Safe;
        current = parent;
    }
}

BoundedRead readRegularFile(const QString &path, qint64 maxBytes)
{
    BoundedRead result;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        result.error = BoundedReadError::MissingOrSpecial;
        return result;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = BoundedReadError::OpenFailed;
        return result;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        ::close(fd);
        result.error = BoundedReadError::SpecialFile;
        return result;
    }
    result.size = st.st_size;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result.error = BoundedReadError::WrapFailed;
        return result;
    }
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maxBytes) {
        result.error = BoundedReadError::ReadFailed;
        return result;
    }
    result.bytes = std::move(bytes);
    return result;
}

bool syncDirectory(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace TamselResources
