// The room backdrop's weather motion, drawn offscreen and compared with the scene it must show:
// at a given time of the animation, every raindrop is a short streak and every snowflake and star
// a small dot at the place the weather's formulas give. The comparison is by overlapping blocks of
// added light, so it tolerates antialiasing and sub-pixel placement but not a misplaced drop.
// The room's picture is shown pixel for pixel, at whatever size the room has settled on.

#include "FarmResourceSlot.h"

#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <cmath>
#include <memory>
#include <utility>

namespace {

constexpr int kWidth = 330;
constexpr int kHeight = 440;
constexpr int kBlock = 16;
constexpr int kReach = 3;
const QColor kGround(0x77, 0x88, 0x5b);

double frac(double v) { return v - std::floor(v); }

// The weather's motion at time t (seconds of the day), over the plain ground colour.
QImage expectedScene(const QString &weather, double daylight, bool light, double t)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(kGround);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = kWidth;
    const double h = kHeight;
    // The night's tint lies under the motion, over the ground with its rounded corners.
    if (daylight < 1) {
        QColor tint(0x0a, 0x13, 0x2e);
        const bool clear = weather == QLatin1String("sunny") || weather == QLatin1String("cloudy");
        tint.setAlphaF(float((1 - daylight) * (clear ? 0.12 : 0.28)));
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(0, 0, w, h), 16, 16);
    }
    if (daylight < 0.2) {
        const int stars = light ? 8 : 15;
        for (int i = 0; i < stars; ++i) {
            const int s = i + 1;
            const double sx = (0.06 + std::fmod(s * 0.613, 0.88)) * w;
            const double sy = (0.03 + std::fmod(s * s * 0.117, 0.28)) * h;
            const double alpha = 0.25 + 0.55 * std::abs(std::sin(0.9 * t + 1.7 * s));
            const double r = 1 + (i % 3) * 0.5;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(1, 1, 1, float(alpha)));
            p.drawEllipse(QPointF(sx, sy), r, r);
        }
    }
    if (weather != QLatin1String("rain") && weather != QLatin1String("storm") && weather != QLatin1String("snow"))
        return image;
    const int count = light ? 35 : (weather == QLatin1String("storm") ? 125 : 85);
    const double speed = weather == QLatin1String("snow") ? 0.07 : (weather == QLatin1String("storm") ? 0.85 : 0.6);
    if (weather == QLatin1String("snow")) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(1, 1, 1, 0.8f));
        for (int i = 0; i < count; ++i) {
            const double x = frac(i * 0.6180339887) * w + std::sin(t + i) * 4;
            const double y = frac(double(i) * i * 0.371 + i * 0.217 + t * speed) * h;
            const double r = 1 + (i % 3) * 0.5;
            p.drawEllipse(QPointF(x, y), r, r);
        }
    } else {
        QPainterPath path;
        for (int i = 0; i < count; ++i) {
            const double x = frac(i * 0.6180339887) * w;
            const double y = frac(double(i) * i * 0.371 + i * 0.217 + t * speed) * h;
            path.moveTo(x, y);
            path.lineTo(x - 0.012 * w, y + 0.022 * h);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.48f), 0.7));
        p.drawPath(path);
    }
    return image;
}

// Light added in each block over the ground, the colour most pixels have.
QList<double> blockLight(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < kHeight; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < kWidth; ++x)
            ++counts[line[x]];
    }
    QRgb mode = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(mode))
            mode = it.key();
    }
    const int ground = qRed(mode) + qGreen(mode) + qBlue(mode);
    QList<double> blocks;
    for (int by = 0; by < kHeight / kBlock; ++by) {
        for (int bx = 0; bx < kWidth / kBlock; ++bx) {
            double sum = 0;
            // Each block reaches a few pixels into its neighbours, so a dot that the renderer
            // places a pixel off still counts in the block that expects it.
            for (int y = std::max(0, by * kBlock - kReach); y < std::min(kHeight, (by + 1) * kBlock + kReach); ++y) {
                const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = std::max(0, bx * kBlock - kReach); x < std::min(kWidth, (bx + 1) * kBlock + kReach); ++x)
                    sum += std::max(0, qRed(line[x]) + qGreen(line[x]) + qBlue(line[x]) - ground);
            }
            blocks.append(sum);
        }
    }
    return blocks;
}

