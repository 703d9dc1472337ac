/*
 * Drives the desktop pet controller against a real window on two fixed screens and checks window
 * geometry, visibility, return values, messages and the stored JSON together. Each test gets a new
 * storage root and a new window; the controller is then built on them, usually through
 * attachFresh, and attached. Tests move the window directly to set up a position, since that
 * bypasses the controller, then call an operation or emit a screen signal and compare the result.
 * Mouse input comes from two test fields that the controller's input reads through lambdas.
 */
#include "AttachRefusalRows.h"
#include "PetWindowNative.h"
#include "PetWindowRig.h"
#include "TamselDesktop.h"
#include "TempRoot.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

using PetTest::PetWindowRig;
using TestSupport::TempRoot;

namespace {

// Controllers here share one profile and pet, so a second one over the same root reads the file
// that the first one wrote.
const QString kProfile = QStringLiteral("0f9a3c2e-5b1d-4e7a-9c3f-2a6b8d4e1f70");
const QString kPet = QStringLiteral("7c1e9b4a-2d3f-4a5b-8e6c-1f0a9d8b7c65");
// This must match the file the controller writes, relative to the storage root.
const QString kFile = QStringLiteral("desktop-placement-v1.json");

// The screens of two-screens.json: A (primary, available x 0..1439, y 25..899) and B to its right.
const QRect kScreenA(0, 25, 1440, 875);
// The right edge is 1440 + 1920 = 3360 and the bottom 1080, so a 320 pixel window fits up to x
// 3040 and y 760. Those two limits return in the expected rectangles below.
const QRect kScreenB(1440, 0, 1920, 1080);

// A missing or unparsable file gives an empty object rather than an error. Checks that expect
// false therefore pass true as the default, so that a missing key fails them.
QJsonObject storedSettings(const TempRoot &root)
{
    return QJsonDocument::fromJson(root.read(kFile)).object().value("settings").toObject();
}

} // namespace

class TestTamselDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstAttachCentresOnPrimary_data();
    void firstAttachCentresOnPrimary();
    void restoresAfterRestart();
    void attachRefusals_data();
    void attachRefusals();
    void refusedOperations_data();
    void refusedOperations();
    void setScaleKeepsCornerOrPushesIn_data();
    void setScaleKeepsCornerOrPushesIn();
    void recenterPicksScreenHoldingMore();
    void dragSavesOnceAtTheEnd();
    void operationsEndDragWithoutSettling();
    void setShownHidesAndShows();
    void screenGeometryChangeRefits();
    void screenRemovalRefitsOnNextPass();
    void unpluggedScreens();
    void screenChangeRefusesUntilNextFrame();
    void windowDestroyedDetaches();
    void showFarmOnlySignals();
    void unhealthyPlacement();
    void diagnosticsKeys();
    void checkModeHasNoNativeInput();

private:
    // Builds the controller with native input enabled and returns what attach returned. It leaves
    // the check to the caller, because QVERIFY returns without a value and cannot be used in a
    // bool function.
    bool attachFresh(bool show = true);

    // The controller works on the window in rig and the directory in root, so it has to go first.
    // Declared in this order, the members are also destroyed in reverse.
    std::unique_ptr<TempRoot> root;
    std::unique_ptr<PetWindowRig> rig;
    std::unique_ptr<TamselDesktop> desktop;
    // The simulated mouse: a global position and the left button, read anew on each call of the
    // lambdas.
    QPoint pointer;
    bool leftDown = false;
};

void TestTamselDesktop::initTestCase()
{
    // The expected coordinates in this class are worked out from these two rectangles. If the
    // platform was started with other screens, a failure here stops the run before the tests give
    // misleading differences.
    const QList<QScreen *> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QCOMPARE(screens.at(0)->availableGeometry(), kScreenA);
    QCOMPARE(screens.at(1)->availableGeometry(), kScreenB);
}

