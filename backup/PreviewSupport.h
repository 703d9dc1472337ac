#pragma once

#include <chrono>

// What every preview-then-confirm controller of this area shares: its default clock and the flag
// that marks a confirm in progress.
namespace TamselBackup {

// The steady clock in milliseconds: the default of every preview window.
inline long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sets a flag for the life of a scope and clears it on every way out.
struct FlagGuard {
    bool &flag;
    explicit FlagGuard(bool &f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
    FlagGuard(const FlagGuard &) = delete;
    FlagGuard &operator=(const FlagGuard &) = delete;
};

} // namespace TamselBackup
