// Runs on a real X server (Xvfb), with no window manager or under each one of the desktop matrix:
// the pet window with a real sprite frame, the real controllers and the X input and bounding
// shapes, driven by xdotool as a user's mouse would be, and checked against what the X server
// itself says (positions, stacking, properties, the pixels on screen).
#include "PetDesktopWatch.h"
#include "PetWindowNative.h"
#include "PetWindowRig.h"
#include "TamselDesktop.h"
#include "TempRoot.h"
#include "X11Probe.h"

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QRasterWindow>
#include <QScreen>
#include <QtTest>

#include <atomic>
#include <functional>

using PetTest::PetWindowRig;
using TestSupport::TempRoot;

namespace {

const QString kProfile = QStringLiteral("0f9a3c2e-5b1d-4e7a-9c3f-2a6b8d4e1f70");
const QString kPet = QStringLiteral("7c1e9b4a-2d3f-4a5b-8e6c-1f0a9d8b7c65");

const QColor kPetColour(200, 120, 40);

// A plain window under the pet, painted with a checkerboard so a screenshot tells the desktop's
// own pixels from anything the pet window draws, and recording every press it receives.
class BelowWindow : public QRasterWindow {
public:
    BelowWindow(const QColor &dark = QColor(40, 90, 160), const QColor &light = QColor(230, 230, 230))
        : m_dark(dark)
        , m_light(light)
    {
    }

    QList<QPoint> presses;

    // The pattern's colour at a point of the window.
    QColor colourAt(const QPoint &point) const { return ((point.x() / 16) + (point.y() / 16)) % 2 ? m_dark : m_light; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        for (int y = 0; y < height(); y += 16)
            for (int x = 0; x < width(); x += 16)
                painter.fillRect(QRect(x, y, 16, 16), colourAt(QPoint(x, y)));
    }
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->globalPosition().toPoint()); }

private:
    QColor m_dark;
    QColor m_light;
};

// An ordinary window that a user raises over the pet.
class CoverWindow : public QRasterWindow {
public:
    QList<QPoint> presses;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(20, 160, 60)); }
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->globalPosition().toPoint()); }
};


bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 && std::abs(a.blue() - b.blue()) <= 8;
}

// Reads until a read passes, every stepMs for at most timeoutMs. Each read is judged once, so the
// answer is about a state that was seen, which a second read (as QTRY_VERIFY2's message makes) may
// no longer find.
bool readPasses(const std::function<bool()> &read, int timeoutMs, int stepMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (read())
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(stepMs);
    }
}

// Takes screenshots until one passes the check (a limit on hanging only: the pet draws in its own
// time). Paced at 200 ms: a compositing manager asked for the whole screen every few milliseconds
// can fall behind with its own painting.
bool screenShows(const std::function<bool(const QImage &)> &check, QImage *shot = nullptr)
{
    QImage image;
    const bool shown = readPasses([&] { image = X11Probe::screenshot(); return check(image); }, 20000, 200);
    if (shown && shot)
        *shot = image;
    return shown;
}

// A pet frame at the window's size: a body with antialiased edges over a soft shadow a third
// opaque, and above it a strip whose alpha climbs from nothing to opaque, one step a column.
QImage shadowedFrame()
{
    QImage frame(320, 320, QImage::Format_ARGB32);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 85));
    painter.drawEllipse(QRectF(50, 262, 220, 44));
    painter.setBrush(kPetColour);
    painter.drawEllipse(QRectF(70, 60, 180, 220));
    painter.end();
    for (int y = 20; y < 36; ++y)
        for (int x = 0; x < 256; ++x)
            frame.setPixel(32 + x, y, qRgba(kPetColour.red(), kPetColour.green(), kPetColour.blue(), x));
    return frame;
}

QJsonObject savedSettings(const TempRoot &root)
{
    return QJsonDocument::fromJson(root.read(QStringLiteral("desktop-placement-v1.json")))
        .object()
        .value(QStringLiteral("settings"))
        .toObject();
}

