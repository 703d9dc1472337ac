// The silhouette that becomes the pet window's bounding shape without a compositor: it must cover
// exactly the device pixels whose centre the frame is drawn at least half opaque at, each of which
// the alpha hit test accepts.
#include "PetSpriteItem.h"
#include "WindowSilhouette.h"

#include <QPainter>
#include <QRandomGenerator>
#include <cstring>
#include <QRegion>
#include <QtTest>

using PetPlayback::AlphaSnapshot;

Q_DECLARE_METATYPE(PetPlayback::AlphaSnapshot)

namespace {

AlphaSnapshot snapshotOf(const QImage &alpha, const QRectF &target, const QSizeF &item, bool smooth)
{
    AlphaSnapshot snapshot;
    snapshot.alpha = alpha;
    snapshot.target = target;
    snapshot.itemWidth = item.width();
    snapshot.itemHeight = item.height();
    snapshot.valid = true;
    snapshot.smooth = smooth;
    snapshot.serial = 1;
    return snapshot;
}

// Left half opaque, right half clear, as the pet window rig draws its frame.
QImage halfOpaque(int edge)
{
    QImage alpha(edge, edge, QImage::Format_Alpha8);
    alpha.fill(0);
    for (int y = 0; y < edge; ++y)
        std::memset(alpha.scanLine(y), 255, size_t(edge / 2));
    return alpha;
}

QImage speckled(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage alpha(width, height, QImage::Format_Alpha8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            alpha.scanLine(y)[x] = random.bounded(4) == 0 ? uchar(random.bounded(1, 256)) : 0;
    return alpha;
}

// Opaque and clear runs of 1 to 40 texels in each row, so runs both shorter and longer than eight
// pixels start and end anywhere, also in the last few pixels of a row.
QImage runs(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage alpha(width, height, QImage::Format_Alpha8);
    for (int y = 0; y < height; ++y) {
        bool opaque = random.bounded(2) == 0;
        for (int x = 0; x < width;) {
            const int length = std::min(width - x, int(random.bounded(1, 41)));
            std::memset(alpha.scanLine(y) + x, opaque ? int(random.bounded(1, 256)) : 0, size_t(length));
            x += length;
            opaque = !opaque;
        }
    }
    return alpha;
}

// The mask inside a clear border, as a pet frame leaves much of its square clear: pixels that
// sample only the border are skipped, those at its inner edge still sample the mask.
QImage inClearBorder(const QImage &alpha, const QMargins &border)
{
    QImage framed(alpha.size().grownBy(border), QImage::Format_Alpha8);
    framed.fill(0);
    for (int y = 0; y < alpha.height(); ++y)
        std::memcpy(framed.scanLine(y + border.top()) + border.left(), alpha.constScanLine(y), size_t(alpha.width()));
    return framed;
}

// The frame's alpha (0 to 255) drawn at a point of the item inside the drawn frame: the nearest
// texel, or drawn smooth, the bilinear value of the four around it, indices clamped to the frame.
double drawnAlpha(const AlphaSnapshot &snapshot, const QPointF &point)
{
    const QImage &alpha = snapshot.alpha;
    const QRectF &target = snapshot.target;
    const double u = (point.x() - target.x()) / target.width() * alpha.width() - 0.5;
    const double v = (point.y() - target.y()) / target.height() * alpha.height() - 0.5;
    const auto texel = [&alpha](double i, double j) {
        return double(alpha.constScanLine(int(std::clamp(j, 0.0, alpha.height() - 1.0)))
                          [int(std::clamp(i, 0.0, alpha.width() - 1.0))]);
    };
    if (!snapshot.smooth)
        return texel(std::floor(u + 0.5), std::floor(v + 0.5));
    const double i = std::floor(u);
    const double j = std::floor(v);
    const double fu = u - i;
    const double fv = v - j;
    return (1 - fv) * ((1 - fu) * texel(i, j) + fu * texel(i + 1, j))
        + fv * ((1 - fu) * texel(i, j + 1) + fu * texel(i + 1, j + 1));
}

// A body drawn antialiased over a soft shadow a third opaque, as a pet frame is drawn.
QImage overItsShadow(int edge)
{
    QImage frame(edge, edge, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 85));
    painter.drawEllipse(QRectF(edge * 0.15, edge * 0.8, edge * 0.7, edge * 0.15));
    painter.setBrush(QColor(200, 120, 40));
    painter.drawEllipse(QRectF(edge * 0.2, edge * 0.1, edge * 0.6, edge * 0.75));
    painter.end();
    return frame.convertToFormat(QImage::Format_Alpha8);
}

QRegion regionOf(const WindowSilhouette &silhouette)
{
    QRegion region;
    for (const QRect &band : silhouette.bands)
        region += band;
    return region;
}

} // namespace

class WindowSilhouetteTest : public QObject {
    Q_OBJECT
private slots:
    void coversTheHalfOpaquePixels_data();
    void coversTheHalfOpaquePixels();
    void bandsAreSortedAndDisjoint();
    void coversNothing_data();
    void coversNothing();
    void pixelArtHalfFrameIsOneRectangle();
};

