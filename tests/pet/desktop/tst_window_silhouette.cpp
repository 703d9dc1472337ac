// The silhouette that becomes the pet window's bounding shape without a compositor: it must cover
// exactly the device pixels whose centre the alpha hit test accepts.
#include "PetSpriteItem.h"
#include "WindowSilhouette.h"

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
    void matchesHitTestAtEveryPixel_data();
    void matchesHitTestAtEveryPixel();
    void bandsAreSortedAndDisjoint();
    void coversNothing_data();
    void coversNothing();
    void pixelArtHalfFrameIsOneRectangle();
};

void WindowSilhouetteTest::matchesHitTestAtEveryPixel_data()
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
}

void WindowSilhouetteTest::matchesHitTestAtEveryPixel()
{
    QFETCH(AlphaSnapshot, snapshot);
    QFETCH(QSize, pixels);
    QFETCH(double, ratio);

    const WindowSilhouette silhouette = silhouetteOf(snapshot, pixels, ratio);
    QCOMPARE(silhouette.pixels, pixels);
    const QRegion region = regionOf(silhouette);
    int covered = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const bool hit = PetPlayback::snapshotContains(snapshot, QPointF((x + 0.5) / ratio, (y + 0.5) / ratio));
            covered += hit;
            if (region.contains(QPoint(x, y)) != hit)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2: hit test %3").arg(x).arg(y).arg(hit)));
        }
    }
    QVERIFY2(covered > 0, "the case should cover something");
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