void TestTamselDesktop::init()
{
    root = std::make_unique<TempRoot>();
    rig = std::make_unique<PetWindowRig>();
    QVERIFY(rig->waitForFrame());
    // One test object serves all test functions, and operationsEndDragWithoutSettling leaves the
    // button down. The pointer needs no reset, as each drag test sets it first.
    leftDown = false;
}

void TestTamselDesktop::cleanup()
{
    desktop.reset();
    rig.reset();
    root.reset();
}

bool TestTamselDesktop::attachFresh(bool show)
{
    desktop = std::make_unique<TamselDesktop>(root->path(), kProfile, kPet, true);
    // The replacement comes before attach, so the real mouse plays no part from the start.
    desktop->input()->setPointer([this] { return pointer; }, [this] { return leftDown; });
    return desktop->attach(rig->window(), rig->sprite(), show);
}

void TestTamselDesktop::firstAttachCentresOnPrimary_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<QRect>("expected");
    // QRect::center rounds down: x is (0 + 1439) / 2 = 719 and y is (25 + 899) / 2 = 462. Taking
    // 160 from each gives 559 and 302.
    QTest::newRow("scale 100") << 100 << QRect(559, 302, 320, 320);
    // The start is the centre minus a fixed 160 whatever the size, not minus half of 448.
    QTest::newRow("scale 140") << 140 << QRect(559, 302, 448, 448);
}

void TestTamselDesktop::firstAttachCentresOnPrimary()
{
    QFETCH(int, scale);
    QFETCH(QRect, expected);
    if (scale != 100) {
        // A stored scale without a stored position: only the scale is taken from the file.
        DesktopPlacement(root->path(), kProfile, kPet); // writes the defaults, then lets go of its lock
        // The written defaults are edited rather than replaced, so all other fields stay as the
        // store wrote them. This has to happen before attachFresh builds the controller that reads
        // the file.
        QJsonObject document = QJsonDocument::fromJson(root->read(kFile)).object();
        QJsonObject settings = document.value("settings").toObject();
        settings["scale"] = scale;
        document["settings"] = settings;
        root->write(kFile, QJsonDocument(document).toJson(QJsonDocument::Compact));
    }
    QVERIFY(attachFresh());
    QCOMPARE(rig->window()->geometry(), expected);
    QVERIFY(rig->window()->isVisible());
    QVERIFY(desktop->shown());
    QVERIFY(desktop->available());
    QCOMPARE(desktop->scale(), scale);
    QVERIFY(desktop->message().isEmpty());
    QCOMPARE(desktop->input()->status(), QStringLiteral("ready"));
    // Attaching places the window but saves nothing.
    QCOMPARE(storedSettings(*root).value("positioned").toBool(true), false);
}

void TestTamselDesktop::restoresAfterRestart()
{
    QVERIFY(attachFresh());
    QVERIFY(desktop->setScale(120));
    // From x 1700 the window lies wholly on B, so recentering picks B. The restart then has to
    // return there and not to the primary screen, where a first attach would put it.
    rig->window()->setPosition(1700, 300);
    QVERIFY(desktop->recenter());
    const QRect placed = rig->window()->geometry();
    QCOMPARE(placed.size(), QSize(384, 384));
    QVERIFY(kScreenB.contains(placed));
    // The old controller must be gone before the next is built. Assigning a new one over it would
    // construct the second while the first still held the same storage.
    desktop.reset();
    QVERIFY(!rig->window()->isVisible());

    // A new start: a new window, a new controller over the same storage root.
    rig = std::make_unique<PetWindowRig>();
    QVERIFY(rig->waitForFrame());
    QVERIFY(attachFresh());
    QCOMPARE(rig->window()->geometry(), placed);
    QCOMPARE(desktop->scale(), 120);
}

void TestTamselDesktop::attachRefusals_data()
{
    PetTest::addAttachRefusalRows();
}

