#pragma once

#include <QByteArray>
#include <QString>

class QSaveFile;

#include <limits>
#include <memory>

class QFile;
class QLockFile;

// File-system primitives shared by every reader and writer of user data and content: a path is
// trusted only when no component up to the root is a symbolic link, and files are opened so that
// a link swapped in after that check is still not followed.
namespace TamselResources {

enum class PathSafety {
    Safe,
    Link,               // the path or one of its parents is a symbolic link
    ParentNotDirectory, // an existing parent is something other than a directory
};

// Walks from the path itself up to "/". The path need not exist. Expects an absolute path.
PathSafety pathSafety(const QString &absolutePath);
inline bool isLinkFreePath(const QString &absolutePath) { return pathSafety(absolutePath) != PathSafety::Link; }

enum class BoundedReadError {
    None,
    MissingOrSpecial, // no regular file at the path (by lstat), or larger than allowed
    OpenFailed,       // open(O_NOFOLLOW) refused: gone, a link swapped in, or no permission
    SpecialFile,      // the opened descriptor is not a regular file within the bound
    WrapFailed,       // the descriptor could not be handed to QFile
    ReadFailed,       // a device error, or more bytes than allowed arrived
};

struct BoundedRead {
    QByteArray bytes;
    BoundedReadError error = BoundedReadError::None;
    qint64 size = -1; // the size fstat reported for the opened file, when it got that far
    // The errno of the system call that failed (EIO for a failed read); 0 when the entry was seen
    // and judged: not a regular file, too large, or grown while read.
    int systemError = 0;
    bool ok() const { return error == BoundedReadError::None; }
};

// Reads a regular file of at most maxBytes without following a final symbolic link: lstat, then
// open(O_RDONLY|O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC), fstat of the descriptor, then at most
// maxBytes + 1 bytes. The path is passed to the kernel unnormalised.
BoundedRead readRegularFile(const QString &path, qint64 maxBytes);

// The open half of readRegularFile, for readers that judge the size themselves before reading.
class RegularFile {
public:
    RegularFile();
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    // lstat must show a regular file of at most maxBytes (MissingOrSpecial), the no-follow open
    // must succeed (OpenFailed), and fstat of the descriptor must show a regular file of at most
    // maxBytes (SpecialFile). Hands the descriptor to QFile (WrapFailed).
    BoundedReadError open(const QString &path, qint64 maxBytes = std::numeric_limits<qint64>::max());
    // The size fstat reported for the opened descriptor.
    qint64 size() const { return m_size; }
    // The errno of the system call behind the last failure (EIO for a failed read or wrap); 0 when
    // the entry itself was judged wrong.
    int systemError() const { return m_systemError; }
    // Reads until the end of the file or until limit bytes have arrived; ReadFailed on a device
    // error. Memory grows with what arrives, not with the limit.
    BoundedReadError read(qint64 limit, QByteArray *bytes);
    // Reads the next bytes into buffer, at most size of them: the count, 0 at the end of the file,
    // -1 on a device error.
    qint64 readSome(char *buffer, qint64 size);

private:
    std::unique_ptr<QFile> m_file;
    qint64 m_size = -1;
    int m_systemError = 0;
};

// Whether anything at all (file, directory, link, dangling or not) stands at the path.
bool entryExists(const QString &path);

// Writes all bytes into an open save-file and confirms, by the descriptor's size, that they reached
// it. QFileDevice reports a write cut short by a full disk or a file-size limit as complete, and
// QSaveFile would then commit the truncated file over the good one.
bool writeFully(QSaveFile &file, const QByteArray &bytes);

// The permission bits replaceFile gives the file it puts in place.
enum class FileAccess {
    OwnerOnly,          // 0600 whatever the umask; a file system that refuses the change fails the write
    OwnerOnlyUnchecked, // 0600 asked for, but a file system that refuses chmod (FAT) keeps its own bits
    Kept,               // the bits of the file it replaces; a new file's from the umask (0666 less it)
};

// The one writer of every document under the storage root. Replaces the file at an absolute path
// with `bytes`: they go to a new file beside it (unnamed where the file system allows, else under a
// marked name, see isWriteLeftover), are synced and the sync checked, and only then does that file
// take the target's place: linked in when there is no target, else renamed over it from the marked
// name. True once it is in place; syncDirectory makes that durable. False leaves the target as it
// was, with nothing beside it. Expects a link-free path.
bool replaceFile(const QString &path, const QByteArray &bytes, FileAccess access);
// Whether a file name is what replaceFile leaves beside its target when it is killed between naming
// its temporary file and the rename: "." + the target's name + ".tamsel-write." + six letters or
// digits. No user picks such a name, so a file of that name is the application's own leftover.
bool isWriteLeftover(const QString &name);
// Removes from one folder the regular files that isWriteLeftover names, and nothing else. Only for a
// folder no write of replaceFile can be in flight in: at start-up, before its owner writes there.
void removeWriteLeftovers(const QString &directory);

// Makes the last rename or removal in a directory durable. A file system that cannot sync a
// directory at all (fsync refused with EINVAL or ENOTSUP) keeps its renames as durable as it can:
// that counts as synced, since failing there would report a write as lost that is in place.
bool syncDirectory(const QString &directory);
// Whether fsync on a directory failing with this errno still leaves the directory as synced as its
// file system allows.
bool directorySyncRefused(int error);

enum class LockFileState {
    Stale,   // no process holds it (or it was gone already); removed unless the file system refused
    Held,    // a live process holds its flock
    Unsafe,  // a link, or something other than a regular file, stands at the path
    Unknown, // it could not be opened or tested (descriptors, memory, permission, a lock service)
};

// Judges a lock file that another process may hold by its flock alone, never by what it says, and
// removes it when no process holds it: only while its flock is ours, and only when the path still
// names the file that was tested. Nothing else is created, unlike QLockFile's stale-lock removal,
// which parks a "<lock>.rmlock" beside the file that a kill at the wrong moment leaves for good.
// The file is opened for writing where it may be, never created or truncated: NFS takes an
// exclusive flock as a write lock, which a descriptor open only for reading cannot have. A file
// this user may not write is tested read-only, which a local file system allows. For Unknown,
// `refusal` (when given) receives the errno that kept the file from being tested: the write
// open's where the read-only descriptor could not be locked.
LockFileState removeLockFileIfStale(const QString &path, int *refusal = nullptr);

enum class LockAttempt {
    Locked,      // this object holds the lock now
    Held,        // a live process (this one included, through another object) holds it
    CannotCreate, // the lock file cannot be made or opened: permission, read-only file system, no space
    Unsafe,      // something other than a regular file stands at the lock path (link, FIFO, directory, device)
    Untestable,  // a lock file stands, and whether a process holds it cannot be told: its flock, or
                 // opening it, was refused for another reason (no lock service on NFS, no descriptors)
};

// The one way every lock beside user data is taken: once, without waiting, stale time 0. The path
// must be absent or a regular file, judged by lstat, so a FIFO or device never blocks the caller and
// a link is never followed. A lock file that no process holds (its flock is free) is stale whatever
// it contains (empty after a power cut, garbled, or from a killed process) and is taken over. Every
// take and release in one directory is serialised by an flock on the directory itself (or on its
// guard file, DirectoryGuardName), so a takeover never removes a file that another process is just
// creating or letting go of. For Untestable, `refusal` (when given) receives the errno behind it.
LockAttempt takeLock(QLockFile &lock, int *refusal = nullptr);
// Lets go of a lock taken with takeLock; nothing when it is not held. A lock let go any other way
// (QLockFile's own unlock or destructor) can race a takeover of its file by another process.
void releaseLock(QLockFile &lock);
// The file whose flock stands in for its directory's where the directory itself cannot be flocked
// (NFS): made once beside the lock files, empty, and left there. No store, module or reader lease
// uses the name.
inline constexpr const char *DirectoryGuardName = "directory-guard.lock";

} // namespace TamselResources
