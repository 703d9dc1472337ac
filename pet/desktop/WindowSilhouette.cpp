#include "WindowSilhouette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// For one axis: the alpha texels a device pixel's centre samples, as snapshotContains samples
// them, or none when the centre lies outside the item or the drawn frame.
struct Taps {
    int first = -1;  // -1: this pixel samples nothing
    int second = -1; // -1: only the first texel carries weight
};

int clampIndex(double index, int count)
{
    return index > 0 ? int(std::min(index, double(count - 1))) : 0;
}

std::vector<Taps> tapsFor(int pixels, double ratio, double itemExtent, double targetStart, double targetExtent,
                          int texels, bool smooth)
{
    std::vector<Taps> result(size_t(std::max(pixels, 0)));
    for (int p = 0; p < pixels; ++p) {
        const double at = (p + 0.5) / ratio;
        if (!(at >= 0 && at < itemExtent) || !(at >= targetStart && at <= targetStart + targetExtent))
            continue;
        const double u = (at - targetStart) / targetExtent * texels - 0.5;
        Taps &taps = result[size_t(p)];
        if (!smooth) {
            taps.first = clampIndex(std::floor(u + 0.5), texels);
            continue;
        }
        const double i = std::floor(u);
        const double fraction = u - i;
        // A texel adds to the bilinear sum only with a weight above zero.
        if (1 - fraction > 0)
            taps.first = clampIndex(i, texels);
        if (fraction > 0) {
            const int next = clampIndex(i + 1, texels);
            if (taps.first < 0)
                taps.first = next;
            else
                taps.second = next;
        }
    }
    return result;
}

} // namespace

WindowSilhouette silhouetteOf(const PetPlayback::AlphaSnapshot &snapshot, const QSize &pixels, double devicePixelRatio)
{
    WindowSilhouette result;
    result.pixels = pixels;
    const QImage &alpha = snapshot.alpha;
    const QRectF &target = snapshot.target;
    if (!snapshot.valid || alpha.isNull() || alpha.format() != QImage::Format_Alpha8 || pixels.isEmpty()
        || !(devicePixelRatio > 0) || !(target.width() > 0) || !(target.height() > 0))
        return result;

    // Only texels inside the frame's opaque bounds can cover a pixel; a pet frame leaves about half
    // of its square clear, so rows and columns sampling nothing inside are never looked at.
    const QRect opaque = PetPlayback::opaqueBounds(alpha);
    if (opaque.isEmpty())
        return result;
    const std::vector<Taps> columns = tapsFor(pixels.width(), devicePixelRatio, snapshot.itemWidth, target.x(),
                                              target.width(), alpha.width(), snapshot.smooth);
    const std::vector<Taps> rows = tapsFor(pixels.height(), devicePixelRatio, snapshot.itemHeight, target.y(),
                                           target.height(), alpha.height(), snapshot.smooth);
    const auto samplesInside = [](const Taps &taps, int first, int last) {
        return (taps.first >= first && taps.first <= last) || (taps.second >= first && taps.second <= last);
    };

    // Which texel columns are opaque in either of a row's sampled texel rows; then which device
    // columns sample such a texel column. Each device column looks at two entries of the texel row,
    // a column without a second (or any) texel at the always-clear entry past its end, so the
    // per-pixel step has no branches; runs are then found eight pixels at a time. Entries outside
    // the opaque bounds are never written and stay clear.
    const int texels = alpha.width();
    const int width = pixels.width();
    std::vector<uchar> texelRow(static_cast<size_t>(texels) + 1, 0);
    std::vector<int> firstTap(static_cast<size_t>(width));
    std::vector<int> secondTap(static_cast<size_t>(width));
    int left = width;
    int right = 0; // one past the last device column sampling an opaque texel column
    for (int x = 0; x < width; ++x) {
        const Taps &column = columns[size_t(x)];
        firstTap[size_t(x)] = column.first >= 0 ? column.first : texels;
        secondTap[size_t(x)] = column.first >= 0 && column.second >= 0 ? column.second : texels;
        if (samplesInside(column, opaque.left(), opaque.right())) {
            left = std::min(left, x);
            right = x + 1;
        }
    }
    std::vector<uchar> covered(static_cast<size_t>(width), 0);
    const auto word = [&covered](int x) {
        quint64 value;
        std::memcpy(&value, covered.data() + x, sizeof value);
        return value;
    };
    constexpr quint64 kAllCovered = 0x0101010101010101ULL;
    QVector<QRect> rowSpans;
    QVector<QRect> previous;
    int bandTop = 0;
    const auto closeBand = [&](int bottom) {
        for (QRect span : previous) {
            span.setTop(bandTop);
            span.setBottom(bottom - 1);
            result.bands.append(span);
        }
    };
    for (int y = 0; y < pixels.height(); ++y) {
        const Taps &row = rows[size_t(y)];
        // A row that samples the same texel rows as the one above has its spans: the band goes on.
        if (y > 0 && row.first == rows[size_t(y - 1)].first && row.second == rows[size_t(y - 1)].second)
            continue;
        rowSpans.clear();
        if (left < right && samplesInside(row, opaque.top(), opaque.bottom())) {
            const uchar *a = alpha.constScanLine(row.first);
            if (row.second >= 0) {
                const uchar *b = alpha.constScanLine(row.second);
                for (int i = opaque.left(); i <= opaque.right(); ++i)
                    texelRow[size_t(i)] = (a[i] | b[i]) != 0;
            } else {
                for (int i = opaque.left(); i <= opaque.right(); ++i)
                    texelRow[size_t(i)] = a[i] != 0;
            }
            for (int x = left; x < right; ++x)
                covered[size_t(x)] = texelRow[size_t(firstTap[size_t(x)])] | texelRow[size_t(secondTap[size_t(x)])];
            int x = left;
            while (x < right) {
                while (x + 8 <= right && word(x) == 0)
                    x += 8;
                while (x < right && !covered[size_t(x)])
                    ++x;
                if (x >= right)
                    break;
                const int start = x;
                while (x + 8 <= right && word(x) == kAllCovered)
                    x += 8;
                while (x < right && covered[size_t(x)])
                    ++x;
                rowSpans.append(QRect(start, y, x - start, 1));
            }
        }
        // Rows with the same spans form one band.
        bool same = rowSpans.size() == previous.size();
        for (qsizetype k = 0; same && k < rowSpans.size(); ++k)
            same = rowSpans[k].left() == previous[k].left() && rowSpans[k].width() == previous[k].width();
        if (!same) {
            closeBand(y);
            previous = rowSpans;
            bandTop = y;
        }
    }
    closeBand(pixels.height());
    return result;
}