void TestTamselDesktop::attachRefusals()
{
    // The trailing underscore is there because case is a keyword; the column name in the shared
    // rows has to match it.
    QFETCH(QString, case_);
    desktop = std::make_unique<TamselDesktop>(root->path(), kProfile, kPet, true);
    QQuickWindow other;
    const PetWindowRig::AttachArguments refused = rig->attachArgumentsFor(case_, &other);
    QSignalSpy changed(desktop.get(), &TamselDesktop::changed);
    QVERIFY(!desktop->attach(refused.window, refused.sprite, true));
    QCOMPARE(desktop->message(), QStringLiteral("桌宠窗口尚不可用。"));
    QVERIFY(!desktop->available());
    QVERIFY(changed.count() >= 1);
}

void TestTamselDesktop::refusedOperations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("attached");
    // 79 and 141 lie just outside the accepted range: 80 is accepted in
    // operationsEndDragWithoutSettling and 140 is restored in firstAttachCentresOnPrimary.
    QTest::newRow("scale 79") << "scale 79" << true;
    QTest::newRow("scale 141") << "scale 141" << true;
    QTest::newRow("scale while detached") << "scale 120" << false;
    QTest::newRow("recenter while detached") << "recenter" << false;
    QTest::newRow("show while detached") << "show" << false;
}

void TestTamselDesktop::refusedOperations()
{
    QFETCH(QString, operation);
    QFETCH(bool, attached);
    if (attached)
        QVERIFY(attachFresh());
    else
        desktop = std::make_unique<TamselDesktop>(root->path(), kProfile, kPet, true);
    const QRect before = rig->window()->geometry();
    // Taken after the controller is built and attached, so that anything written during setup is
    // not mistaken for an effect of the refused operation. The spy starts this late for the same
    // reason.
    const QByteArray stored = root->read(kFile);
    QSignalSpy changed(desktop.get(), &TamselDesktop::changed);
    bool result = true;
    // The final branch takes any name not listed above it, so a new row needs its own branch or it
    // would test setShown(true) instead.
    if (operation == "scale 79")
        result = desktop->setScale(79);
    else if (operation == "scale 141")
        result = desktop->setScale(141);
    else if (operation == "scale 120")
        result = desktop->setScale(120);
    else if (operation == "recenter")
        result = desktop->recenter();
    else
        result = desktop->setShown(true);
    QVERIFY(!result);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(rig->window()->geometry(), before);
    QCOMPARE(root->read(kFile), stored);
}

void TestTamselDesktop::setScaleKeepsCornerOrPushesIn_data()
{
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("room to grow") << QPoint(100, 100) << QRect(100, 100, 384, 384);
    // The window starts flush with the edge at x 3040. Grown to 384 it would reach 3424, so it is
    // pushed left by 64 to x 2976.
    QTest::newRow("at the right edge of B") << QPoint(3360 - 320, 200) << QRect(3360 - 384, 200, 384, 384);
}

void TestTamselDesktop::setScaleKeepsCornerOrPushesIn()
{
    QFETCH(QPoint, start);
    QFETCH(QRect, expected);
    QVERIFY(attachFresh());
    rig->window()->setPosition(start);
    QSignalSpy changed(desktop.get(), &TamselDesktop::changed);
    QVERIFY(desktop->setScale(120));
    QCOMPARE(rig->window()->geometry(), expected);
    QCOMPARE(desktop->scale(), 120);
    QVERIFY(changed.count() >= 1);
    const QJsonObject settings = storedSettings(*root);
    QCOMPARE(settings.value("x").toInt(), expected.x());
    QCOMPARE(settings.value("y").toInt(), expected.y());
    QCOMPARE(settings.value("scale").toInt(), 120);
    QCOMPARE(settings.value("positioned").toBool(), true);
    QCOMPARE(settings.value("shown").toBool(), true);
}