void WindowSilhouetteTest::coversTheHalfOpaquePixels_data()
{
    QTest::addColumn<AlphaSnapshot>("snapshot");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<double>("ratio");

    const QImage speckles = speckled(24, 20, 7);
    QTest::newRow("nearest, frame fills window") << snapshotOf(speckles, QRectF(0, 0, 96, 80), QSizeF(96, 80), false)
                                                 << QSize(96, 80) << 1.0;
    QTest::newRow("smooth, frame fills window") << snapshotOf(speckles, QRectF(0, 0, 96, 80), QSizeF(96, 80), true)
                                                << QSize(96, 80) << 1.0;
    QTest::newRow("smooth, inset and off-grid target")
        << snapshotOf(speckles, QRectF(7.25, 3.5, 61.3, 70.1), QSizeF(90, 90), true) << QSize(90, 90) << 1.0;
    QTest::newRow("nearest, inset and off-grid target")
        << snapshotOf(speckles, QRectF(7.25, 3.5, 61.3, 70.1), QSizeF(90, 90), false) << QSize(90, 90) << 1.0;
    QTest::newRow("smooth, pixel ratio 2") << snapshotOf(speckles, QRectF(4, 4, 40, 36), QSizeF(48, 44), true)
                                           << QSize(96, 88) << 2.0;
    QTest::newRow("nearest, pixel ratio 1.5") << snapshotOf(speckles, QRectF(0, 0, 48, 40), QSizeF(48, 40), false)
                                              << QSize(72, 60) << 1.5;
    QTest::newRow("target past the item's edge")
        << snapshotOf(speckled(16, 16, 11), QRectF(-10, 20, 80, 80), QSizeF(64, 64), true) << QSize(64, 64) << 1.0;
    const QImage runsImage = runs(203, 37, 5);
    QTest::newRow("nearest, long and short runs, one texel per pixel")
        << snapshotOf(runsImage, QRectF(0, 0, 203, 37), QSizeF(203, 37), false) << QSize(203, 37) << 1.0;
    QTest::newRow("smooth, long and short runs, one texel per pixel")
        << snapshotOf(runsImage, QRectF(0, 0, 203, 37), QSizeF(203, 37), true) << QSize(203, 37) << 1.0;
    QTest::newRow("frame shrunk below one pixel per texel")
        << snapshotOf(speckled(64, 64, 3), QRectF(0, 0, 20, 20), QSizeF(20, 20), true) << QSize(20, 20) << 1.0;
    const QImage island = inClearBorder(runs(29, 23, 9), QMargins(13, 5, 4, 17));
    QTest::newRow("smooth, mask in a clear border, enlarged")
        << snapshotOf(island, QRectF(2.5, 1.25, 135.3, 131.9), QSizeF(140, 136), true) << QSize(140, 136) << 1.0;
    QTest::newRow("nearest, mask in a clear border, enlarged")
        << snapshotOf(island, QRectF(2.5, 1.25, 135.3, 131.9), QSizeF(140, 136), false) << QSize(140, 136) << 1.0;
    QTest::newRow("smooth, mask in a clear border, one texel per pixel")
        << snapshotOf(island, QRectF(0, 0, 46, 45), QSizeF(46, 45), true) << QSize(46, 45) << 1.0;
    QTest::newRow("smooth, mask in a clear border, pixel ratio 1.5")
        << snapshotOf(island, QRectF(0, 0, 46, 45), QSizeF(46, 45), true) << QSize(69, 68) << 1.5;
    QTest::newRow("smooth, pixel for pixel at a whole-pixel offset")
        << snapshotOf(runsImage, QRectF(5, 3, 203, 37), QSizeF(215, 45), true) << QSize(215, 45) << 1.0;
    QTest::newRow("smooth, pixel for pixel across, half a pixel down")
        << snapshotOf(runsImage, QRectF(5, 3.5, 203, 37), QSizeF(215, 45), true) << QSize(215, 45) << 1.0;
    QTest::newRow("nearest, pixel for pixel across, half a pixel down")
        << snapshotOf(runsImage, QRectF(5, 3.5, 203, 37), QSizeF(215, 45), false) << QSize(215, 45) << 1.0;
    const QImage pet = overItsShadow(96);
    QTest::newRow("a pet over its shadow, pixel for pixel")
        << snapshotOf(pet, QRectF(0, 0, 96, 96), QSizeF(96, 96), true) << QSize(96, 96) << 1.0;
    QTest::newRow("a pet over its shadow, nearest, enlarged")
        << snapshotOf(pet, QRectF(0, 0, 134.4, 134.4), QSizeF(134.4, 134.4), false) << QSize(134, 134) << 1.0;
    QTest::newRow("a pet over its shadow, smooth, enlarged")
        << snapshotOf(pet, QRectF(0, 0, 134.4, 134.4), QSizeF(134.4, 134.4), true) << QSize(134, 134) << 1.0;
}

