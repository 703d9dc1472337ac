/*
 * Drives a pet window controller against a real window and sprite while the pointer is faked, and
 * checks when the window takes the mouse and when it lets it through. A test moves the fake
 * pointer, calls poll or updateDrag itself, and then compares what the controller reports with the
 * native record kept for the window. The order matters: attach needs a hidden window, showing
 * comes after it, and presses count only once a frame has been presented. Window, controller and
 * pointer are shared fixture state, made anew for each test.
 */
#include "AttachRefusalRows.h"
#include "InputDiagnostics.h"
#include "PetWindowController.h"
#include "PetWindowNative.h"
#include "PetWindowRig.h"
#include "WindowAlphaInput.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using PetTest::PetWindowRig;

namespace {

// The global pointer as the test sets it.
struct FakePointer {
    // In global coordinates, as a cursor position is, so tests convert window points with global()
    // first.
    QPoint position;
    bool leftDown = false;
};

// Sorted so that a comparison depends on which keys exist and not on their order.
QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// Takes its list by value, so a braced list can be passed and the caller's list keeps its order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Qt Test calls init and cleanup around every test and every data row, so no row sees the pointer,
// window or drag of the one before.
class TestPetWindowController : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void attachSetsWindowUp();
    void attachRefusals_data();
    void attachRefusals();
    void pollSwitchesInputAtThePresentedAlpha();
    void noPressBeforeTheFirstPresentedFrame();
    void resizeRefusesUntilNextFrame();
    void acceptsPressEdges_data();
    void acceptsPressEdges();
    void dragFollowsPointerAndEndsWhenButtonIsUp();
    void dragRefusedWithoutLeftButton();
    void hidingEndsDrag();
    void detachLeavesWindowIgnoringMouse();
    void windowDestroyedDetaches();
    void windowTeardownIsLeftAlone();
    void diagnosticsSummaries();
    void alphaInputDetachesOnce();

private:
    void showAndPresent();
    // Reads the window's position at each call, so a result goes stale once the window moves. With
    // the window at (100, 120), the window point (80, 160) becomes (180, 280).
    QPoint global(const QPoint &inWindow) const { return rig->window()->position() + inWindow; }

    std::unique_ptr<PetWindowRig> rig;
    std::unique_ptr<PetWindowController> controller;
    // The controller reads this through the functions given in init, so assigning a field is
    // enough to move the pointer or press the button.
    FakePointer pointer;
};

void TestPetWindowController::init()
{
    pointer = FakePointer();
    rig = std::make_unique<PetWindowRig>();
    QVERIFY(rig->waitForFrame());
    controller = std::make_unique<PetWindowController>();
    // The functions capture the fixture, not a copy of the pointer, so each call sees the latest
    // values. The fixture outlives the controller, which cleanup destroys.
    controller->setPointer([this] { return pointer.position; }, [this] { return pointer.leftDown; });
}

void TestPetWindowController::cleanup()
{
    // The controller goes first, while the window it may still be attached to exists. The opposite
    // order would run the window-destroyed path in every test.
    controller.reset();
    rig.reset();
}

// Call this after attach, because a visible window is refused. It returns once the controller has
// seen a presented frame, which is when presses and polls begin to count.
void TestPetWindowController::showAndPresent()
{
    rig->window()->setPosition(100, 120);
    rig->window()->show();
    QTRY_VERIFY_WITH_TIMEOUT(controller->geometryCommitted(), 5000);
}