void TestTamselDesktop::recenterPicksScreenHoldingMore()
{
    QVERIFY(attachFresh());
    // 140 pixels on A, 180 on B.
    rig->window()->setPosition(1300, 300);
    // The larger overlap decides, not the window's corner: x 1300 lies on A, yet B holds 180 of
    // the 320 columns. B's centre is (2399, 539), and taking 160 from each gives (2239, 379).
    QVERIFY(desktop->recenter());
    QCOMPARE(rig->window()->geometry(), QRect(2239, 379, 320, 320));
    // 200 on A, 120 on B.
    rig->window()->setPosition(1240, 300);
    QVERIFY(desktop->recenter());
    QCOMPARE(rig->window()->geometry(), QRect(559, 302, 320, 320));
}

void TestTamselDesktop::dragSavesOnceAtTheEnd()
{
    QVERIFY(attachFresh());
    // Presses are refused until a frame with the current geometry has been presented, so the drag
    // has to wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(desktop->input()->geometryCommitted(), 20000);
    const QByteArray before = root->read(kFile);
    PetWindowController *input = desktop->input();

    // The pointer is global while opaquePoint is local to the window, so the window's position is
    // added. acceptsPress below takes the local point.
    pointer = rig->window()->position() + rig->opaquePoint();
    leftDown = true;
    QVERIFY(input->acceptsPress(rig->opaquePoint().x(), rig->opaquePoint().y()));
    QVERIFY(input->beginDrag());
    for (int step = 1; step <= 5; ++step) {
        pointer += QPoint(100, 10);
        input->updateDrag();
        QCOMPARE(root->read(kFile), before); // nothing is saved while the pet moves
    }
    // Five steps of (100, 10) from the centred start (559, 302).
    QCOMPARE(rig->window()->position(), QPoint(1059, 352));
    // The last move carries it past B's right edge, off every screen; the drag's end fits it back.
    pointer += QPoint(2400, 0);
    // The window now stands at x 3459, beyond 3360. The move itself is not clamped; only endDrag
    // brings it back to 3360 - 320 = 3040.
    input->updateDrag();
    leftDown = false;
    input->endDrag();
    QVERIFY(!input->dragging());
    // Settled: clamped into the screen it overlaps most, and saved as positioned.
    QCOMPARE(rig->window()->geometry(), QRect(3040, 352, 320, 320));
    const QJsonObject settings = storedSettings(*root);
    QCOMPARE(settings.value("x").toInt(), 3040);
    QCOMPARE(settings.value("y").toInt(), 352);
    QCOMPARE(settings.value("positioned").toBool(), true);
    QCOMPARE(settings.value("shown").toBool(), true);
}

void TestTamselDesktop::operationsEndDragWithoutSettling()
{
    QVERIFY(attachFresh());
    QTRY_VERIFY_WITH_TIMEOUT(desktop->input()->geometryCommitted(), 20000);
    pointer = rig->window()->position() + rig->opaquePoint();
    leftDown = true;
    QVERIFY(desktop->input()->beginDrag());
    pointer += QPoint(50, 0);
    desktop->input()->updateDrag();
    // setScale ends the drag itself and saves its own target, not a settled drag position.
    QVERIFY(desktop->setScale(80));
    QVERIFY(!desktop->input()->dragging());
    // The 50 pixels already dragged are kept, 559 + 50 = 609, and the size becomes 320 * 80 / 100
    // = 256.
    QCOMPARE(rig->window()->geometry(), QRect(609, 302, 256, 256));
    QCOMPARE(storedSettings(*root).value("scale").toInt(), 80);
    QCOMPARE(storedSettings(*root).value("x").toInt(), 609);
}

void TestTamselDesktop::setShownHidesAndShows()
{
    QVERIFY(attachFresh());
    QVERIFY(desktop->setShown(false));
    QVERIFY(!rig->window()->isVisible());
    QVERIFY(!desktop->shown());
    // The default of true makes a missing key fail, so the store must hold an explicit false.
    QCOMPARE(storedSettings(*root).value("shown").toBool(true), false);

    QVERIFY(desktop->setShown(true));
    QVERIFY(rig->window()->isVisible());
    QCOMPARE(storedSettings(*root).value("shown").toBool(), true);

    // Hidden in the store: a later attach places the window but does not show it.
    QVERIFY(desktop->setShown(false));
    desktop.reset();
    rig = std::make_unique<PetWindowRig>();
    QVERIFY(rig->waitForFrame());
    QVERIFY(attachFresh());
    QVERIFY(!rig->window()->isVisible());
    // Being hidden does not make the controller unavailable; it can still be shown again.
    QVERIFY(desktop->available());
}

