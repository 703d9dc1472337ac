#pragma once

#include <QByteArray>
#include <QString>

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
    bool ok() const { return error == BoundedReadError::None; }
};

// Reads a regular file of at most maxBytes without following a final symbolic link: lstat, then
// open(O_RDONLY|O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC), fstat of the descriptor, then at most
// maxBytes + 1 bytes. The path is passed to the kernel unnormalised.
BoundedRead readRegularFile(const QString &path, qint64 maxBytes);

// Makes the last rename or removal in a directory durable.
bool syncDirectory(const QString &directory);

} // namespace TamselResources