// A backdrop filling a window of the test's size over a ground colour. Its engine takes image
// providers before create().
struct BackdropWindow {
    QQmlEngine engine;
    std::unique_ptr<QObject> object;
    QQuickItem *backdrop = nullptr;
    QQuickWindow window;

    // An empty string, or why there is no backdrop.
    QString create(const QColor &ground)
    {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/tamsel/FarmBackdrop.qml")));
        object.reset(component.create());
        backdrop = qobject_cast<QQuickItem *>(object.get());
        if (!backdrop)
            return component.errorString().isEmpty() ? QStringLiteral("not an item") : component.errorString();
        window.setColor(ground);
        window.resize(kWidth, kHeight);
        backdrop->setParentItem(window.contentItem());
        backdrop->setSize(QSizeF(kWidth, kHeight));
        return {};
    }
};

// What the window shows once a canvas that became ready in one frame has painted in the next.
QImage settledGrab(QQuickWindow &window)
{
    QImage last = window.grabWindow();
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        QImage next = window.grabWindow();
        if (next == last)
            return next;
        last = std::move(next);
    }
    return last;
}

// A room picture that any filtering or scaling would blur: a checkerboard of single pixels.
QRgb checker(int x, int y)
{
    return (x + y) % 2 ? qRgb(0xf0, 0xe0, 0x20) : qRgb(0x20, 0x30, 0x90);
}

// Serves the room's pictures as the application's provider does: a requested size is a box the
// full picture is fitted into. Every requested size is kept.
class CheckerRoom : public QQuickImageProvider {
public:
    CheckerRoom() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString &, QSize *size, const QSize &requestedSize) override
    {
        const QSize full(FarmResourceSlot::kRoomWidth, FarmResourceSlot::kRoomHeight);
        {
            QMutexLocker lock(&mutex);
            requests.append(requestedSize);
        }
        const QSize shown = requestedSize.width() > 0 && requestedSize.height() > 0
                                ? full.scaled(requestedSize.boundedTo(full), Qt::KeepAspectRatio)
                                : full;
        QImage image(shown, QImage::Format_RGB32);
        for (int y = 0; y < shown.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < shown.width(); ++x)
                line[x] = checker(x, y);
        }
        if (size)
            *size = full;
        return image;
    }

    QList<QSize> takeRequests()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(requests, {});
    }

private:
    QMutex mutex;
    QList<QSize> requests;
};

// The first pixel of the room that is not the checkerboard, or an empty string if all are.
QString checkerMismatch(const QImage &shot, const QSize &room)
{
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    if (image.width() < room.width() || image.height() < room.height())
        return QStringLiteral("the grab is %1x%2").arg(image.width()).arg(image.height());
    for (int y = 0; y < room.height(); ++y) {
        for (int x = 0; x < room.width(); ++x) {
            if (image.pixel(x, y) != checker(x, y))
                return QStringLiteral("(%1, %2) is %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(image.pixel(x, y), 8, 16)
                    .arg(checker(x, y), 8, 16);
        }
    }
    return {};
}

} // namespace

class TestFarmBackdrop : public QObject {
    Q_OBJECT
private slots:
    void motionMatchesTheWeather_data();
    void motionMatchesTheWeather();
    void pictureIsShownPixelForPixel();
};

void TestFarmBackdrop::motionMatchesTheWeather_data()
{
    QTest::addColumn<QString>("weather");
    QTest::addColumn<double>("daylight");
    QTest::addColumn<bool>("light");
    QTest::addColumn<double>("time");
    // Moving: the backdrop is active and follows the clock; the time is read off it after the grab.
    QTest::addColumn<bool>("moving");
    QTest::newRow("rain") << "rain" << 1.0 << false << 11.0 << false;
    QTest::newRow("rain a moment later") << "rain" << 1.0 << false << 11.9 << false;
    QTest::newRow("rain, light motion") << "rain" << 1.0 << true << 40'000.25 << false;
    QTest::newRow("storm") << "storm" << 1.0 << false << 3'600.7 << false;
    QTest::newRow("storm, the pattern where it started") << "storm" << 1.0 << false << 0.0 << false;
    QTest::newRow("snow") << "snow" << 1.0 << false << 11.0 << false;
    QTest::newRow("snow later") << "snow" << 1.0 << false << 52'000.3 << false;
    QTest::newRow("starry night") << "night" << 0.0 << false << 80'000.0 << false;
    QTest::newRow("snow under stars, light") << "snow" << 0.1 << true << 70'000.5 << false;
    // Moving: the weather follows the clock.
    QTest::newRow("rain, moving") << "rain" << 1.0 << false << 0.0 << true;
    QTest::newRow("snow at night, moving") << "snow" << 0.5 << false << 0.0 << true;
}