void TestTamselDesktop::screenGeometryChangeRefits()
{
    QVERIFY(attachFresh());
    // Off every screen: a re-fit brings it back, but without a stored position saves nothing.
    rig->window()->setPosition(5000, 5000);
    const QByteArray unsaved = root->read(kFile);
    // The signal is emitted by hand and B has not really changed, so the move comes only from the
    // handler. From (5000, 5000) the nearest fit is B's bottom right corner.
    emit QGuiApplication::screens().at(1)->availableGeometryChanged(kScreenB);
    QCOMPARE(rig->window()->geometry(), QRect(3040, 760, 320, 320));
    QCOMPARE(root->read(kFile), unsaved);

    // Once a position was stored, a re-fit saves the fitted one.
    QVERIFY(desktop->recenter());
    rig->window()->setPosition(-900, 100);
    // A change of pixel density has to trigger the same re-fit as a change of geometry. At x -900
    // the window is off the left of A; y 100 already fits and stays.
    emit QGuiApplication::screens().at(0)->logicalDotsPerInchChanged(96);
    QCOMPARE(rig->window()->geometry(), QRect(0, 100, 320, 320));
    QCOMPARE(storedSettings(*root).value("x").toInt(), 0);
    QCOMPARE(storedSettings(*root).value("y").toInt(), 100);
}

void TestTamselDesktop::screenRemovalRefitsOnNextPass()
{
    QVERIFY(attachFresh());
    // Recentering stores a position. Without one the re-fit below would move the window but save
    // nothing, and the check on the stored x would fail.
    QVERIFY(desktop->recenter());
    rig->window()->setPosition(5000, 100);
    // A removed screen is only gone from the list once its signal has returned: the re-fit waits
    // for the next pass of the event loop.
    emit qGuiApp->screenRemoved(QGuiApplication::screens().at(1));
    QCOMPARE(rig->window()->position(), QPoint(5000, 100));
    // QTRY_COMPARE runs the event loop, which lets the postponed re-fit happen.
    QTRY_COMPARE(rig->window()->geometry(), QRect(3040, 100, 320, 320));
    QCOMPARE(storedSettings(*root).value("x").toInt(), 3040);

    // An added screen re-fits at once.
    rig->window()->setPosition(-2000, 300);
    emit qGuiApp->screenAdded(QGuiApplication::screens().at(1));
    QCOMPARE(rig->window()->geometry(), QRect(0, 300, 320, 320));
    QVERIFY(rig->window()->isVisible());
}

