#pragma once

#include <QString>

namespace TamselResources {

// Makes a directory that holds the user's own data, with any missing parent. Every directory it
// makes is owner-only (0700). The directory itself, when it already exists with group or other
// bits and belongs to this user, is narrowed to its owner bits; one that belongs to another user is
// left as it is. Parents that already existed are never changed. Where the file system refuses a
// chmod (FAT, exFAT), the directory is used with the bits it has, and standard error says so once
// per directory. False when the directory cannot be made, or something other than a directory (a
// link included) stands at the path. Expects a link-free absolute path.
bool makePrivateDirectory(const QString &absolutePath);

// The same for a directory whose parents may be links: the path is walked as the kernel walks it, so
// a link among the parents is followed and ".." steps back from the directory before it, which is
// made first when missing. False as well when the directory itself is a link.
bool makePrivateDirectoryAlongPath(const QString &absolutePath);

} // namespace TamselResources
