#include "AlphaSnapshot.h"

#include <algorithm>
#include <cstring>

namespace PetPlayback {

// Eight bytes at a time: most of a pet frame is empty rows and margins.
QRect opaqueBounds(const QImage &alpha)
{
    const int width = alpha.width();
    int left = width;
    int right = -1;
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar *line = alpha.constScanLine(y);
        int x = 0;
        while (x + 8 <= width) {
            quint64 word;
            std::memcpy(&word, line + x, sizeof word);
            if (word)
                break;
            x += 8;
        }
        while (x < width && !line[x])
            ++x;
        if (x == width)
            continue;
        int last = width - 1;
        while (last > x && !line[last])
            --last;
        left = std::min(left, x);
        right = std::max(right, last);
        if (top < 0)
            top = y;
        bottom = y;
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace PetPlayback