void TestTamselDesktop::unpluggedScreens()
{
    QList<QRect> plugged{kScreenA, kScreenB};
    desktop = std::make_unique<TamselDesktop>(root->path(), kProfile, kPet, true);
    // The source has to be set before attach, which already needs a screen to place the window on;
    // attachFresh would leave no room for it. The lambda reads the list by reference, so later
    // edits act as unplugging.
    desktop->setScreenSource([&plugged] { return plugged; });
    QVERIFY(desktop->attach(rig->window(), rig->sprite(), true));
    rig->window()->setPosition(2600, 500);
    QVERIFY(desktop->recenter());
    QCOMPARE(rig->window()->geometry(), QRect(2239, 379, 320, 320));

    // B is unplugged while the pet stands on it: the best remaining screen takes it.
    plugged = {kScreenA};
    // The list is changed before the signal, so the postponed re-fit finds only A. The window is
    // moved just far enough: x becomes 1440 - 320 = 1120, while y 379 fits A and stays.
    emit qGuiApp->screenRemoved(QGuiApplication::screens().at(1));
    QTRY_COMPARE(rig->window()->geometry(), QRect(1120, 379, 320, 320));
    QCOMPARE(storedSettings(*root).value("x").toInt(), 1120);
    QVERIFY(rig->window()->isVisible());

    // The last screen goes: the pet is put away, but stays shown in the store for the next start.
    const QByteArray stored = root->read(kFile);
    plugged.clear();
    emit qGuiApp->screenRemoved(QGuiApplication::screens().at(0));
    QTRY_VERIFY(!rig->window()->isVisible());
    QCOMPARE(desktop->message(), QStringLiteral("没有可用屏幕，桌宠已收起。"));
    QVERIFY(desktop->available());
    // Putting the pet away for lack of a screen must not be saved as the user hiding it, so the
    // file stays the same byte for byte.
    QCOMPARE(root->read(kFile), stored);
    QCOMPARE(storedSettings(*root).value("shown").toBool(), true);

    // Attaching with no screen at all fails and detaches.
    desktop.reset();
    rig = std::make_unique<PetWindowRig>();
    QVERIFY(rig->waitForFrame());
    desktop = std::make_unique<TamselDesktop>(root->path(), kProfile, kPet, true);
    desktop->setScreenSource([] { return QList<QRect>(); });
    QVERIFY(!desktop->attach(rig->window(), rig->sprite(), true));
    QCOMPARE(desktop->message(), QStringLiteral("没有可用屏幕。"));
    QVERIFY(!desktop->available());
    QVERIFY(!rig->window()->isVisible());
    QCOMPARE(desktop->input()->status(), QStringLiteral("detached"));
}

void TestTamselDesktop::screenChangeRefusesUntilNextFrame()
{
    QVERIFY(attachFresh());
    PetWindowController *input = desktop->input();
    QTRY_VERIFY_WITH_TIMEOUT(input->geometryCommitted(), 20000);
    const QPoint opaque = rig->opaquePoint();
    QVERIFY(input->acceptsPress(opaque.x(), opaque.y()));

    bool refusedOnArrival = false;
    // Qt calls slots in the order they were connected. This one is added after attach, so it runs
    // after those attach connected to the same signal and sees their effect.
    connect(rig->window(), &QWindow::screenChanged, this,
            [&] { refusedOnArrival = !input->acceptsPress(opaque.x(), opaque.y()); });
    // x 2000 puts the whole window on B, which makes the platform report a new screen.
    rig->window()->setPosition(2000, 300);
    QTRY_COMPARE(rig->window()->screen(), QGuiApplication::screens().at(1));
    QVERIFY(refusedOnArrival);

    // A screen may bring another pixel ratio: only the next frame presented there answers again.
    rig->window()->requestUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(input->geometryCommitted(), 20000);
    QVERIFY(input->acceptsPress(opaque.x(), opaque.y()));
    QVERIFY(!input->acceptsPress(rig->transparentPoint().x(), rig->transparentPoint().y()));
}

void TestTamselDesktop::windowDestroyedDetaches()
{
    QVERIFY(attachFresh());
    QSignalSpy changed(desktop.get(), &TamselDesktop::changed);
    // The window goes while the controller is still attached to it. Afterwards the controller has
    // to report itself hidden and unavailable, and refuse to show, without touching the dead
    // window.
    rig->destroyWindow();
    QVERIFY(changed.count() >= 1);
    QVERIFY(!desktop->shown());
    QVERIFY(!desktop->available());
    QVERIFY(!desktop->setShown(true));
    QCOMPARE(desktop->input()->status(), QStringLiteral("detached"));
}

