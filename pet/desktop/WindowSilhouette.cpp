#include "WindowSilhouette.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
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

// The first of eight bytes (in memory order) whose top bit is set in `marks`, which holds only
// top bits and not none.
int firstMarked(quint64 marks)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return std::countr_zero(marks) / 8;
#else
    return std::countl_zero(marks) / 8;
#endif
}

// Appends, as spans of row y, the runs of bytes[0, count) whose top bit is set, placed from
// column x0 on. A pet's row is long stretches of clear and of opaque: each is crossed 32 bytes a
// step, and its end found within a word at once.
void appendRuns(const uchar *bytes, int count, int x0, int y, QVector<QRect> &spans)
{
    const auto word = [bytes](int at) { return wordAt(bytes + at); };
    int x = 0;
    while (x < count) {
        while (x + 32 <= count && !((word(x) | word(x + 8) | word(x + 16) | word(x + 24)) & kHalves))
            x += 32;
        for (; x + 8 <= count; x += 8) {
            if (const quint64 set = word(x) & kHalves) {
                x += firstMarked(set);
                break;
            }
        }
        while (x < count && !(bytes[x] & kHalf))
            ++x;
        if (x >= count)
            break;
        const int start = x;
        while (x + 32 <= count && (word(x) & word(x + 8) & word(x + 16) & word(x + 24) & kHalves) == kHalves)
            x += 32;
        for (; x + 8 <= count; x += 8) {
            if (const quint64 clear = ~word(x) & kHalves) {
                x += firstMarked(clear);
                break;
            }
        }
        while (x < count && (bytes[x] & kHalf))
            ++x;
        spans.append(QRect(x0 + start, y, x - start, 1));
    }
}

// How the device pixels of a window sample the frame drawn into it, column by column and row by
// row. It stays the same from frame to frame while the window, the sprite and the frame's size
// do, so the last one made is kept.
struct Sampling {
    struct Source {
        QSize pixels;
        double ratio = 0;
        QSizeF item;
        QRectF target;
        QSize texels;
        bool smooth = false;
        bool operator==(const Source &) const = default;
    } source;
    std::vector<Taps> columns;
    std::vector<Taps> rows;
    std::vector<int> firstTexel; // each column's first texel, 0 where it has none
    int left = 0;  // the columns whose centres fall on the drawn frame
    int right = 0; // one past the last of them
    // Every one of those columns samples one texel, the next column's: a row sampling one texel
    // row shows that row's texels as they are.
    bool oneToOne = false;
};

