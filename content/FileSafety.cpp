#include "FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TamselResources {

PathSafety pathSafety(const QString &absolutePath)
{
    QString current = QDir::isAbsolutePath(absolutePath) ? absolutePath
                                                         : QDir::currentPath() + QLatin1Char('/') + absolutePath;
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
        // The parent by text, not cleaned: in "/a/ln/../f" the link "ln" is still looked at itself.
        while (current.size() > 1 && current.endsWith(QLatin1Char('/')))
            current.chop(1);
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash <= 0 ? QStringLiteral("/") : current.left(slash);
        if (parent == current)
            return PathSafety::Safe;
        current = parent;
    }
}

RegularFile::RegularFile() = default;

RegularFile::~RegularFile() = default;

BoundedReadError RegularFile::open(const QString &path, qint64 maxBytes)
{
    m_file.reset();
    m_size = -1;
    m_systemError = 0;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        m_systemError = errno;
        return BoundedReadError::MissingOrSpecial;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > maxBytes)
        return BoundedReadError::MissingOrSpecial;
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_systemError = errno;
        return BoundedReadError::OpenFailed;
    }
    if (::fstat(fd, &st) != 0) {
        m_systemError = errno;
        ::close(fd);
        return BoundedReadError::SpecialFile;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        ::close(fd);
        return BoundedReadError::SpecialFile;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        m_systemError = EIO;
        ::close(fd);
        return BoundedReadError::WrapFailed;
    }
    m_file = std::move(file);
    m_size = st.st_size;
    return BoundedReadError::None;
}

BoundedReadError RegularFile::read(qint64 limit, QByteArray *bytes)
{
    bytes->clear();
    if (!m_file)
        return BoundedReadError::ReadFailed;
    // Start with room for the whole file plus the one byte that reveals growth, so a small file
    // read under a large limit allocates only what it needs.
    constexpr qint64 step = 1 << 20;
    qint64 total = 0;
    bytes->resize(qBound<qint64>(0, m_size < limit ? m_size + 1 : limit, limit));
    while (total < limit) {
        if (total == bytes->size())
            bytes->resize(total + qMin(step, limit - total));
        const qint64 got = m_file->read(bytes->data() + total, bytes->size() - total);
        if (got < 0) {
            bytes->clear();
            m_systemError = EIO;
            return BoundedReadError::ReadFailed;
        }
        if (got == 0)
            break;
        total += got;
    }
    bytes->truncate(total);
    return BoundedReadError::None;
}

qint64 RegularFile::readSome(char *buffer, qint64 size)
{
    return m_file ? m_file->read(buffer, size) : -1;
}

BoundedRead readRegularFile(const QString &path, qint64 maxBytes)
{
    BoundedRead result;
    RegularFile file;
    result.error = file.open(path, maxBytes);
    if (result.error != BoundedReadError::None) {
        result.systemError = file.systemError();
        return result;
    }
    result.size = file.size();
    // One byte beyond the bound shows a file that grew after fstat.
    const qint64 limit = maxBytes < std::numeric_limits<qint64>::max() ? maxBytes + 1 : maxBytes;
    QByteArray bytes;
    if (file.read(limit, &bytes) != BoundedReadError::None || bytes.size() > maxBytes) {
        result.error = BoundedReadError::ReadFailed;
        result.systemError = file.systemError();
        return result;
    }
    result.bytes = std::move(bytes);
    return result;
}

bool entryExists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool writeFully(QSaveFile &file, const QByteArray &bytes)
{
    if (file.write(bytes) != bytes.size() || !file.flush())
        return false;
    struct stat st {};
    return file.handle() >= 0 && ::fstat(file.handle(), &st) == 0 && st.st_size == bytes.size();
}

bool syncDirectory(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 || directorySyncRefused(errno);
    ::close(fd);
    return ok;
}

bool directorySyncRefused(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

LockFileState removeLockFileIfStale(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? LockFileState::Stale : errno == ELOOP ? LockFileState::Unsafe : LockFileState::Unknown;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return LockFileState::Unsafe;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? LockFileState::Held : LockFileState::Unknown;
    }
    struct stat named {};
    if (::lstat(native.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        ::unlink(native.constData());
    ::close(fd);
    return LockFileState::Stale;
}

namespace {

enum class Entry { Absent, Regular, Unsafe, Unknown };

Entry lockEntry(const QByteArray &native)
{
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT ? Entry::Absent : Entry::Unknown;
    return S_ISREG(st.st_mode) ? Entry::Regular : Entry::Unsafe;
}

LockAttempt afterRefusal(const QLockFile &lock)
{
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        return LockAttempt::Held;
    case QLockFile::PermissionError:
    case QLockFile::UnknownError:
    case QLockFile::NoError:
        break;
    }
    return LockAttempt::CannotCreate;
}

// Every take and every release of the locks in one directory runs under an flock on the directory
// itself. QLockFile creates its file and takes the file's flock a moment later, and lets go by
// dropping that flock before it removes the file by name; a stale-lock takeover landing in either gap
// would remove a live lock's file, and two processes would each go on holding a lock of their own.
// Held for a few calls only, and released by the kernel when its process dies. Where the directory
// cannot be opened or locked, the lock is taken as before.
class DirectoryGuard {
public:
    explicit DirectoryGuard(const QString &lockPath)
        : m_fd(::open(QFile::encodeName(QFileInfo(lockPath).absolutePath()).constData(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~DirectoryGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DirectoryGuard(const DirectoryGuard &) = delete;
    DirectoryGuard &operator=(const DirectoryGuard &) = delete;

private:
    int m_fd;
};

} // namespace

void releaseLock(QLockFile &lock)
{
    if (!lock.isLocked())
        return;
    const DirectoryGuard guard(lock.fileName());
    lock.unlock();
}

LockAttempt takeLock(QLockFile &lock)
{
    const QByteArray native = QFile::encodeName(lock.fileName());
    lock.setStaleLockTime(0);
    const DirectoryGuard guard(lock.fileName());
    switch (lockEntry(native)) {
    case Entry::Unsafe:
        return LockAttempt::Unsafe;
    case Entry::Unknown:
        return LockAttempt::CannotCreate;
    case Entry::Absent:
    case Entry::Regular:
        break;
    }
    if (lock.tryLock(0))
        return LockAttempt::Locked;
    const LockAttempt refused = afterRefusal(lock);
    if (refused != LockAttempt::Held)
        return refused;
    // Another process taking the same stale file over in between leaves its new lock alone.
    switch (removeLockFileIfStale(lock.fileName())) {
    case LockFileState::Held:
        return LockAttempt::Held;
    case LockFileState::Unsafe:
        return LockAttempt::Unsafe;
    case LockFileState::Unknown:
        return LockAttempt::CannotCreate;
    case LockFileState::Stale:
        break;
    }
    // One more attempt, after lstat again: something may have been put at the path meanwhile.
    if (lockEntry(native) == Entry::Unsafe)
        return LockAttempt::Unsafe;
    return lock.tryLock(0) ? LockAttempt::Locked : afterRefusal(lock);
}

} // namespace TamselResources
