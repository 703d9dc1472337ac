// A packed page gives back exactly the pixels of the page it was made from, for any rectangle,
// whatever the transparent gaps in its rows, and keeps less than the page where rows are mostly
// transparent.
#include "AlphaSnapshot.h"
#include "PackedPage.h"

#include <QtTest>

using PetPlayback::PackedPage;

namespace {

// 96 x 40: rows of opaque and translucent pixels broken by transparent gaps of every length from
// 1 to 12 (a run's own gaps and the gaps between runs), a transparent band, and a full row.
QImage gappyPage(QImage::Format format)
{
    QImage page(96, 40, QImage::Format_ARGB32);
    page.fill(Qt::transparent);
    for (int y = 0; y < 30; ++y) {
        int x = y % 5;
        for (int gap = 1; x < page.width(); gap = gap % 12 + 1) {
            for (int i = 0; i < 3 && x < page.width(); ++i, ++x)
                page.setPixel(x, y, qRgba((x * 7) & 0xff, (y * 11) & 0xff, 90, i == 1 ? 128 : 255));
            x += gap;
        }
    }
    for (int x = 0; x < page.width(); ++x)
        page.setPixel(x, 39, qRgba(10, 200, 30, 200));
    return page.convertToFormat(format);
}

} // namespace

class TestPackedPage : public QObject {
    Q_OBJECT
private slots:
    void cutsGiveThePagesOwnPixels_data();
    void cutsGiveThePagesOwnPixels();
    void transparentRowsCostNothing();
};

void TestPackedPage::cutsGiveThePagesOwnPixels_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("premultiplied RGBA, as decoded") << int(QImage::Format_RGBA8888_Premultiplied);
    QTest::newRow("premultiplied ARGB32") << int(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("straight ARGB32") << int(QImage::Format_ARGB32);
}

void TestPackedPage::cutsGiveThePagesOwnPixels()
{
    QFETCH(int, format);
    const QImage page = gappyPage(QImage::Format(format));
    const QImage expected = page.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const PackedPage packed(page);
    QCOMPARE(packed.size(), page.size());
    const QList<QRect> rects{packed.rect(),         QRect(0, 0, 32, 32),  QRect(32, 0, 32, 32), QRect(64, 8, 32, 32),
                             QRect(5, 3, 1, 1),     QRect(17, 0, 13, 40), QRect(0, 30, 96, 10), QRect(95, 39, 1, 1),
                             QRect(40, 12, 9, 20)};
    for (const QRect &rect : rects) {
        const QString where = QStringLiteral("cut %1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
        const QImage cut = packed.cut(rect);
        QCOMPARE(cut.format(), QImage::Format_ARGB32_Premultiplied);
        QVERIFY2(cut == expected.copy(rect), qPrintable(where));
        // With its alpha and the bounds of what shows, made from the runs: as the cut itself has them.
        QImage alpha;
        QRect bounds(1, 2, 3, 4);
        QVERIFY2(packed.cut(rect, &alpha, &bounds) == cut, qPrintable(where));
        QVERIFY2(alpha == cut.convertToFormat(QImage::Format_Alpha8), qPrintable(where));
        QCOMPARE(bounds, PetPlayback::opaqueBounds(alpha));
    }
    for (const QRect &outside : {QRect(90, 0, 7, 7), QRect(-1, 0, 4, 4), QRect(0, 38, 4, 4), QRect()}) {
        QImage alpha(1, 1, QImage::Format_Alpha8);
        QRect bounds(1, 2, 3, 4);
        QVERIFY(packed.cut(outside, &alpha, &bounds).isNull());
        QVERIFY(alpha.isNull());
        QVERIFY(bounds.isNull());
    }
}

void TestPackedPage::transparentRowsCostNothing()
{
    QImage page(320, 320, QImage::Format_RGBA8888_Premultiplied);
    page.fill(Qt::transparent);
    QVERIFY(PackedPage(page).sizeInBytes() < 4 * 1024);
    QImage clear(64, 64, QImage::Format_ARGB32_Premultiplied);
    clear.fill(0);
    QCOMPARE(PackedPage(page).cut(QRect(100, 100, 64, 64)), clear);

    // A figure covering an eighth of the square: little more than the figure is kept.
    for (int y = 100; y < 220; ++y) {
        for (int x = 110; x < 210; ++x)
            page.setPixel(x, y, qRgba(200, 100, 50, 255));
    }
    const PackedPage packed(page);
    QVERIFY(packed.sizeInBytes() >= 100 * 120 * 4);
    QVERIFY(packed.sizeInBytes() < page.sizeInBytes() / 6);
    QVERIFY(PackedPage(QImage()).isNull());
}

QTEST_MAIN(TestPackedPage)
#include "tst_packed_page.moc"