void WindowSilhouetteTest::coversTheHalfOpaquePixels()
{
    QFETCH(AlphaSnapshot, snapshot);
    QFETCH(QSize, pixels);
    QFETCH(double, ratio);

    const WindowSilhouette silhouette = silhouetteOf(snapshot, pixels, ratio);
    QCOMPARE(silhouette.pixels, pixels);
    const QRegion region = regionOf(silhouette);
    int covered = 0;
    int leftOut = 0; // pixels that take a press but are drawn less than half opaque
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QPointF centre((x + 0.5) / ratio, (y + 0.5) / ratio);
            const bool hit = PetPlayback::snapshotContains(snapshot, centre);
            const bool half = hit && drawnAlpha(snapshot, centre) >= 127.5;
            covered += half;
            leftOut += hit && !half;
            if (region.contains(QPoint(x, y)) != half)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2: hit test %3, drawn alpha %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(hit)
                                     .arg(hit ? drawnAlpha(snapshot, centre) : 0.0)));
        }
    }
    QVERIFY2(covered > 0, "the case should cover something");
    QVERIFY2(leftOut > 0, "the case should draw something less than half opaque");
}

void WindowSilhouetteTest::bandsAreSortedAndDisjoint()
{
    // The shape goes to the X server as y-x banded rectangles: within a band every rectangle has
    // the same rows, bands follow each other downwards, rectangles in a band left to right.
    const WindowSilhouette silhouette =
        silhouetteOf(snapshotOf(speckled(24, 20, 5), QRectF(3, 2, 70, 60), QSizeF(80, 70), true), QSize(80, 70), 1.0);
    QVERIFY(silhouette.bands.size() > 10);
    for (qsizetype i = 1; i < silhouette.bands.size(); ++i) {
        const QRect &before = silhouette.bands[i - 1];
        const QRect &band = silhouette.bands[i];
        QVERIFY(!band.isEmpty());
        if (band.top() == before.top()) {
            QCOMPARE(band.bottom(), before.bottom());
            QVERIFY(band.left() > before.right() + 1); // touching spans would have been one
        } else {
            QVERIFY(band.top() > before.bottom());
        }
    }
}

void WindowSilhouetteTest::coversNothing_data()
{
    QTest::addColumn<AlphaSnapshot>("snapshot");
    QTest::addColumn<double>("ratio");
    const QImage alpha = halfOpaque(8);
    AlphaSnapshot invalid = snapshotOf(alpha, QRectF(0, 0, 40, 40), QSizeF(40, 40), true);
    invalid.valid = false;
    QTest::newRow("invalid snapshot") << invalid << 1.0;
    QTest::newRow("no alpha") << snapshotOf(QImage(), QRectF(0, 0, 40, 40), QSizeF(40, 40), true) << 1.0;
    QTest::newRow("alpha in another format")
        << snapshotOf(alpha.convertToFormat(QImage::Format_ARGB32), QRectF(0, 0, 40, 40), QSizeF(40, 40), true) << 1.0;
    QTest::newRow("empty target") << snapshotOf(alpha, QRectF(0, 0, 0, 40), QSizeF(40, 40), true) << 1.0;
    QTest::newRow("NaN target") << snapshotOf(alpha, QRectF(0, 0, qQNaN(), 40), QSizeF(40, 40), true) << 1.0;
    QTest::newRow("zero pixel ratio") << snapshotOf(alpha, QRectF(0, 0, 40, 40), QSizeF(40, 40), true) << 0.0;
    QImage clear(8, 8, QImage::Format_Alpha8);
    clear.fill(0);
    QTest::newRow("fully transparent frame") << snapshotOf(clear, QRectF(0, 0, 40, 40), QSizeF(40, 40), true) << 1.0;
    QImage faint(8, 8, QImage::Format_Alpha8);
    faint.fill(127);
    QTest::newRow("nothing half opaque, smooth") << snapshotOf(faint, QRectF(0, 0, 40, 40), QSizeF(40, 40), true) << 1.0;
    QTest::newRow("nothing half opaque, nearest") << snapshotOf(faint, QRectF(0, 0, 40, 40), QSizeF(40, 40), false) << 1.0;
}

void WindowSilhouetteTest::coversNothing()
{
    QFETCH(AlphaSnapshot, snapshot);
    QFETCH(double, ratio);
    const WindowSilhouette silhouette = silhouetteOf(snapshot, QSize(40, 40), ratio);
    QVERIFY(silhouette.bands.isEmpty());
    QCOMPARE(silhouette.pixels, QSize(40, 40));
}

void WindowSilhouetteTest::pixelArtHalfFrameIsOneRectangle()
{
    // Nearest sampling of a frame whose left half is opaque: one rectangle, so the shape sent
    // per frame stays small.
    const WindowSilhouette silhouette =
        silhouetteOf(snapshotOf(halfOpaque(32), QRectF(0, 0, 320, 320), QSizeF(320, 320), false), QSize(320, 320), 1.0);
    QCOMPARE(silhouette.bands, QVector<QRect>{QRect(0, 0, 160, 320)});
    QVERIFY(silhouette == silhouetteOf(snapshotOf(halfOpaque(32), QRectF(0, 0, 320, 320), QSizeF(320, 320), false),
                                       QSize(320, 320), 1.0));
}

QTEST_GUILESS_MAIN(WindowSilhouetteTest)
#include "tst_window_silhouette.moc"
