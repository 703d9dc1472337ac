#pragma once

#include <QtGlobal>

namespace PetPlayback {

// The pet's diagnostics records share one time base, so records from different observers can be
// ordered against each other. The origin is the steady-clock instant of the first call made by any
// of them in this process.
class DiagnosticClock {
public:
    // Nanoseconds since the process-wide origin; 0 for the very first call. Thread-safe.
    static qint64 elapsedNs();
};

} // namespace PetPlayback
