#include "DiagnosticClock.h"

#include <chrono>

namespace PetPlayback {

qint64 DiagnosticClock::elapsedNs()
{
    using Clock = std::chrono::steady_clock;
    // A function-local static is initialised exactly once, on first use, even under concurrent callers.
    static const Clock::time_point origin = Clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
}

} // namespace PetPlayback