void TestPetWindowController::attachSetsWindowUp()
{
    // The spy is made before attach so that the change attach announces is counted.
    QSignalSpy state(controller.get(), &PetWindowController::stateChanged);
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    QCOMPARE(controller->status(), QStringLiteral("ready"));
    // An exact comparison: a flag too many fails just as a missing one does.
    QCOMPARE(rig->window()->flags(),
             Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    QCOMPARE(rig->window()->color(), QColor(Qt::transparent));
    // The native record is read as well as the controller's own answer, since the two could
    // disagree. A newly attached window must let the mouse through in both.
    const PetWindowNativeRecord native = petWindowNativeRecord(rig->window());
    QVERIFY(native.configured);
    QVERIFY(native.ignoresMouse);
    QVERIFY(controller->ignoringMouse());
    QVERIFY(state.count() >= 1);
}

void TestPetWindowController::attachRefusals_data()
{
    // The refused cases come from a shared helper, and the rig turns each case name into the
    // arguments for attach.
    PetTest::addAttachRefusalRows();
}

void TestPetWindowController::attachRefusals()
{
    QFETCH(QString, case_);
    QQuickWindow other;
    const PetWindowRig::AttachArguments refused = rig->attachArgumentsFor(case_, &other);

    QVERIFY(!controller->attach(refused.window, refused.sprite));
    // Every refused case must give this same text, so callers cannot tell the cases apart by
    // status.
    QCOMPARE(controller->status(), QStringLiteral("Attach requires a hidden pet window and its sprite"));
    QVERIFY(!controller->acceptsPress(10, 10));
    QVERIFY(!controller->beginDrag());
}

void TestPetWindowController::pollSwitchesInputAtThePresentedAlpha()
{
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    showAndPresent();
    QWindow *window = rig->window();

    pointer.position = global(rig->opaquePoint());
    controller->poll();
    QVERIFY(!controller->ignoringMouse());
    QVERIFY(!petWindowNativeRecord(window).ignoresMouse);
    // The count is taken after the first switch, so the checks below measure only what later polls
    // add.
    const int switches = petWindowNativeRecord(window).inputSwitches;

    // Polls that find the same state make no native call.
    controller->poll();
    controller->poll();
    QCOMPARE(petWindowNativeRecord(window).inputSwitches, switches);

    pointer.position = global(rig->transparentPoint());
    controller->poll();
    QVERIFY(controller->ignoringMouse());
    QVERIFY(petWindowNativeRecord(window).ignoresMouse);
    // Going from an opaque to a transparent pixel costs exactly one native switch.
    QCOMPARE(petWindowNativeRecord(window).inputSwitches, switches + 1);

    // Outside the window altogether.
    pointer.position = global(QPoint(-30, -30));
    controller->poll();
    QVERIFY(controller->ignoringMouse());

    // The pointer is still outside the window here, so acceptsPress must judge the point it is
    // given, in window coordinates, and not where the pointer is.
    QVERIFY(controller->acceptsPress(rig->opaquePoint().x(), rig->opaquePoint().y()));
    QVERIFY(!controller->acceptsPress(rig->transparentPoint().x(), rig->transparentPoint().y()));
}

void TestPetWindowController::noPressBeforeTheFirstPresentedFrame()
{
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    // The checks below run without returning to the event loop, so they see the window shown but
    // not yet drawn.
    rig->window()->show();
    // Shown, but no frame presented yet: nothing is hit and the mouse goes through everywhere.
    QVERIFY(!controller->geometryCommitted());
    QVERIFY(!controller->acceptsPress(rig->opaquePoint().x(), rig->opaquePoint().y()));
    pointer.position = global(rig->opaquePoint());
    controller->poll();
    QVERIFY(controller->ignoringMouse());
}

void TestPetWindowController::resizeRefusesUntilNextFrame()
{
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    showAndPresent();
    const QPoint opaque = rig->opaquePoint();
    pointer.position = global(opaque);
    controller->poll();
    QVERIFY(!controller->ignoringMouse());

    // The resize as the window receives it; the platform would present the next frame at once.
    QResizeEvent resize(rig->window()->size(), QSize(300, 300));
    // sendEvent delivers the event before it returns, so the refusal is checked before the event
    // loop can bring another frame.
    QCoreApplication::sendEvent(rig->window(), &resize);
    QVERIFY(!controller->geometryCommitted());
    QVERIFY(!controller->acceptsPress(opaque.x(), opaque.y()));
    // The mouse is given up by the resize itself, with no poll in between.
    QVERIFY(controller->ignoringMouse());
    // The pointer still rests on a pixel that was opaque, yet a poll must not take the mouse back
    // from the outdated frame.
    controller->poll();
    QVERIFY(controller->ignoringMouse());

    // The event was only simulated, so a new frame is asked for explicitly. Once it is presented,
    // polling works as before.
    rig->window()->update();
    QTRY_VERIFY_WITH_TIMEOUT(controller->geometryCommitted(), 5000);
    pointer.position = global(rig->opaquePoint());
    controller->poll();
    QVERIFY(!controller->ignoringMouse());
}

// Points are in window coordinates. An empty change leaves the sprite as it is.
void TestPetWindowController::acceptsPressEdges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("opaque pixel") << QString() << QPointF(80, 160) << true;
    // The lower bounds belong to the window: (0, 0) is accepted.
    QTest::newRow("left edge") << QString() << QPointF(0, 0) << true;
    QTest::newRow("transparent pixel") << QString() << QPointF(240, 160) << false;
    // The upper bounds do not: the window is 320 wide, so x may reach 319 but 320 is already
    // outside. The next row checks the same for y.
    QTest::newRow("x at the width") << QString() << QPointF(320, 160) << false;
    QTest::newRow("y at the height") << QString() << QPointF(80, 320) << false;
    // Cut down to an integer, -0.5 would become 0 and count as inside, so the range has to be
    // checked on the fractional value.
    QTest::newRow("negative x") << QString() << QPointF(-0.5, 160) << false;
    // This row and the next use the point that the first row accepts, so only the sprite's state
    // can cause the refusal.
    QTest::newRow("opacity 0") << "transparent sprite" << QPointF(80, 160) << false;
    QTest::newRow("sprite invisible") << "hidden sprite" << QPointF(80, 160) << false;
}

