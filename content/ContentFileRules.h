#pragma once

#include <QByteArray>
#include <QString>

// The file-system rules of the content cache. Each throws std::runtime_error with the message
// of the rule that failed; nothing is repaired or removed on failure.
namespace TamselUpdates {

// A clean absolute path other than "/", no NUL, no symbolic link on it or above it, and every
// existing ancestor a directory. The path itself need not exist. Returns it unchanged.
QString requireSafePath(const QString &path);

// Creates exactly one new directory level, owner-only (0700). Refuses when anything, even a
// dangling link, already stands at the path.
void createPrivateDirectory(const QString &path);

// The bytes of a regular file of at most maxBytes, opened without following a final link.
QByteArray readBoundedResourceFile(const QString &path, qint64 maxBytes);

} // namespace TamselUpdates