// Where screenshots go: kept with the build's test output, one per window manager and renderer.
QString artifactPath(const QString &what)
{
    const QString directory = QStringLiteral(TAMSEL_ARTIFACT_DIR);
    QDir().mkpath(directory);
    const QString backend = qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software")
        ? QStringLiteral("software")
        : QStringLiteral("opengl");
    return directory + QLatin1Char('/') + X11Probe::windowManager() + QLatin1Char('-') + backend + QLatin1Char('-')
        + what + QStringLiteral(".png");
}

// The pet window's mouse area, as the QML pet window has it: asks the controller whether a press
// lands on the pet, begins the drag on the left button, follows moves and ends on release.
class PressArea : public QQuickItem {
public:
    PressArea(QQuickItem *parent, PetWindowController *input)
        : QQuickItem(parent)
        , m_input(input)
    {
        setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    }
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPointF at = event->position();
        if (!m_input->acceptsPress(at.x(), at.y())) {
            event->ignore();
            return;
        }
        presses.append(event->globalPosition().toPoint());
        if (event->button() == Qt::LeftButton && !m_input->beginDrag()) {
            event->ignore();
            return;
        }
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *) override { m_input->updateDrag(); }
    void mouseReleaseEvent(QMouseEvent *) override { m_input->endDrag(); }
    void mouseUngrabEvent() override { m_input->endDrag(); }

private:
    PetWindowController *m_input;
};

// Runs xdotool with the arguments and waits for it.
bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "xdotool" << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

bool moveTo(const QPoint &global)
{
    return xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
}

QByteArray xprop(WId window, const char *property)
{
    QProcess process;
    process.start(QStringLiteral("xprop"), {"-id", QString::number(window), QString::fromLatin1(property)});
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

} // namespace

class TestPetWindowXvfb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void floatsOnEveryWorkspace();
    void clickOnTransparentPixelReachesWindowBelow();
    void clickOnOpaquePixelReachesPet();
    void dragMovesPetAndSavesPlacement();
    void scaleAndRecentreStartFromTheServersPosition();
    void staysAboveARaisedWindow();
    void hideAndShowKeepEveryWorkspace();
    void desktopShowsThroughTransparentPixels();
    void nothingLessThanHalfOpaqueIsDrawnDark();
    void aFrameThatWidensTheShapeIsDrawnOnce();
    void aWindowThePetUncoversIsNotDrawnAgain_data();
    void aWindowThePetUncoversIsNotDrawnAgain();
    void closingTheOwnerWindowLeavesPetTopLevel();
    void thePollSeesThePointerWhereQtDoes();

private:
    // A pet window showing the frame (the rig's own when null), attached and presented.
    void showPet(const QImage &frame = QImage());
    // The pet's position as the X server has it.
    QPoint serverPosition() const { return X11Probe::geometryOnRoot(X11Probe::idOf(rig->window())).topLeft(); }
    QPoint globalOf(const QPoint &inWindow) const { return serverPosition() + inWindow; }
    bool showsDesktopAt(const QImage &shot, const QPoint &global) const
    {
        const QPoint belowAt = X11Probe::geometryOnRoot(X11Probe::idOf(below.get())).topLeft();
        return near(shot.pixelColor(global), below->colourAt(global - belowAt));
    }

    std::unique_ptr<TempRoot> root;
    std::unique_ptr<QQuickWindow> farm;
    std::unique_ptr<BelowWindow> below;
    std::unique_ptr<PetWindowRig> rig;
    std::unique_ptr<TamselDesktop> desktop;
    PressArea *area = nullptr;
};

void TestPetWindowXvfb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestPetWindowXvfb::init()
{
    root = std::make_unique<TempRoot>();
    below = std::make_unique<BelowWindow>();
    below->setFlags(Qt::FramelessWindowHint);
    below->setGeometry(QGuiApplication::primaryScreen()->geometry());
    below->show();
    QVERIFY(QTest::qWaitForWindowExposed(below.get()));

    // The pet window is declared inside the farm window in QML, which makes it the farm window's
    // QObject child; the fixture does the same.
    farm = std::make_unique<QQuickWindow>();
    farm->setTitle(QStringLiteral("owner window under test"));
    farm->setColor(QColor(120, 60, 160));
    farm->setGeometry(40, 60, 300, 200);
    showPet();
}