void TestPetWindowController::acceptsPressEdges()
{
    QFETCH(QString, change);
    QFETCH(QPointF, point);
    QFETCH(bool, accepted);
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    showAndPresent();
    // The sprite changes after its frame was presented and no new frame is awaited, so
    // acceptsPress has to consult the sprite's present state too.
    if (change == "transparent sprite")
        rig->sprite()->setOpacity(0);
    else if (change == "hidden sprite")
        rig->sprite()->setVisible(false);
    QCOMPARE(controller->acceptsPress(point.x(), point.y()), accepted);
}

void TestPetWindowController::dragFollowsPointerAndEndsWhenButtonIsUp()
{
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    showAndPresent();
    QWindow *window = rig->window();
    // Taken from the window rather than assumed, in case the platform placed it elsewhere than
    // asked.
    const QPoint start = window->position();
    pointer.position = global(rig->opaquePoint());
    pointer.leftDown = true;

    // Made after attach and show, so the count of one below belongs to beginDrag alone.
    QSignalSpy state(controller.get(), &PetWindowController::stateChanged);
    QVERIFY(controller->beginDrag());
    QVERIFY(controller->dragging());
    QVERIFY(!controller->ignoringMouse());
    QCOMPARE(state.count(), 1);

    // The window moves by as much as the pointer did since the drag began, here 40 right and 25
    // down.
    pointer.position += QPoint(40, 25);
    controller->updateDrag();
    QCOMPARE(window->position(), start + QPoint(40, 25));

    // A second begin keeps the start of the running drag.
    QVERIFY(controller->beginDrag());
    pointer.position += QPoint(10, 0);
    // A poll moves a running drag just as updateDrag does. The pointer is now 40 + 10 = 50 right
    // and 25 down from the start, and so is the window.
    controller->poll();
    QCOMPARE(window->position(), start + QPoint(50, 25));

    // The button was let go outside the window: the next poll ends the drag where it is.
    pointer.leftDown = false;
    // The pointer jumps with the button already up. The poll must look at the button before it
    // moves the window, or the pet would leap another 300 pixels each way.
    pointer.position += QPoint(300, 300);
    controller->poll();
    QVERIFY(!controller->dragging());
    QCOMPARE(window->position(), start + QPoint(50, 25));
    QVERIFY(controller->ignoringMouse());
}

void TestPetWindowController::dragRefusedWithoutLeftButton()
{
    QVERIFY(!controller->beginDrag()); // detached
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    QVERIFY(!controller->beginDrag()); // hidden
    showAndPresent();
    // Attached, presented and over an opaque pixel: the left button is the one thing still
    // missing.
    pointer.position = global(rig->opaquePoint());
    pointer.leftDown = false; // e.g. only the right button is down
    QVERIFY(!controller->beginDrag());
    QVERIFY(!controller->dragging());
    // Ending a drag that is not running changes nothing.
    controller->setDragging(false);
    QVERIFY(!controller->dragging());
}

