#pragma once

#include <QString>

#include <functional>

// Test builds only: a function the content cache calls on its worker before each stored file it
// reads to check a release, and before each file collection removes, with the file's path. A test
// holds an operation there, or changes the disk or the session under it, at an exact file.
namespace CacheFileHook {

void set(std::function<void(const QString &path)> hook);
void reach(const QString &path);

} // namespace CacheFileHook