void TestPetWindowXvfb::showPet(const QImage &frame)
{
    area = nullptr;
    desktop.reset();
    rig = std::make_unique<PetWindowRig>(frame);
    static_cast<QObject *>(rig->window())->setParent(farm.get());
    QVERIFY(rig->waitForFrame());
    desktop = std::make_unique<TamselDesktop>(root->path(), kProfile, kPet, true);
    area = new PressArea(rig->window()->contentItem(), desktop->input());
    QQuickItem *content = rig->window()->contentItem();
    const auto fill = [this, content] { area->setSize(content->size()); };
    connect(content, &QQuickItem::widthChanged, area, fill);
    connect(content, &QQuickItem::heightChanged, area, fill);
    fill();

    QVERIFY(desktop->attach(rig->window(), rig->sprite(), true));
    QVERIFY(QTest::qWaitForWindowExposed(rig->window()));
    QTRY_VERIFY_WITH_TIMEOUT(desktop->input()->geometryCommitted(), 20000);
}

void TestPetWindowXvfb::cleanup()
{
    desktop.reset();
    rig.reset();
    farm.reset();
    below.reset();
    root.reset();
}

void TestPetWindowXvfb::floatsOnEveryWorkspace()
{
    // No taskbar or pager entry, as xprop shows it.
    const QByteArray state = xprop(rig->window()->winId(), "_NET_WM_STATE");
    QVERIFY2(state.contains("_NET_WM_STATE_SKIP_TASKBAR"), state.constData());
    QVERIFY2(state.contains("_NET_WM_STATE_SKIP_PAGER"), state.constData());
    // Above and on every workspace (mutter drops these hints from windows it does not manage).
    if (X11Probe::windowManager() != QLatin1String("mutter")) {
        QVERIFY2(state.contains("_NET_WM_STATE_ABOVE"), state.constData());
        QVERIFY2(state.contains("_NET_WM_STATE_STICKY"), state.constData());
        const QByteArray desktopProperty = xprop(rig->window()->winId(), "_NET_WM_DESKTOP");
        QVERIFY2(desktopProperty.contains("4294967295"), desktopProperty.constData());
    }
    // Not managed: the window manager neither frames it nor lists it among its clients.
    const X11Probe::Window pet = X11Probe::idOf(rig->window());
    QVERIFY(X11Probe::overrideRedirect(pet));
    QCOMPARE(X11Probe::parentOf(pet), X11Probe::root());
    QVERIFY(!X11Probe::cardinals(X11Probe::root(), "_NET_CLIENT_LIST").contains(pet));
    QCOMPARE(rig->window()->flags(),
             Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    // A surface with an alpha channel: a 32-bit visual, so a compositor can show what lies behind.
    QCOMPARE(rig->window()->format().alphaBufferSize(), 8);
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {"-id", QString::number(rig->window()->winId())});
    QVERIFY(info.waitForFinished(10000));
    const QByteArray description = info.readAllStandardOutput();
    QVERIFY2(description.contains("Depth: 32"), description.constData());
}