void TestPetWindowController::hidingEndsDrag()
{
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    showAndPresent();
    pointer.position = global(rig->opaquePoint());
    pointer.leftDown = true;
    // The property-style call starts a drag under the same conditions as beginDrag.
    controller->setDragging(true);
    QVERIFY(controller->dragging());

    rig->window()->hide();
    // Checked straight after hide, so the drag must end with the hiding and not at a later poll.
    QVERIFY(!controller->dragging());
    QVERIFY(!controller->geometryCommitted());

    rig->window()->show();
    // The frame from before the hide no longer counts; showing again has to present a new one.
    QTRY_VERIFY_WITH_TIMEOUT(controller->geometryCommitted(), 5000);
    pointer.leftDown = false;
    pointer.position = global(rig->opaquePoint());
    controller->poll();
    QVERIFY(!controller->ignoringMouse());
}

void TestPetWindowController::detachLeavesWindowIgnoringMouse()
{
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    showAndPresent();
    pointer.position = global(rig->opaquePoint());
    controller->poll();
    // Makes sure the window takes the mouse first, so that detach has something to undo.
    QVERIFY(!petWindowNativeRecord(rig->window()).ignoresMouse);

    controller->detach();
    QCOMPARE(controller->status(), QStringLiteral("detached"));
    QVERIFY(petWindowNativeRecord(rig->window()).ignoresMouse);
    // The same point is accepted while attached, as the edge rows show.
    QVERIFY(!controller->acceptsPress(80, 160));
    controller->detach(); // harmless again

    // The window is visible now, so it cannot be taken again.
    QVERIFY(!controller->attach(rig->window(), rig->sprite()));
    QCOMPARE(controller->status(), QStringLiteral("Attach requires a hidden pet window and its sprite"));
}

void TestPetWindowController::windowDestroyedDetaches()
{
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    showAndPresent();
    // Made after attach, so what it counts comes from the destruction.
    QSignalSpy state(controller.get(), &PetWindowController::stateChanged);
    rig->destroyWindow();
    QCOMPARE(controller->status(), QStringLiteral("detached"));
    QVERIFY(state.count() >= 1);
    QVERIFY(!controller->acceptsPress(10, 10));
    // A poll without a window has to be harmless; reaching the end of the test is the check.
    controller->poll();
}

void TestPetWindowController::windowTeardownIsLeftAlone()
{
    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    showAndPresent();
    // The sprite outlives its window, so the drag is still running when ~QWindow hides the window
    // and drops its surface.
    std::unique_ptr<PetPlayback::PetSpriteItem> sprite(rig->sprite());
    // Both ties are cut: the visual parent, and the QObject parent that would delete the sprite
    // along with the window and leave the smart pointer to delete it again.
    sprite->setParentItem(nullptr);
    sprite->setParent(nullptr);
    pointer.position = global(rig->opaquePoint());
    pointer.leftDown = true;
    QVERIFY(controller->beginDrag());

    // Past ~QQuickWindow the object is a bare QWindow: the controller must not act on it or announce
    // a change then (bindings on its state would reach into the dying window).
    QPointer<QWindow> window = rig->window();
    int statesDuringTeardown = 0;
    QObject probe;
    // A QPointer is cleared only in ~QObject, while the cast to QQuickWindow fails once
    // ~QQuickWindow is done. Both conditions together therefore pick out signals sent from within
    // ~QWindow. The probe ends the connection when the test returns.
    connect(controller.get(), &PetWindowController::stateChanged, &probe,
            [&] { statesDuringTeardown += window && !qobject_cast<QQuickWindow *>(window.data()); });
    rig->destroyWindow();

    // Proves the window is really gone; otherwise a count of zero would mean nothing.
    QVERIFY(!window);
    QCOMPARE(statesDuringTeardown, 0);
    QCOMPARE(controller->status(), QStringLiteral("detached"));
    QVERIFY(!controller->dragging());
}

