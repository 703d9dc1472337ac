/*
 * Checks fitFarmWindow as plain arithmetic, with no window, screen or application object. Each row
 * gives an available area and frame margins along with the minimum, size and position expected
 * from them, and the test function runs once per row.
 */
#include "FarmWindowGeometry.h"

#include <QtTest>

using namespace TamselApp;

class FarmWindowGeometryTest : public QObject {
    Q_OBJECT

private slots:
    void fit_data();
    void fit();
};

void FarmWindowGeometryTest::fit_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("position");

    QTest::newRow("1440x900, no frame") << QRect(0, 0, 1440, 900) << QMargins() << QSize(640, 480) << QSize(1120, 820)
                                        << QPoint(12, 12);
    // The position is area origin plus frame plus the 12 pixel gap: 100 + 2 + 12 = 114 and 30 + 30
    // + 12 = 72.
    QTest::newRow("offset area with frame margins")
        << QRect(100, 30, 1920, 1050) << QMargins(2, 30, 2, 2) << QSize(640, 480) << QSize(1120, 820)
        << QPoint(114, 72);
    // 800 - 2 - 2 - 24 = 772 wide; 800 - 2 - 2 - 24 = 772 high.
    QTest::newRow("offscreen default screen") << QRect(0, 0, 800, 800) << QMargins(2, 2, 2, 2) << QSize(640, 480)
                                              << QSize(772, 772) << QPoint(14, 14);
    // 600 - 24 = 576 and 400 - 24 = 376 fall below 640x480, so the minimum shrinks along with the
    // size.
    QTest::newRow("smaller than the minimum") << QRect(0, 0, 600, 400) << QMargins() << QSize(576, 376)
                                              << QSize(576, 376) << QPoint(12, 12);
    QTest::newRow("25 pixels left: one pixel") << QRect(0, 0, 29, 27) << QMargins(2, 1, 2, 1) << QSize(1, 1)
                                               << QSize(1, 1) << QPoint(14, 13);
    // 10 - 40 - 24 is negative, so the size stops at one pixel.
    QTest::newRow("margins wider than the screen") << QRect(0, 0, 10, 10) << QMargins(20, 20, 20, 20) << QSize(1, 1)
                                                   << QSize(1, 1) << QPoint(32, 32);
}

void FarmWindowGeometryTest::fit()
{
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    const FarmWindowGeometry g = fitFarmWindow(available, frame);
    QTEST(g.minimum, "minimum");
    QTEST(g.size, "size");
    QTEST(g.position, "position");
}

QTEST_APPLESS_MAIN(FarmWindowGeometryTest)
#include "tst_farm_window_geometry.moc"