const Sampling &samplingFor(const PetPlayback::AlphaSnapshot &snapshot, const QSize &pixels, double ratio)
{
    const Sampling::Source source{pixels, ratio, QSizeF(snapshot.itemWidth, snapshot.itemHeight), snapshot.target,
                                  snapshot.alpha.size(), snapshot.smooth};
    thread_local Sampling last;
    if (last.source == source && !last.columns.empty())
        return last;
    last.source = source;
    const QRectF &target = snapshot.target;
    last.columns = tapsFor(pixels.width(), ratio, snapshot.itemWidth, target.x(), target.width(), source.texels.width(),
                           snapshot.smooth);
    last.rows = tapsFor(pixels.height(), ratio, snapshot.itemHeight, target.y(), target.height(),
                        source.texels.height(), snapshot.smooth);
    last.firstTexel.assign(last.columns.size(), 0);
    for (size_t x = 0; x < last.columns.size(); ++x)
        last.firstTexel[x] = std::max(last.columns[x].first, 0);
    last.left = pixels.width();
    last.right = 0;
    for (int x = 0; x < pixels.width(); ++x) {
        if (last.columns[size_t(x)].first >= 0) {
            last.left = std::min(last.left, x);
            last.right = x + 1;
        }
    }
    last.oneToOne = last.left < last.right;
    for (int x = last.left; x < last.right && last.oneToOne; ++x) {
        const Taps &column = last.columns[size_t(x)];
        last.oneToOne = column.weight == 0 && column.first == last.columns[size_t(last.left)].first + (x - last.left);
    }
    return last;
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

    const Sampling &sampling = samplingFor(snapshot, pixels, devicePixelRatio);
    const std::vector<Taps> &columns = sampling.columns;
    const std::vector<Taps> &rows = sampling.rows;

    // A row not shown pixel for pixel is worked out pixel by pixel, over the columns that can
    // sample a half-opaque texel: a pet frame leaves about half of its square clear, so columns and
    // rows sampling nothing inside the bounds of those texels are never looked at.
    QRect half;
    int left = 0;
    int right = 0; // one past the last device column that can be half opaque
    bool blended = false;
    bool restricted = false;
    const auto restrictColumns = [&] {
        half = PetPlayback::halfOpaqueBounds(alpha);
        left = sampling.right;
        for (int x = sampling.left; x < sampling.right; ++x) {
            const Taps &column = columns[size_t(x)];
            if (reaches(column, half.left(), half.right())) {
                left = std::min(left, x);
                right = x + 1;
            }
            blended = blended || column.weight > 0;
        }
        restricted = true;
    };

    // A device row's covered columns, as a byte per column whose top bit tells; and for rows drawn
    // between two texel rows, what is known of the pixels by their first texel column (entries
    // outside the bounds of the half-opaque texels are never written and stay clear).
    std::vector<uchar> covered;
    std::vector<uchar> known;
    std::vector<uchar> both;   // per texel column: the two texel rows' alpha bytes, and-ed
    std::vector<uchar> either; // and or-ed
    std::pair<int, int> knownRows{-1, -1};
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
        if (row.first >= 0 && row.weight == 0 && sampling.oneToOne) {
            appendRuns(alpha.constScanLine(row.first) + columns[size_t(sampling.left)].first,
                       sampling.right - sampling.left, sampling.left, y, rowSpans);
        } else if (row.first >= 0) {
            if (!restricted) {
                restrictColumns();
                covered.assign(size_t(std::max(right - left, 0)), 0);
                known.assign(size_t(alpha.width()), 0);
                both.assign(size_t(alpha.width()) + 1, 0);
                either.assign(size_t(alpha.width()) + 1, 0);
            }
            if (left < right && reaches(row, half.top(), half.bottom())) {
                const uchar *a = alpha.constScanLine(row.first);
                if (row.weight == 0 && !blended) {
                    for (int x = left; x < right; ++x)
                        covered[size_t(x - left)] = a[columns[size_t(x)].first];
                } else {
                    // The bilinear value lies between its four texels' values: where all four are
                    // half opaque, or none is, it is known. A pixel's texels are a texel column and
                    // the next (or that one again, at the frame's edges), so per texel column: the
                    // top bit when all four of it and the next are half opaque, the lowest when any is.
                    const uchar *b = alpha.constScanLine(row.second);
                    if (knownRows != std::pair(row.first, row.second)) {
                        knownRows = {row.first, row.second};
                        const int from = std::max(half.left() - 1, 0);
                        const int to = half.right(); // inclusive
                        for (int i = from; i <= to; ++i) {
                            both[size_t(i)] = a[i] & b[i];
                            either[size_t(i)] = a[i] | b[i];
                        }
                        // Past the last texel column its pixels sample that column again.
                        both[size_t(to) + 1] = to + 1 < alpha.width() ? a[to + 1] & b[to + 1] : both[size_t(to)];
                        either[size_t(to) + 1] = to + 1 < alpha.width() ? a[to + 1] | b[to + 1] : either[size_t(to)];
                        for (int i = from; i <= to; ++i)
                            known[size_t(i)] = uchar((both[size_t(i)] & both[size_t(i) + 1] & kHalf)
                                                     | ((either[size_t(i)] | either[size_t(i) + 1]) >> 7));
                    }
                    // What is known, pixel by pixel; then the pixels left open are worked out as
                    // snapshotContains computes them, compared with one half.
                    uchar *pixels = covered.data() - left;
                    for (int x = left; x < right; ++x)
                        pixels[x] = known[size_t(sampling.firstTexel[size_t(x)])];
                    constexpr quint64 kLowest = 0x0101010101010101ULL;
                    const double fv = row.weight;
                    for (int x = left; x < right; x += 8) {
                        if (x + 8 <= right) {
                            const quint64 word = wordAt(pixels + x);
                            if (!(word & kLowest & ~(word >> 7)))
                                continue;
                        }
                        for (int k = x; k < std::min(x + 8, right); ++k) {
                            if ((pixels[k] & kHalf) || !(pixels[k] & 1))
                                continue;
                            const Taps &column = columns[size_t(k)];
                            const double fu = column.weight;
                            const double value = (1 - fv) * ((1 - fu) * a[column.first] + fu * a[column.second])
                                + fv * ((1 - fu) * b[column.first] + fu * b[column.second]);
                            pixels[k] = value >= 127.5 ? kHalf : 0;
                        }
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
            std::swap(previous, rowSpans); // rowSpans is cleared for the next row, keeping its room
            bandTop = y;
        }
    }
    closeBand(pixels.height());
    return result;
}
