#include "WindowSilhouette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Alpha 128 and above: the top bit of a byte, eight bytes at a time.
constexpr uchar kHalf = 0x80;
constexpr quint64 kHalves = 0x8080808080808080ULL;

// For one axis: the alpha texels a device pixel's centre samples, as snapshotContains samples
// them. Drawn smooth, the second texel carries `weight` and the first the rest; otherwise, or when
// the centre falls on a texel's centre, the first alone.
struct Taps {
    int first = -1; // -1: the centre lies outside the item or the drawn frame
    int second = -1;
    double weight = 0;
    bool operator==(const Taps &) const = default;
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
            taps.first = taps.second = clampIndex(std::floor(u + 0.5), texels);
            continue;
        }
        const double i = std::floor(u);
        taps.first = clampIndex(i, texels);
        taps.second = clampIndex(i + 1, texels);
        taps.weight = u - i;
    }
    return result;
}

// Whether either texel of the taps lies in [first, last]. A pixel can be half opaque only where one
// of its texels is, since the filter's value lies between theirs.
bool reaches(const Taps &taps, int first, int last)
{
    return taps.first >= 0
        && ((taps.first >= first && taps.first <= last) || (taps.weight > 0 && taps.second >= first && taps.second <= last));
}

quint64 wordAt(const uchar *bytes)
{
    quint64 word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Appends, as spans of row y, the runs of bytes[0, count) whose top bit is set, placed from
// column x0 on.
void appendRuns(const uchar *bytes, int count, int x0, int y, QVector<QRect> &spans)
{
    int x = 0;
    while (x < count) {
        while (x + 8 <= count && !(wordAt(bytes + x) & kHalves))
            x += 8;
        while (x < count && !(bytes[x] & kHalf))
            ++x;
        if (x >= count)
            break;
        const int start = x;
        while (x + 8 <= count && (wordAt(bytes + x) & kHalves) == kHalves)
            x += 8;
        while (x < count && (bytes[x] & kHalf))
            ++x;
        spans.append(QRect(x0 + start, y, x - start, 1));
    }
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

    // Only texels inside the bounds of the half-opaque ones can make a pixel half opaque; a pet
    // frame leaves about half of its square clear, so rows and columns sampling nothing inside are
    // never looked at.
    const QRect half = PetPlayback::halfOpaqueBounds(alpha);
    if (half.isEmpty())
        return result;
    const std::vector<Taps> columns = tapsFor(pixels.width(), devicePixelRatio, snapshot.itemWidth, target.x(),
                                              target.width(), alpha.width(), snapshot.smooth);
    const std::vector<Taps> rows = tapsFor(pixels.height(), devicePixelRatio, snapshot.itemHeight, target.y(),
                                           target.height(), alpha.height(), snapshot.smooth);

    const int width = pixels.width();
    int left = width;
    int right = 0; // one past the last device column that can be half opaque
    for (int x = 0; x < width; ++x) {
        if (reaches(columns[size_t(x)], half.left(), half.right())) {
            left = std::min(left, x);
            right = x + 1;
        }
    }
    // Between left and right every column samples the frame; where each samples one texel only,
    // the next column's, a row's pixels are its texels as they are (a frame shown pixel for pixel).
    bool blended = false;
    bool oneToOne = left < right;
    for (int x = left; x < right; ++x) {
        const Taps &column = columns[size_t(x)];
        blended = blended || column.weight > 0;
        oneToOne = oneToOne && column.weight == 0 && column.first == columns[size_t(left)].first + (x - left);
    }

    // A device row's covered columns, as a byte per column whose top bit tells.
    std::vector<uchar> covered(static_cast<size_t>(std::max(right - left, 0)), 0);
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
        if (y > 0 && row == rows[size_t(y - 1)])
            continue;
        rowSpans.clear();
        if (left < right && reaches(row, half.top(), half.bottom())) {
            const uchar *a = alpha.constScanLine(row.first);
            if (row.weight == 0 && oneToOne) {
                appendRuns(a + columns[size_t(left)].first, right - left, left, y, rowSpans);
            } else {
                if (row.weight == 0 && !blended) {
                    for (int x = left; x < right; ++x)
                        covered[size_t(x - left)] = a[columns[size_t(x)].first];
                } else {
                    // The bilinear value as snapshotContains computes it, compared with one half.
                    const uchar *b = alpha.constScanLine(row.second);
                    const double fv = row.weight;
                    for (int x = left; x < right; ++x) {
                        const Taps &column = columns[size_t(x)];
                        const double fu = column.weight;
                        const double value = (1 - fv) * ((1 - fu) * a[column.first] + fu * a[column.second])
                            + fv * ((1 - fu) * b[column.first] + fu * b[column.second]);
                        covered[size_t(x - left)] = value >= 127.5 ? kHalf : 0;
                    }
                }
                appendRuns(covered.data(), right - left, left, y, rowSpans);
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
