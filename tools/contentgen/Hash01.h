#pragma once

#include <QtGlobal>

namespace ContentGen {

// A deterministic pseudo-random number in [0, 1) for the scatter of particles, stars, drops and
// flakes: the same pair always gives the same number, so every build paints the same pixels.
inline double hash01(int a, int b)
{
    quint32 h = quint32(a) * 2654435761u ^ (quint32(b) + 0x9e3779b9u) * 2246822519u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return double(h % 100000u) / 100000.0;
}

} // namespace ContentGen
