#include "FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <functional>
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

namespace {

const QString kWriteMarker = QStringLiteral(".tamsel-write.");

// The name replaceFile gives its temporary file beside the target: hidden, marked with a word no
// user picks, and six random letters or digits.
QString temporaryName(const QString &target)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QLatin1Char('.') + target + kWriteMarker;
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return name;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

// Gives a marked temporary name in `directory` to a new file: through `make`, tried with fresh names
// while a name is taken. The path of the name it got, or empty.
QByteArray underTemporaryName(const QString &directory, const QString &target,
                              const std::function<bool(const QByteArray &path)> &make)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + temporaryName(target));
        if (make(path))
            return path;
        if (errno != EEXIST)
            break;
    }
    return {};
}

} // namespace

bool isWriteLeftover(const QString &name)
{
    const qsizetype targetSize = name.size() - 1 - kWriteMarker.size() - 6;
    if (targetSize < 1 || !name.startsWith(QLatin1Char('.'))
        || QStringView(name).sliced(1 + targetSize, kWriteMarker.size()) != kWriteMarker)
        return false;
    for (const QChar c : QStringView(name).last(6)) {
        if (c.unicode() > 0x7f || !std::isalnum(int(c.unicode())))
            return false;
    }
    return true;
}

void removeWriteLeftovers(const QString &directory)
{
    bool removed = false;
    const QStringList names = QDir(directory).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        struct stat st {};
        const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + name);
        if (isWriteLeftover(name) && ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            removed = ::unlink(path.constData()) == 0 || removed;
    }
    if (removed)
        syncDirectory(directory);
}

bool replaceFile(const QString &path, const QByteArray &bytes, FileAccess access)
{
    const QFileInfo info(path);
    const QString directory = info.absolutePath();
    const QString target = info.fileName();
    const QByteArray nativeTarget = QFile::encodeName(info.absoluteFilePath());
    if (target.isEmpty())
        return false;
    // The bits a save-file would give: those of the file replaced, or the umask's for a new one.
    struct stat replaced {};
    const bool replacing = access == FileAccess::Kept && ::lstat(nativeTarget.constData(), &replaced) == 0;
    const mode_t creationMode = access == FileAccess::Kept && !replacing ? 0666 : 0600;

    // Preferably an unnamed file, which appears under a name only once it is complete and synced;
    // linking it needs /proc. Elsewhere a file under a marked temporary name from the start.
    QByteArray temporary;
    int fd = -1;
    bool unnamed = ::access("/proc/self/fd", X_OK) == 0;
    if (unnamed) {
        fd = ::open(QFile::encodeName(directory).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode);
        unnamed = fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR); // EISDIR: a kernel without them
    }
    if (!unnamed) {
        temporary = underTemporaryName(directory, target, [&fd, creationMode](const QByteArray &name) {
            fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creationMode);
            return fd >= 0;
        });
    }
    if (fd < 0)
        return false;
    const auto discard = [&] {
        ::close(fd);
        if (!temporary.isEmpty())
            ::unlink(temporary.constData());
        return false;
    };
    // Owner-only whatever the umask (for the unchecked kind, as far as the file system allows), or
    // the replaced file's bits as far as the file system keeps them; the data synced and its sync
    // checked before the file takes the target's place, so a device error never replaces a good
    // file with one that may not survive.
    if (access == FileAccess::OwnerOnly && ::fchmod(fd, 0600) != 0)
        return discard();
    if (access == FileAccess::OwnerOnlyUnchecked)
        ::fchmod(fd, 0600);
    if (replacing)
        ::fchmod(fd, replaced.st_mode & 0777);
    if (!writeAll(fd, bytes) || ::fdatasync(fd) != 0)
        return discard();
    if (temporary.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const auto linkAs = [&self](const QByteArray &name) {
            return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0;
        };
        // A new file is linked straight into place.
        if (linkAs(nativeTarget)) {
            ::close(fd);
            return true;
        }
        if (errno != EEXIST)
            return discard();
        temporary = underTemporaryName(directory, target, linkAs);
        if (temporary.isEmpty())
            return discard();
    }
    if (::rename(temporary.constData(), nativeTarget.constData()) != 0)
        return discard();
    ::close(fd);
    return true;
}

LockFileState removeLockFileIfStale(const QString &path, int *refusal)
{
    const auto unknown = [refusal](int error) {
        if (refusal)
            *refusal = error;
        return LockFileState::Unknown;
    };
    const QByteArray native = QFile::encodeName(path);
    // For writing where the file allows it, as NFS wants for an exclusive flock. Whatever keeps it
    // from that (permission, a read-only mount, something other than a regular file at the path)
    // leaves the judgement to a read-only descriptor.
    int fd = ::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int writeRefused = fd < 0 ? errno : 0;
    if (fd < 0)
        fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? LockFileState::Stale : errno == ELOOP ? LockFileState::Unsafe : unknown(errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return LockFileState::Unsafe;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return LockFileState::Held;
        // Read-only, the flock is refused (EBADF) where only a writer may lock: for the reason the
        // file could not be opened for writing.
        return unknown(writeRefused != 0 && error == EBADF ? writeRefused : error);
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

// Whether an errno says the file or its folder refuses this user's writes: what a lock that cannot
// be created or opened comes down to.
bool writesRefused(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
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
// Held for a few calls only, and released by the kernel when its process dies. NFS turns an flock
// into a POSIX write lock, which a directory (open only for reading) cannot take; where the directory
// cannot be locked, the guard file in it, opened for writing, is locked instead. Where neither can
// be, the lock is taken as before.
class DirectoryGuard {
public:
    explicit DirectoryGuard(const QString &lockPath)
    {
        const QString directory = QFileInfo(lockPath).absolutePath();
        m_fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (lockWhole())
            return;
        const QByteArray guard = QFile::encodeName(directory + QLatin1Char('/') + QLatin1String(DirectoryGuardName));
        m_fd = ::open(guard.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st {};
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)))
            drop();
        lockWhole();
    }
    ~DirectoryGuard() { drop(); }
    DirectoryGuard(const DirectoryGuard &) = delete;
    DirectoryGuard &operator=(const DirectoryGuard &) = delete;

private:
    // Takes the flock of the open descriptor, waiting for it; false (and the descriptor closed) when
    // it cannot be had.
    bool lockWhole()
    {
        int result = -1;
        while (m_fd >= 0 && (result = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0)
            drop();
        return result == 0;
    }
    void drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
};

} // namespace

void releaseLock(QLockFile &lock)
{
    if (!lock.isLocked())
        return;
    const DirectoryGuard guard(lock.fileName());
    lock.unlock();
}

LockAttempt takeLock(QLockFile &lock, int *refusal)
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
    int error = 0;
    switch (removeLockFileIfStale(lock.fileName(), &error)) {
    case LockFileState::Held:
        return LockAttempt::Held;
    case LockFileState::Unsafe:
        return LockAttempt::Unsafe;
    case LockFileState::Unknown:
        if (writesRefused(error))
            return LockAttempt::CannotCreate;
        if (refusal)
            *refusal = error;
        return LockAttempt::Untestable;
    case LockFileState::Stale:
        break;
    }
    // One more attempt, after lstat again: something may have been put at the path meanwhile.
    if (lockEntry(native) == Entry::Unsafe)
        return LockAttempt::Unsafe;
    return lock.tryLock(0) ? LockAttempt::Locked : afterRefusal(lock);
}

} // namespace TamselResources
