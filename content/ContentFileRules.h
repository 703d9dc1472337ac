#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// The file-system rules of the content cache. Each throws std::runtime_error with the message
// of the rule that failed; nothing is repaired or removed on failure.
namespace TamselUpdates {

// A check that could not be made at all, as opposed to one that found something wrong: the system
// refused (no descriptors or memory left, an I/O error, a lease that cannot be created). It says
// nothing about the release being checked, so nothing may be decided against that release on it.
// Carries the same message the rule gives otherwise.
class CannotCheck : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a failed system call's errno still tells about the entry itself (it is gone, or a link
// stands where a file should be) rather than about the system's state.
bool entryJudged(int systemError);

// A clean absolute path other than "/", no NUL, no symbolic link on it or above it, and every
// existing ancestor a directory. The path itself need not exist. Returns it unchanged.
QString requireSafePath(const QString &path);

// Creates exactly one new directory level, owner-only (0700). Refuses when anything, even a
// dangling link, already stands at the path.
void createPrivateDirectory(const QString &path);

// The bytes of a regular file of at most maxBytes, opened without following a final link. A
// failure the system caused rather than the file is thrown as CannotCheck.
QByteArray readBoundedResourceFile(const QString &path, qint64 maxBytes);

} // namespace TamselUpdates