void TestFarmBackdrop::motionMatchesTheWeather()
{
    QFETCH(QString, weather);
    QFETCH(double, daylight);
    QFETCH(bool, light);
    QFETCH(double, time);
    QFETCH(bool, moving);

    BackdropWindow scene;
    const QString error = scene.create(kGround);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QQuickItem *backdrop = scene.backdrop;
    QQuickWindow &window = scene.window;
    // Not active: the picture stands still at the time set here.
    backdrop->setProperty("atmosphere", QVariantMap{{"weather", weather},
                                                    {"phase", daylight < 0.2 ? "night" : "day"},
                                                    {"daylight", daylight},
                                                    {"motion", light ? "light" : "standard"}});
    backdrop->setProperty("time", time);
    backdrop->setProperty("active", moving);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(backdrop->property("animating").toBool(), moving);

    const QImage shot = settledGrab(window);
    if (moving)
        time = backdrop->property("time").toDouble();
    const QList<double> want = blockLight(expectedScene(weather, daylight, light, time));
    const QList<double> got = blockLight(shot);
    double total = 0;
    for (double v : want)
        total += v;
    QVERIFY2(total > 0, "the scene shows no motion at all");
    int wrong = 0;
    for (qsizetype i = 0; i < want.size(); ++i) {
        // Dots and streaks come out a little fuller or thinner on another rasteriser; a missing or
        // misplaced one leaves its block with nothing or a stranger's light.
        const double tolerance = std::max(0.5 * std::max(want.at(i), got.at(i)), 300.0);
        if (std::abs(got.at(i) - want.at(i)) > tolerance)
            ++wrong;
    }
    QVERIFY2(wrong <= want.size() / 50, qPrintable(QStringLiteral("%1 of %2 blocks differ").arg(wrong).arg(want.size())));
}

void TestFarmBackdrop::pictureIsShownPixelForPixel()
{
    BackdropWindow scene;
    auto *room = new CheckerRoom; // the engine owns it
    scene.engine.addImageProvider(QStringLiteral("room"), room);
    const QString error = scene.create(Qt::black);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QQuickItem *backdrop = scene.backdrop;
    QQuickWindow &window = scene.window;
    backdrop->setProperty("imagePrefix", QStringLiteral("image://room/1/"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QObject *picture = backdrop->findChild<QObject *>(QStringLiteral("weatherPicture"));
    QVERIFY(picture);
    const double ratio = window.effectiveDevicePixelRatio();
    QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready

    // Decoded once, at the size shown: never at the picture's full size first.
    const QSize first(kWidth, kHeight);
    QCOMPARE(room->takeRequests(), QList<QSize>{first * ratio});
    // Software rendering draws it unfiltered, as a copy; a GPU filters it at no cost.
    const bool gpu = window.rendererInterface()->graphicsApi() != QSGRendererInterface::Software;
    QCOMPARE(picture->property("smooth").toBool(), gpu);
    QString mismatch = checkerMismatch(settledGrab(window), first * ratio);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // While the room is being resized, the picture it has is drawn scaled (and filtered, since it
    // is no longer shown pixel for pixel); it is decoded again once the size holds.
    const QSize second(300, 400);
    backdrop->setSize(second);
    QObject *settle = backdrop->findChild<QObject *>(QStringLiteral("pictureSettle"));
    QVERIFY(settle);
    QVERIFY(settle->property("running").toBool());
    QCOMPARE(picture->property("smooth").toBool(), true);
    QCOMPARE(room->takeRequests(), QList<QSize>{});

    // The new size is decoded in place: the picture never leaves the room for a frame.
    QVERIFY(QMetaObject::invokeMethod(settle, "triggered"));
    QCOMPARE(picture->property("status").toInt(), 1);
    QCOMPARE(room->takeRequests(), QList<QSize>{second * ratio});
    QCOMPARE(picture->property("smooth").toBool(), gpu);
    mismatch = checkerMismatch(settledGrab(window), second * ratio);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_MAIN(TestFarmBackdrop)
#include "tst_farm_backdrop_qml.moc"
