#include "PackedPage.h"

#include <algorithm>
#include <cstring>

namespace PetPlayback {

namespace {

// Shorter transparent gaps stay inside a run: a run costs more to keep and to copy than a few
// zero pixels.
constexpr int kGap = 8;

// One premultiplied RGBA row as premultiplied ARGB32 words.
void argbRow(const QImage &page, int y, quint32 *target)
{
    const int width = page.width();
    const auto *source = reinterpret_cast<const quint32 *>(page.constScanLine(y));
    // Bytes R, G, B, A into the native word 0xAARRGGBB, a word at a time: a loop the compiler
    // vectorises, where the general conversion costs several times a copy.
    for (int x = 0; x < width; ++x) {
        const quint32 v = source[x];
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        target[x] = (v & 0xff00ff00u) | ((v & 0x00ff0000u) >> 16) | ((v & 0x000000ffu) << 16);
#else
        target[x] = (v >> 8) | (v << 24);
#endif
    }
}

} // namespace

PackedPage::PackedPage(const QImage &page)
{
    if (page.isNull())
        return;
    QImage source = page;
    if (source.format() != QImage::Format_RGBA8888_Premultiplied
        && source.format() != QImage::Format_ARGB32_Premultiplied)
        source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull())
        return;
    const int width = source.width();
    const int height = source.height();
    // An ARGB32 page is scanned where it lies; an RGBA one is converted row by row. Plain
    // pointers: through the container's accessors an unoptimised build pays a call per pixel.
    const bool argb = source.format() == QImage::Format_ARGB32_Premultiplied;
    QVector<quint32> converted(argb ? 0 : width);
    m_rowRuns.reserve(height + 1);
    for (int y = 0; y < height; ++y) {
        m_rowRuns.append(m_runs.size());
        const quint32 *row;
        if (argb) {
            row = reinterpret_cast<const quint32 *>(source.constScanLine(y));
        } else {
            argbRow(source, y, converted.data());
            row = converted.constData();
        }
        int x = 0;
        while (x < width) {
            while (x < width && row[x] == 0)
                ++x;
            if (x == width)
                break;
            // A run ends where kGap zero pixels follow it, or at the row's end.
            const int start = x;
            int end = x + 1;
            int zeros = 0;
            for (x = end; x < width && zeros < kGap; ++x) {
                if (row[x] == 0) {
                    ++zeros;
                } else {
                    zeros = 0;
                    end = x + 1;
                }
            }
            x = end;
            const qsizetype offset = m_pixels.size();
            m_runs.append(Run{start, end - start, offset});
            m_pixels.resize(offset + (end - start));
            std::memcpy(m_pixels.data() + offset, row + start, size_t(end - start) * sizeof(quint32));
        }
    }
    m_rowRuns.append(m_runs.size());
    m_pixels.squeeze();
    m_runs.squeeze();
    m_size = QSize(width, height);
}

qint64 PackedPage::sizeInBytes() const
{
    return qint64(m_pixels.size()) * qint64(sizeof(quint32)) + qint64(m_runs.size()) * qint64(sizeof(Run))
        + qint64(m_rowRuns.size()) * qint64(sizeof(qsizetype));
}

QImage PackedPage::cut(const QRect &rect, QImage *alpha, QRect *opaqueBounds) const
{
    if (alpha)
        *alpha = QImage();
    if (opaqueBounds)
        *opaqueBounds = QRect();
    if (isNull() || rect.isEmpty() || !this->rect().contains(rect))
        return {};
    QImage result(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return {};
    QImage mask;
    if (alpha) {
        mask = QImage(rect.size(), QImage::Format_Alpha8);
        if (mask.isNull())
            return {};
    }
    const int left = rect.x();
    const int width = rect.width();
    const int right = left + width;
    int shownLeft = width;
    int shownRight = -1;
    int shownTop = -1;
    int shownBottom = -1;
    // Rows by address: asked of the images row by row, their rows would cost more than the runs.
    uchar *const resultBits = result.bits();
    const qsizetype resultStride = result.bytesPerLine();
    uchar *const maskBits = alpha ? mask.bits() : nullptr;
    const qsizetype maskStride = alpha ? mask.bytesPerLine() : 0;
    const Run *const runs = m_runs.constData();
    const qsizetype *const rowRuns = m_rowRuns.constData();
    for (int y = 0; y < rect.height(); ++y) {
        auto *target = reinterpret_cast<quint32 *>(resultBits + y * resultStride);
        uchar *alphaLine = maskBits ? maskBits + y * maskStride : nullptr;
        // Each pixel is written once: the gaps between runs are cleared as the row is filled.
        int filled = 0;
        const auto clearTo = [&](int x) {
            if (x <= filled)
                return;
            std::memset(target + filled, 0, size_t(x - filled) * sizeof(quint32));
            if (alphaLine)
                std::memset(alphaLine + filled, 0, size_t(x - filled));
            filled = x;
        };
        const int row = rect.y() + y;
        for (qsizetype i = rowRuns[row], end = rowRuns[row + 1]; i < end; ++i) {
            const Run &run = runs[i];
            if (run.x >= right)
                break;
            int from = std::max(run.x, left);
            int to = std::min(run.x + run.length, right);
            if (from >= to)
                continue;
            clearTo(from - left);
            const quint32 *source = m_pixels.constData() + run.offset + (from - run.x);
            std::memcpy(target + (from - left), source, size_t(to - from) * sizeof(quint32));
            if (alphaLine) {
                uchar *a = alphaLine + (from - left);
                for (int x = 0; x < to - from; ++x)
                    a[x] = uchar(source[x] >> 24);
            }
            filled = to - left;
            if (opaqueBounds) {
                // A run begins and ends with a pixel that shows, but one cut at the rectangle's
                // edge may begin or end inside a short transparent gap.
                while (from < to && !(source[0] >> 24)) {
                    ++from;
                    ++source;
                }
                while (to > from && !(source[to - from - 1] >> 24))
                    --to;
                if (from < to) {
                    shownLeft = std::min(shownLeft, from - left);
                    shownRight = std::max(shownRight, to - 1 - left);
                    if (shownTop < 0)
                        shownTop = y;
                    shownBottom = y;
                }
            }
        }
        clearTo(width);
    }
    if (alpha)
        *alpha = mask;
    if (opaqueBounds && shownTop >= 0)
        *opaqueBounds = QRect(QPoint(shownLeft, shownTop), QPoint(shownRight, shownBottom));
    return result;
}

} // namespace PetPlayback