void TestTamselDesktop::showFarmOnlySignals()
{
    QVERIFY(attachFresh());
    const QRect before = rig->window()->geometry();
    QSignalSpy farm(desktop.get(), &TamselDesktop::farmRequested);
    QSignalSpy changed(desktop.get(), &TamselDesktop::changed);
    desktop->showFarm();
    QCOMPARE(farm.count(), 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(rig->window()->geometry(), before);
}

void TestTamselDesktop::unhealthyPlacement()
{
    // Valid JSON without the expected content, written before construction because the controller
    // reads the file there: the message is set even before attach.
    root->write(kFile, "{}");
    desktop = std::make_unique<TamselDesktop>(root->path(), kProfile, kPet, true);
    QCOMPARE(desktop->message(), QStringLiteral("桌宠位置损坏或身份不符，原文件已保留。"));
    QVERIFY(!desktop->attach(rig->window(), rig->sprite(), true));
    QVERIFY(!desktop->available());
    // The placement's message wins over the controller's own.
    QCOMPARE(desktop->message(), QStringLiteral("桌宠位置损坏或身份不符，原文件已保留。"));
    QCOMPARE(root->read(kFile), QByteArray("{}"));

    // A save refused later (the file changed behind the store) leaves the pet hideable only.
    desktop.reset();
    root = std::make_unique<TempRoot>();
    QVERIFY(attachFresh());
    // The controller is healthy and attached at this point. The overwrite goes unnoticed until
    // setScale tries to save.
    root->write(kFile, "changed elsewhere");
    QVERIFY(!desktop->setScale(120));
    QCOMPARE(desktop->message(), QStringLiteral("桌宠位置被外部修改，未覆盖。"));
    QVERIFY(!desktop->available());
    QVERIFY(!desktop->recenter());
    // Hiding returns false because it cannot be saved, yet the window must end up hidden. Showing
    // again is refused outright.
    QVERIFY(!desktop->setShown(false));
    QVERIFY(!rig->window()->isVisible());
    QVERIFY(!desktop->setShown(true));
    QVERIFY(!rig->window()->isVisible());
    QCOMPARE(root->read(kFile), QByteArray("changed elsewhere"));
}

void TestTamselDesktop::diagnosticsKeys()
{
    QVERIFY(attachFresh());
    const QJsonObject diagnostics = desktop->diagnostics();
    QStringList keys = diagnostics.keys();
    keys.sort();
    // The whole key set is compared, so adding or removing a diagnostics key has to be matched
    // here.
    QStringList expected{"schema", "available", "shown", "scale", "nativeInputEnabled", "input", "message",
                         "computerPermissions"};
    expected.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(diagnostics.value("schema").toString(), QStringLiteral("tamsel-desktop/v1"));
    QCOMPARE(diagnostics.value("available").toBool(), true);
    QCOMPARE(diagnostics.value("shown").toBool(), true);
    QCOMPARE(diagnostics.value("scale").toInt(), 100);
    QCOMPARE(diagnostics.value("nativeInputEnabled").toBool(), true);
    QCOMPARE(diagnostics.value("message").toString(), QString());
    // As with the stored settings, the default of true means the key must be present and false.
    QCOMPARE(diagnostics.value("computerPermissions").toBool(true), false);
    QCOMPARE(diagnostics.value("input").toObject().value("schema").toString(), QStringLiteral("pet-window-input/v1"));
}

void TestTamselDesktop::checkModeHasNoNativeInput()
{
    // The last argument turns native input off. The window is still placed at the usual start and
    // the controller is available, but its input stays detached and the native window is left
    // unconfigured.
    desktop = std::make_unique<TamselDesktop>(root->path(), kProfile, kPet, false);
    QVERIFY(desktop->attach(rig->window(), rig->sprite(), false));
    QVERIFY(desktop->available());
    QVERIFY(!desktop->shown());
    QCOMPARE(desktop->input()->status(), QStringLiteral("detached"));
    QVERIFY(!petWindowNativeRecord(rig->window()).configured);
    QCOMPARE(rig->window()->geometry(), QRect(559, 302, 320, 320));
    QCOMPARE(desktop->diagnostics().value("nativeInputEnabled").toBool(true), false);
}

// The moc file included below is needed because a class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_MAIN(TestTamselDesktop)
#include "tst_tamsel_desktop.moc"
