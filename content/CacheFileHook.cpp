/*
 * Keeps one process-wide callback behind a mutex: set replaces it, and reach runs the current one
 * with the given path on the calling thread, or does nothing when it is empty.
 */
#include "CacheFileHook.h"

#include <mutex>

namespace CacheFileHook {

namespace {

std::mutex &guard()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QString &)> &slot()
{
    static std::function<void(const QString &)> hook; // set on the test's thread, run on the worker
    return hook;
}

} // namespace

void set(std::function<void(const QString &path)> hook)
{
    const std::lock_guard<std::mutex> lock(guard());
    slot() = std::move(hook);
}

void reach(const QString &path)
{
    // Copied under the lock but called after its release, so a hook may itself call set without
    // deadlocking.
    std::function<void(const QString &)> hook;
    {
        const std::lock_guard<std::mutex> lock(guard());
        hook = slot();
    }
    if (hook)
        hook(path);
}

} // namespace CacheFileHook