void TestPetWindowXvfb::clickOnTransparentPixelReachesWindowBelow()
{
    const QPoint target = globalOf(rig->transparentPoint());
    QVERIFY(moveTo(target));
    QTRY_VERIFY_WITH_TIMEOUT(desktop->input()->ignoringMouse(), 20000);
    QTest::qWait(60); // at least one more poll with the pointer at rest
    QVERIFY(xdotool({"click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(below->presses.size(), 1, 20000);
    QCOMPARE(below->presses.first(), target);
    QTest::qWait(100);
    QVERIFY(area->presses.isEmpty());
}

void TestPetWindowXvfb::clickOnOpaquePixelReachesPet()
{
    const QPoint target = globalOf(rig->opaquePoint());
    QVERIFY(moveTo(target));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->input()->ignoringMouse(), 20000);
    QTest::qWait(60);
    QVERIFY(xdotool({"click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(area->presses.size(), 1, 20000);
    QCOMPARE(area->presses.first(), target);
    QTest::qWait(100);
    QVERIFY(below->presses.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->input()->dragging(), 20000);
}

void TestPetWindowXvfb::dragMovesPetAndSavesPlacement()
{
    const QPoint start = serverPosition();
    QCOMPARE(rig->window()->position(), start);
    const QByteArray before = root->read(QStringLiteral("desktop-placement-v1.json"));
    QVERIFY(moveTo(globalOf(rig->opaquePoint())));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->input()->ignoringMouse(), 20000);
    QTest::qWait(60);

    QVERIFY(xdotool({"mousedown", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(desktop->input()->dragging(), 20000);
    for (int step = 0; step < 5; ++step) {
        QVERIFY(xdotool({"mousemove_relative", "--", "20", "10"}));
        QTest::qWait(60);
    }
    QTRY_COMPARE_WITH_TIMEOUT(serverPosition(), start + QPoint(100, 50), 20000);
    // Nothing is saved while the pet moves.
    QCOMPARE(root->read(QStringLiteral("desktop-placement-v1.json")), before);

    QVERIFY(xdotool({"mouseup", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->input()->dragging(), 20000);
    QCOMPARE(serverPosition(), start + QPoint(100, 50));
    const QJsonObject settings = savedSettings(*root);
    QCOMPARE(settings.value(QStringLiteral("x")).toInt(), start.x() + 100);
    QCOMPARE(settings.value(QStringLiteral("y")).toInt(), start.y() + 50);
    QCOMPARE(settings.value(QStringLiteral("positioned")).toBool(), true);
    QVERIFY(below->presses.isEmpty());
}

void TestPetWindowXvfb::scaleAndRecentreStartFromTheServersPosition()
{
    const X11Probe::Window pet = X11Probe::idOf(rig->window());
    const QRect before = X11Probe::geometryOnRoot(pet);
    QCOMPARE(before.size(), QSize(320, 320));

    // A larger scale keeps the top-left corner where the server has it, and saves that corner.
    QVERIFY(desktop->setScale(120));
    QTRY_COMPARE_WITH_TIMEOUT(X11Probe::geometryOnRoot(pet), QRect(before.topLeft(), QSize(384, 384)), 20000);
    QJsonObject settings = savedSettings(*root);
    QCOMPARE(QPoint(settings.value(QStringLiteral("x")).toInt(), settings.value(QStringLiteral("y")).toInt()),
             before.topLeft());
    QCOMPARE(settings.value(QStringLiteral("scale")).toInt(), 120);

    // Recentring puts the centre on the screen's available centre and saves that place.
    QVERIFY(desktop->recenter());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint expected = DesktopPlacement::constrain(QRect(QPoint(), QSize(384, 384)), {available}, true).topLeft();
    QVERIFY(expected != before.topLeft());
    QTRY_COMPARE_WITH_TIMEOUT(X11Probe::geometryOnRoot(pet).topLeft(), expected, 20000);
    settings = savedSettings(*root);
    QCOMPARE(QPoint(settings.value(QStringLiteral("x")).toInt(), settings.value(QStringLiteral("y")).toInt()), expected);
}

void TestPetWindowXvfb::staysAboveARaisedWindow()
{
    const QPoint opaque = globalOf(rig->opaquePoint());
    CoverWindow cover;
    cover.setTitle(QStringLiteral("ordinary window over the pet"));
    cover.setGeometry(QRect(serverPosition() - QPoint(40, 40), QSize(420, 420)));
    cover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));
    const X11Probe::Window coverTop = X11Probe::topLevelOf(X11Probe::idOf(&cover));
    QVERIFY(xdotool({"windowraise", QString::number(coverTop)}));
    cover.raise();
    cover.requestActivate();

    // The pet goes back above the newcomer, is drawn there and takes the clicks on its pixels.
    const X11Probe::Window pet = X11Probe::idOf(rig->window());
    QTRY_VERIFY_WITH_TIMEOUT(X11Probe::stacking().indexOf(pet) > X11Probe::stacking().indexOf(coverTop), 20000);
    QVERIFY(screenShows([&](const QImage &shot) { return near(shot.pixelColor(opaque), kPetColour); }));
    QVERIFY(moveTo(opaque));
    QTRY_VERIFY_WITH_TIMEOUT(!desktop->input()->ignoringMouse(), 20000);
    QTest::qWait(60);
    QVERIFY(xdotool({"click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(area->presses.size(), 1, 20000);
    QTest::qWait(100);
    QVERIFY(cover.presses.isEmpty());

    // Where the pet is transparent the click reaches the window that covers the desktop there.
    const QPoint transparent = globalOf(rig->transparentPoint());
    QVERIFY(moveTo(transparent));
    QTRY_VERIFY_WITH_TIMEOUT(desktop->input()->ignoringMouse(), 20000);
    QTest::qWait(60);
    QVERIFY(xdotool({"click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(cover.presses.size(), 1, 20000);
}

void TestPetWindowXvfb::hideAndShowKeepEveryWorkspace()
{
    const X11Probe::Window pet = X11Probe::idOf(rig->window());
    const QPoint place = serverPosition();
    QVERIFY(desktop->setShown(false));
    QTRY_VERIFY_WITH_TIMEOUT(!X11Probe::viewable(pet), 20000);
    QVERIFY(desktop->setShown(true));
    QTRY_VERIFY_WITH_TIMEOUT(X11Probe::viewable(pet), 20000);

    // The hints for tools that read them, once each. mutter rewrites the state of windows it does
    // not manage to its own view (skip taskbar and pager), some time after the map, and drops
    // their workspace hint.
    QStringList wanted = {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};
    if (X11Probe::windowManager() != QLatin1String("mutter")) {
        wanted << "_NET_WM_STATE_STICKY" << "_NET_WM_STATE_ABOVE";
        QCOMPARE(X11Probe::cardinals(pet, "_NET_WM_DESKTOP"), QList<quint32>{0xFFFFFFFFu});
    }
    // mutter's rewrite can empty the state for a moment, so each read is judged on its own.
    QStringList state;
    const auto eachOnce = [&] {
        state = X11Probe::atomNames(pet, "_NET_WM_STATE");
        return std::all_of(wanted.cbegin(), wanted.cend(), [&](const QString &atom) { return state.count(atom) == 1; });
    };
    QVERIFY2(readPasses(eachOnce, 20000, 50), qPrintable(state.join(QLatin1Char(' '))));

    // Hiding and showing again moved nothing.
    QCOMPARE(serverPosition(), place);
    const QJsonObject settings = savedSettings(*root);
    QCOMPARE(QPoint(settings.value(QStringLiteral("x")).toInt(), settings.value(QStringLiteral("y")).toInt()), place);

    // Switch to another workspace: the window manager takes an ordinary window off the screen, the
    // pet stays and is drawn. Workspaces are the window manager's: with none there are none.
    if (X11Probe::windowManager() == QLatin1String("none")) {
        qInfo("no window manager: no workspaces to switch");
        return;
    }
    // kwin starts with one workspace: a second is asked for, as a pager would.
    const auto desktops = [] {
        const QList<quint32> count = X11Probe::cardinals(X11Probe::root(), "_NET_NUMBER_OF_DESKTOPS");
        return count.isEmpty() ? 0u : count.first();
    };
    if (desktops() < 2)
        QVERIFY(xdotool({"set_num_desktops", "2"}));
    QTRY_VERIFY2_WITH_TIMEOUT(desktops() >= 2, "the window manager keeps fewer than two workspaces", 20000);
    farm->show();
    QVERIFY(QTest::qWaitForWindowExposed(farm.get()));
    const QPoint inFarm = X11Probe::geometryOnRoot(X11Probe::idOf(farm.get())).center();
    QVERIFY(screenShows([&](const QImage &shot) { return near(shot.pixelColor(inFarm), farm->color()); }));
    QVERIFY(xdotool({"set_desktop", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(X11Probe::cardinals(X11Probe::root(), "_NET_CURRENT_DESKTOP"), QList<quint32>{1}, 20000);
    QVERIFY(screenShows([&](const QImage &shot) { return !near(shot.pixelColor(inFarm), farm->color()); }));
    QVERIFY(X11Probe::viewable(pet));
    // A window manager may flash the workspace's name over the screen for a moment.
    QVERIFY(screenShows([&](const QImage &shot) { return near(shot.pixelColor(globalOf(rig->opaquePoint())), kPetColour); }));
    QVERIFY(xdotool({"set_desktop", "0"}));
    QTRY_COMPARE_WITH_TIMEOUT(X11Probe::cardinals(X11Probe::root(), "_NET_CURRENT_DESKTOP"), QList<quint32>{0}, 20000);
    QVERIFY(X11Probe::viewable(pet));
}

void TestPetWindowXvfb::desktopShowsThroughTransparentPixels()
{
    const QPoint opaque = globalOf(rig->opaquePoint());
    const QPoint corner = globalOf(QPoint(rig->window()->width() - 3, 2));
    const QPoint transparent = globalOf(rig->transparentPoint());
    // Without a compositing manager the bounding shape does it, with one the alpha channel.
    PetDesktopWatch watch(rig->window());
    const bool compositing = watch.compositing();
    QCOMPARE(compositing, X11Probe::selectionOwned("_NET_WM_CM_S0"));
    QTRY_COMPARE_WITH_TIMEOUT(petWindowNativeRecord(rig->window()).shaped, !compositing, 20000);
    QImage shot;
    QVERIFY(screenShows([&](const QImage &image) {
        return showsDesktopAt(image, corner) && showsDesktopAt(image, transparent) && near(image.pixelColor(opaque), kPetColour);
    }, &shot));
    QVERIFY(shot.save(artifactPath(compositing ? QStringLiteral("composited") : QStringLiteral("shaped"))));
    if (X11Probe::windowManager() != QLatin1String("none"))
        return;

    // A compositing manager that starts later takes over: the shape goes, the desktop still shows;
    // when it quits the shape comes back.
    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {});
    QVERIFY(compositor.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(watch.compositing(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!petWindowNativeRecord(rig->window()).shaped, 20000);
    QVERIFY(screenShows([&](const QImage &image) {
        return showsDesktopAt(image, corner) && showsDesktopAt(image, transparent) && near(image.pixelColor(opaque), kPetColour);
    }, &shot));
    QVERIFY(shot.save(artifactPath(QStringLiteral("composited"))));
    compositor.terminate();
    QVERIFY(compositor.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!watch.compositing(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(petWindowNativeRecord(rig->window()).shaped, 20000);
    QVERIFY(screenShows([&](const QImage &image) {
        return showsDesktopAt(image, corner) && near(image.pixelColor(opaque), kPetColour);
    }));
}

void TestPetWindowXvfb::nothingLessThanHalfOpaqueIsDrawnDark()
{
    if (PetDesktopWatch(rig->window()).compositing()) {
        qInfo("a compositing manager blends the pet by its alpha; the window keeps no shape to check");
        return;
    }
    // A light desktop, and over it a pet with a soft shadow and soft edges.
    below = std::make_unique<BelowWindow>(QColor(214, 232, 250), QColor(250, 240, 214));
    below->setFlags(Qt::FramelessWindowHint);
    below->setGeometry(QGuiApplication::primaryScreen()->geometry());
    below->show();
    QVERIFY(QTest::qWaitForWindowExposed(below.get()));
    const QImage frame = shadowedFrame();
    showPet(frame);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(petWindowNativeRecord(rig->window()).shaped, 20000);

    // The X server shows the window's pixels unblended: drawn less than half opaque they would
    // stand dark over the desktop. There the desktop must show as it is; where the frame is
    // opaque, the pet.
    const QPoint belowAt = X11Probe::geometryOnRoot(X11Probe::idOf(below.get())).topLeft();
    const QPoint petAt = serverPosition();
    QString problem;
    const auto check = [&](const QImage &shot) {
        int notDesktop = 0;
        int dark = 0;
        int petShown = 0;
        QString first;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const int alpha = qAlpha(frame.pixel(x, y));
                const QPoint global = petAt + QPoint(x, y);
                const QColor shown = shot.pixelColor(global);
                if (alpha == 255) {
                    petShown += near(shown, kPetColour);
                } else if (alpha < 128 && !near(shown, below->colourAt(global - belowAt))) {
                    dark += qGray(shown.rgb()) < 160;
                    if (notDesktop++ == 0)
                        first = QStringLiteral("(%1, %2) of alpha %3 shows %4").arg(x).arg(y).arg(alpha).arg(shown.name());
                }
            }
        }
        problem = QStringLiteral("%1 pixels under half opaque hide the desktop, %2 of them dark, first %3; the pet "
                                 "shows on %4 opaque pixels")
                      .arg(notDesktop)
                      .arg(dark)
                      .arg(first)
                      .arg(petShown);
        return notDesktop == 0 && petShown > 20000;
    };
    QImage shot;
    const bool shown = readPasses([&] { shot = X11Probe::screenshot(); return check(shot); }, 8000, 200);
    QVERIFY(shot.save(artifactPath(QStringLiteral("shadow"))));
    QVERIFY2(shown, qPrintable(problem));
}

void TestPetWindowXvfb::aFrameThatWidensTheShapeIsDrawnOnce()
{
    PetDesktopWatch watch(rig->window());
    if (watch.compositing()) {
        qInfo("a compositing manager shows the pet by its alpha; the window keeps no shape to check");
        return;
    }
    const auto shapeUpdates = [this] { return petWindowNativeRecord(rig->window()).shapeUpdates; };
    const auto submitted = [this] {
        return qint64(desktop->input()->diagnostics().value(QStringLiteral("submittedFrames")).toDouble());
    };
    QTRY_VERIFY_WITH_TIMEOUT(petWindowNativeRecord(rig->window()).shaped, 20000);
    const QPoint opaque = globalOf(rig->opaquePoint());

    // A hidden sprite leaves an empty outline; shown again, the next frame covers pixels the
    // shape left out. The shape takes them in just ahead of that frame, which draws them: no
    // exposure may ask for a second frame.
    int updates = shapeUpdates();
    rig->sprite()->setVisible(false);
    QTRY_VERIFY_WITH_TIMEOUT(shapeUpdates() > updates, 20000);
    QVERIFY(screenShows([&](const QImage &image) { return showsDesktopAt(image, opaque); }));
    QTest::qWait(300);
    updates = shapeUpdates();
    const qint64 before = submitted();

    rig->sprite()->setVisible(true);
    QTRY_VERIFY_WITH_TIMEOUT(shapeUpdates() > updates, 20000);
    QVERIFY(screenShows([&](const QImage &image) { return near(image.pixelColor(opaque), kPetColour); }));
    QTest::qWait(500); // time for an exposure to be answered with a second frame
    QCOMPARE(submitted() - before, qint64(1));
    // The shape is the frame's outline again: the transparent half still shows the desktop.
    QVERIFY(screenShows([&](const QImage &image) { return showsDesktopAt(image, globalOf(rig->transparentPoint())); }));
}

void TestPetWindowXvfb::aWindowThePetUncoversIsNotDrawnAgain_data()
{
    QTest::addColumn<bool>("kept");
    QTest::newRow("kept by the server") << true;
    // Shows that the pet does uncover the window: it is asked to draw again.
    QTest::newRow("left to the window") << false;
}

void TestPetWindowXvfb::aWindowThePetUncoversIsNotDrawnAgain()
{
    QFETCH(bool, kept);
    PetDesktopWatch watch(rig->window());
    if (watch.compositing()) {
        qInfo("a compositing manager keeps every window's pixels; the pet window keeps no shape to check");
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(petWindowNativeRecord(rig->window()).shaped, 20000);

    const QColor underColour(30, 140, 200);
    QQuickWindow under;
    under.setFlags(Qt::FramelessWindowHint);
    under.setColor(underColour);
    under.setGeometry(X11Probe::geometryOnRoot(X11Probe::idOf(rig->window())).adjusted(-20, -20, 20, 20));
    if (kept)
        keepContentsUnderPet(&under);
    std::atomic<int> frames{0};
    connect(&under, &QQuickWindow::frameSwapped, &under, [&frames] { ++frames; }, Qt::DirectConnection);
    under.show();
    QVERIFY(QTest::qWaitForWindowExposed(&under));
    QCOMPARE(petWindowNativeRecord(&under).keepsContents, kept);
    const QPoint opaque = globalOf(rig->opaquePoint());
    QVERIFY(screenShows([&](const QImage &image) { return near(image.pixelColor(opaque), kPetColour); }));
    QTest::qWait(300);
    const int before = frames;

    // An empty silhouette uncovers the window below where the pet stood.
    const int updates = petWindowNativeRecord(rig->window()).shapeUpdates;
    rig->sprite()->setVisible(false);
    QTRY_VERIFY_WITH_TIMEOUT(petWindowNativeRecord(rig->window()).shapeUpdates > updates, 20000);
    QVERIFY(screenShows([&](const QImage &image) { return near(image.pixelColor(opaque), underColour); }));
    if (kept) {
        QTest::qWait(500); // time for an exposure to be answered with a frame
        QCOMPARE(frames - before, 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(frames > before, 20000);
    }
}

void TestPetWindowXvfb::closingTheOwnerWindowLeavesPetTopLevel()
{
    // Pet put away, owner window closed for good and opened again, pet shown and toggled: it stays
    // a window of its own, where it was, and nothing but the toggles' own saves touched the file.
    const X11Probe::Window pet = X11Probe::idOf(rig->window());
    const QPoint place = serverPosition();
    farm->show();
    QVERIFY(QTest::qWaitForWindowExposed(farm.get()));
    QVERIFY(desktop->setShown(false));
    farm->close();
    QTRY_VERIFY_WITH_TIMEOUT(!farm->handle(), 20000);
    QVERIFY(desktop->setShown(true));
    farm->show();
    QVERIFY(QTest::qWaitForWindowExposed(farm.get()));
    QVERIFY(desktop->setShown(false));
    QVERIFY(desktop->setShown(true));
    QTRY_VERIFY_WITH_TIMEOUT(X11Probe::viewable(pet), 20000);
    QCOMPARE(X11Probe::parentOf(pet), X11Probe::root());
    QTRY_COMPARE_WITH_TIMEOUT(serverPosition(), place, 20000);
    QCOMPARE(X11Probe::geometryOnRoot(pet).size(), QSize(320, 320));
    const QJsonObject settings = savedSettings(*root);
    QCOMPARE(QPoint(settings.value(QStringLiteral("x")).toInt(), settings.value(QStringLiteral("y")).toInt()), place);
    QVERIFY(screenShows([&](const QImage &shot) { return near(shot.pixelColor(globalOf(rig->opaquePoint())), kPetColour); }));
}

void TestPetWindowXvfb::thePollSeesThePointerWhereQtDoes()
{
    // Clear of the screen's edges, where a window manager may push the pointer back.
    const QRect screen = QGuiApplication::primaryScreen()->geometry().adjusted(40, 40, -40, -40);
    for (const QPoint &at : {screen.topLeft(), QPoint(123, 457), screen.bottomRight()}) {
        QCursor::setPos(at);
        QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), at, 20000);
        QCOMPARE(desktopPointer(), at);
    }
}

QTEST_MAIN(TestPetWindowXvfb)
#include "tst_pet_window_xvfb.moc"
