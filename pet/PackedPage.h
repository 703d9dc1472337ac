#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QVector>

namespace PetPlayback {

// A decoded page held without its long fully transparent stretches. A pet frame leaves most of
// its square transparent, so a page that stays decoded for a whole loop keeps only the runs of
// each row that hold something, already in premultiplied ARGB32, the format frames are shown in.
// Cutting a frame out gives back exactly the pixels of the page.
class PackedPage {
public:
    PackedPage() = default;
    // Any format; a premultiplied RGBA page is turned into ARGB32 word by word.
    explicit PackedPage(const QImage &page);

    bool isNull() const { return m_size.isEmpty(); }
    QSize size() const { return m_size; }
    QRect rect() const { return QRect(QPoint(0, 0), m_size); }
    // The bytes it holds.
    qint64 sizeInBytes() const;
    // The pixels of a rectangle inside the page as premultiplied ARGB32; null outside the page.
    // Given `alpha`, also their alpha channel as Format_Alpha8, and given `opaqueBounds`, the
    // smallest rectangle of the cut outside which it is fully transparent (empty when nothing
    // shows); both come from the page's runs, so the frame is not read a second time.
    QImage cut(const QRect &rect, QImage *alpha = nullptr, QRect *opaqueBounds = nullptr) const;

private:
    struct Run {
        int x = 0;
        int length = 0;
        qsizetype offset = 0; // into m_pixels
    };

    QSize m_size;
    QVector<quint32> m_pixels;
    QVector<Run> m_runs;
    QVector<qsizetype> m_rowRuns; // the first run of each row, then one past the last run
};

} // namespace PetPlayback
