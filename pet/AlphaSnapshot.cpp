#include "AlphaSnapshot.h"

#include <algorithm>
#include <cstring>

namespace PetPlayback {

namespace {

quint64 wordAt(const uchar *bytes)
{
    quint64 word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The bounds of the bytes holding any of `bits`. Eight bytes at a time from both ends of a row:
// most of a pet frame is empty rows and margins.
QRect boundsOf(const QImage &alpha, uchar bits)
{
    const quint64 wordBits = quint64(bits) * 0x0101010101010101ULL;
    const int width = alpha.width();
    int left = width;
    int right = -1;
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar *line = alpha.constScanLine(y);
        int x = 0;
        while (x + 8 <= width && !(wordAt(line + x) & wordBits))
            x += 8;
        while (x < width && !(line[x] & bits))
            ++x;
        if (x == width)
            continue;
        int end = width; // one past the last
        while (end - 8 > x && !(wordAt(line + end - 8) & wordBits))
            end -= 8;
        while (end - 1 > x && !(line[end - 1] & bits))
            --end;
        left = std::min(left, x);
        right = std::max(right, end - 1);
        if (top < 0)
            top = y;
        bottom = y;
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

QRect opaqueBounds(const QImage &alpha)
{
    return boundsOf(alpha, 0xff);
}

QRect halfOpaqueBounds(const QImage &alpha)
{
    return boundsOf(alpha, 0x80);
}

} // namespace PetPlayback
