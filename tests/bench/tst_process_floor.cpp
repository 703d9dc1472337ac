// The process benchmark's floor, run on a real X server as the benchmark runs it: it must draw its
// page as the pet's sprite draws a frame, unfiltered on the software renderer and filtered where
// OpenGL draws it, or the floor costs what no pet pays and every ratio against it reads wrong.
// Its page is a checkerboard of single pixels shown at a scale of one and a half: drawn
// unfiltered, every pixel on screen is one of the two colours; filtered, most are a blend.
#include "HangLimits.h"
#include "X11Probe.h"
#include "XdoTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace {

const QRgb kYellow = qRgb(0xf0, 0xe0, 0x20);
const QRgb kBlue = qRgb(0x20, 0x30, 0x90);

QRgb checker(int x, int y)
{
    return (x + y) % 2 ? kYellow : kBlue;
}

// Two 320 x 320 frames side by side, the checkerboard running on across both.
QImage checkerPage()
{
    QImage page(640, 320, QImage::Format_RGB32);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            page.setPixel(x, y, checker(x, y));
    return page;
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 && std::abs(qBlue(a) - qBlue(b)) <= 3;
}

// Strictly between the two colours on every channel: what only a filter makes of them.
bool blend(QRgb colour)
{
    const auto between = [](int value, int a, int b) { return value > std::min(a, b) + 3 && value < std::max(a, b) - 3; };
    return between(qRed(colour), qRed(kYellow), qRed(kBlue)) && between(qGreen(colour), qGreen(kYellow), qGreen(kBlue))
        && between(qBlue(colour), qBlue(kYellow), qBlue(kBlue));
}

struct Tally {
    int checks = 0; // pixels of either colour
    int blends = 0;
    int others = 0; // anything else: not drawn yet, or wrong
};

Tally tally(const QImage &shot)
{
    Tally result;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb colour = shot.pixel(x, y);
            if (near(colour, kYellow) || near(colour, kBlue))
                ++result.checks;
            else if (blend(colour))
                ++result.blends;
            else
                ++result.others;
        }
    }
    return result;
}

} // namespace

class TestProcessFloor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void drawsItsPageAsThePetDrawsAFrame_data();
    void drawsItsPageAsThePetDrawsAFrame();
};

void TestProcessFloor::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestProcessFloor::drawsItsPageAsThePetDrawsAFrame_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("filtered");
    QTest::newRow("software renderer") << "QT_QUICK_BACKEND" << "software" << false;
    QTest::newRow("OpenGL") << "QSG_RHI_BACKEND" << "opengl" << true;
}

void TestProcessFloor::drawsItsPageAsThePetDrawsAFrame()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(bool, filtered);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString page = directory.filePath(QStringLiteral("page.png"));
    QVERIFY(checkerPage().save(page));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QMLSCENE_DEVICE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(variable, value);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
    QProcess floor;
    floor.setProcessEnvironment(environment);
    floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floor.start(QStringLiteral(TAMSEL_BENCH_FLOOR), {page, QStringLiteral("2"), QStringLiteral("24")});
    QVERIFY(floor.waitForStarted());
    const auto stop = qScopeGuard([&floor] {
        floor.terminate();
        if (!floor.waitForFinished(10000)) {
            floor.kill();
            floor.waitForFinished();
        }
    });

    const QString window = XdoTool::findWindow(QStringLiteral("tamsel bench floor"), 60000);
    QVERIFY2(!window.isEmpty(), "the floor's window did not appear");
    const QRect area = X11Probe::geometryOnRoot(window.toUInt());
    QCOMPARE(area.size(), QSize(480, 480));

    // Read until the page is drawn: every pixel a check or a blend.
    QImage shot;
    Tally seen;
    QElapsedTimer clock;
    clock.start();
    do {
        QTest::qWait(100);
        shot = X11Probe::screenshot().copy(area);
        seen = tally(shot);
    } while (seen.others > 0 && clock.elapsed() < TestSupport::kHelperLimitMs);
    const QString directoryName = QStringLiteral(TAMSEL_ARTIFACT_DIR);
    QDir().mkpath(directoryName);
    QVERIFY(shot.save(directoryName + QLatin1Char('/') + value + QStringLiteral(".png")));

    const QString counts = QStringLiteral("%1 checks, %2 blends, %3 other pixels").arg(seen.checks).arg(seen.blends).arg(seen.others);
    QVERIFY2(seen.others == 0, qPrintable(counts));
    if (filtered)
        QVERIFY2(seen.blends > seen.checks, qPrintable(counts));
    else
        QVERIFY2(seen.blends == 0, qPrintable(counts));
}

QTEST_MAIN(TestProcessFloor)
#include "tst_process_floor.moc"