void TestPetWindowController::diagnosticsSummaries()
{
    // The key set is compared whole, so adding or removing a diagnostics key means changing this
    // list.
    const QStringList inputKeys = sorted({"schema", "attached", "status", "dragging", "geometryCommitted",
                                          "submittedFrames", "nativeStrategy", "nativeAlpha", "newComputerPermissions",
                                          "scope"});
    QJsonObject detached = controller->diagnostics();
    QCOMPARE(keysOf(detached), inputKeys);
    // Detached, the key is still present but holds an empty object.
    QCOMPARE(detached.value("nativeAlpha").toObject(), QJsonObject());
    QCOMPARE(detached.value("schema").toString(), QStringLiteral("pet-window-input/v1"));

    QVERIFY(controller->attach(rig->window(), rig->sprite()));
    showAndPresent();
    const QJsonObject attached = controller->diagnostics();
    QCOMPARE(attached.value("attached").toBool(), true);
    QCOMPARE(attached.value("status").toString(), QStringLiteral("ready"));
    QCOMPARE(attached.value("geometryCommitted").toBool(), true);
    QVERIFY(attached.value("submittedFrames").toDouble() >= 1);
    QCOMPARE(attached.value("nativeStrategy").toString(),
             QStringLiteral("AppKit NSWindow ignoresMouseEvents cursor/alpha polling; real cross-app input acceptance pending"));
    // The default is the opposite of the expected value, so a missing key fails instead of passing
    // as false.
    QCOMPARE(attached.value("newComputerPermissions").toBool(true), false);
    QCOMPARE(attached.value("scope").toString(),
             QStringLiteral("Runtime input policy; real cross-application mouse, monitor DPI and compositor acceptance "
                            "remain required"));
    const QJsonObject alpha = attached.value("nativeAlpha").toObject();
    QCOMPARE(alpha.size(), 22);
    QCOMPARE(alpha.value("detached").toBool(true), false);
}

void TestPetWindowController::alphaInputDetachesOnce()
{
    InputDiagnostics diagnostics{QString()};
    QCOMPARE(diagnostics.summary(), QJsonObject({{"enabled", false}}));
    QVERIFY(!diagnostics.enabled());
    QVERIFY(!diagnostics.attached());
    // Attaching while disabled is ignored, and the detach calls after it must be harmless.
    diagnostics.attach(rig->window(), [] { return QJsonObject(); });
    QVERIFY(!diagnostics.attached());
    diagnostics.detach();
    diagnostics.detach();
    QEvent hide(QEvent::Hide);
    QVERIFY(!diagnostics.eventFilter(rig->window(), &hide));

    WindowAlphaInput input(&diagnostics, nullptr);
    const QJsonObject fresh = input.summary();
    QCOMPARE(fresh.size(), 22);
    const QStringList flags{"preShowLayered", "layeredStyleVerified", "inputTransparent", "noActivateStyle",
                            "rasterSurfaceVerified", "softwareBackendVerified", "detached", "styleRestored",
                            "windowsPixelAlpha", "noCursorInputGate"};
    // Comparing with a JSON false, not through toBool, makes a missing key fail too; the message
    // names the flag.
    for (const QString &flag : flags)
        QVERIFY2(fresh.value(flag) == QJsonValue(false), qPrintable(flag));
    for (const char *counter : {"alphaBufferBits", "flushedFrames", "styleChecks", "noActivateMessages",
                                   "captureEndedMessages"})
        QVERIFY2(fresh.value(counter) == QJsonValue(0), qPrintable(counter));
    QCOMPARE(fresh.value("noNativeRegionCalls"), QJsonValue(true));
    QVERIFY(fresh.value("error").isNull());
    QCOMPARE(fresh.value("strategy").toString(),
             QStringLiteral("macOS keeps prior AppKit cursor/alpha input policy; Windows layered alpha is not active"));
    QVERIFY(!input.nativeMessage(nullptr, 0x0084, 1, -1));

    int ended = 0;
    input.captureEnded = [&] { ++ended; };
    QEvent close(QEvent::Close);
    QEvent move(QEvent::Move);
    // The filter is called directly and returns false for both events, so neither is kept from the
    // window. Only one of the two reports the end of a capture.
    QVERIFY(!input.eventFilter(rig->window(), &close));
    QVERIFY(!input.eventFilter(rig->window(), &move));
    QCOMPARE(ended, 1);

    input.detach();
    QCOMPARE(input.summary().value("detached"), QJsonValue(true));
    // A second detach leaves the summary as the first one set it.
    input.detach();
    QCOMPARE(input.summary().value("detached"), QJsonValue(true));
}

// Windows need a GUI application object, which this macro creates before it runs the tests.
QTEST_MAIN(TestPetWindowController)
#include "tst_pet_window_controller.moc"
