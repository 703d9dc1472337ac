// The real application under Xvfb while another program owns the clipboard and answers it slowly
// or not at all: a hung owner (xclip whose X writes never go out) costs the application nothing,
// with the farm window closed or open on each panel that holds text fields, and while each list,
// spin box, switch and text field of the panels is used, none of which asks the owner anything; a
// slow xclip's copy stops nothing either; the same silent owner costs the product build nothing.
// The pet's frames are watched as the X server sees them (DAMAGE), and every question to the test
// driver, which answers on the GUI thread, is timed: neither may pause for longer than the bound.
// The machine's load alone also pauses frames, so the bound grows with what it costs a window that
// animates without pause and has nothing to do with the clipboard, watched meanwhile. The account's
// panels need a signed-in account: the local social service serves it, and the run has a keyring
// of its own (keyring-session.sh).

#include "DrivenApplication.h"
#include "FrameWatch.h"
#include "GroupedProcess.h"
#include "HeldXclip.h"
#include "SocialFake.h"
#include "SocialRecords.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>

namespace {

const QString kFarmTitle = QStringLiteral("塔森 · 农场");
const QString kPetTitle = QStringLiteral("塔森桌宠 · Qt 内测");

// The least a pause may be held against: far above a frame, far below what waiting for an
// owner's answer on the GUI thread costs (from most of a second for a slow owner to 5 s for each
// text field in turn for a hung one).
constexpr qint64 kLeastBoundMs = 500;
// What one question to an owner that never answers keeps the GUI thread waiting: Qt's whole wait.
// A control's own work may take a good part of a second on a machine whose disk other programs
// keep busy (a document saved and synced to disk), however little the same use took a moment
// before; a pause of half that wait is still far from any question's.
constexpr qint64 kSilentQuestionMs = 5000;
// How long the application is watched while the clipboard's owner stays silent.
constexpr int kSilentMs = 30'000;
// The pet's idle loop lasts a few seconds, and its pages are decoded as the loop first reaches
// them, on a worker that a loaded machine slows down: until the pet has played this long with
// one pack, a frame may wait on a decode, which has nothing to do with the clipboard.
constexpr qint64 kPetWarmMs = 10'000;
// The account the panels sign in to, with one friend to write to; and an address the service does
// not know, for which it asks for an invite.
const QString kEmail = QStringLiteral("owner@example.com");
const QString kStranger = QStringLiteral("stranger@example.com");

} // namespace

class ClipboardOwnerXvfb : public QObject {
    Q_OBJECT

private:
    TestSupport::TempRoot m_home;
    DrivenApplication m_app{QStringLiteral(TAMSEL_ARTIFACT_DIR)};
    QString m_pet; // the pet window's id
    FrameWatch m_petFrames;
    TestSupport::GroupedProcess m_control; // animated_window
    FrameWatch m_controlFrames;
    std::unique_ptr<HeldXclip> m_owner;
    int m_owners = 0; // xclips started, each traced to a file of its own
    TestSupport::SocialFake m_social;
    QString m_place; // where the controls last used show (reach())
    bool m_petStill = false; // the control last used stilled the pet

    TestDriverClient &driver() { return m_app.driver(); }

    // Waits until the pet has played its idle loop through (kPetWarmMs).
    static bool warm(FrameWatch &frames)
    {
        const qint64 now = monotonicMs();
        return QTest::qWaitFor([&] { return frames.playedSince(now) >= kPetWarmMs; }, TestSupport::kStartLimitMs);
    }

    // From this moment on: the driver's answers are timed afresh.
    qint64 watchFrom()
    {
        driver().takeLongestAnswerMs();
        return monotonicMs();
    }

    static bool farmShown()
    {
        return !XdoTool::run(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), kFarmTitle})
                    .isEmpty();
    }

    // Neither the pet (when given) nor the driver paused since that moment for longer than the
    // bound (expectNoPause), a pause under way now whole.
    void expectNoPauseSince(qint64 from, qint64 driverLongest, FrameWatch *petFrames, qint64 allowance = 0)
    {
        expectNoPause(petFrames, m_controlFrames, from, monotonicMs(), driverLongest, kLeastBoundMs, allowance);
    }

    // A held xclip owning the text (HeldXclip.h), traced to a file of its own.
    void startHeldXclip(const QByteArray &text, qint64 holdMicroseconds)
    {
        m_owner = std::make_unique<HeldXclip>();
        m_owner->start(text, holdMicroseconds, m_home.filePath(QStringLiteral("xclip-%1.trace").arg(++m_owners)));
    }

    // The panels, in the order Escape closes them.
    static constexpr const char *kPanels[] = {"shortcutEditor", "shortcutGroups", "shortcutsPanel", "localPanel",
                                              "roomPanel",      "accountPanel",   "petDialog"};

    // Waits until the item of that name shows and no panel is on its way in or out: a control of a
    // panel still sliding in is not yet where a click aims for it, however still it seemed between
    // two looks on a loaded machine.
    void waitToClick(const QString &name)
    {
        QVERIFY2(waitFor([&] { return shows(name); }), qPrintable(name));
        for (const char *panel : kPanels) {
            const QString popup = QString::fromLatin1(panel);
            QVERIFY2(waitFor([&] {
                         return driver().property(popup, QStringLiteral("visible")) != QLatin1String("true")
                             || driver().property(popup, QStringLiteral("opened")) == QLatin1String("true");
                     }),
                     panel);
        }
    }

    // Closes every panel with Escape, each gone from the screen before the next: one still sliding
    // out would take the clicks meant for the farm window.
    void closePanels()
    {
        for (const char *panel : kPanels) {
            const QString name = QString::fromLatin1(panel);
            for (int tries = 0; driver().property(name, QStringLiteral("visible")) == QLatin1String("true"); ++tries) {
                QVERIFY2(tries < 100, panel);
                if (driver().property(name, QStringLiteral("opened")) == QLatin1String("true"))
                    m_app.key(QStringLiteral("Escape"));
                QTest::qWait(200);
            }
        }
    }

    // Whether the item of that name shows now (one question, no waiting).
    bool shows(const QString &name)
    {
        const QJsonObject answer = driver().ask({{"op", "rect"}, {"name", name}});
        return answer.value(QLatin1String("ok")).toBool() && answer.value(QLatin1String("width")).toInt() > 0;
    }

    bool waitFor(const std::function<bool()> &condition)
    {
        return QTest::qWaitFor(condition, TestSupport::kHelperLimitMs);
    }

    void clickEach(std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            waitToClick(QString::fromLatin1(name));
            if (QTest::currentTestFailed())
                return;
            m_app.click(QString::fromLatin1(name));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Clicks into the field, selects what it holds and types the text over it.
    void enter(const QString &field, const QString &text)
    {
        m_app.click(field);
        m_app.key(QStringLiteral("ctrl+a"));
        XdoTool::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
        QVERIFY2(waitFor([&] { return driver().text(field) == text; }), qPrintable(field));
    }

    // Opens the list with a click, moves to that entry with the arrow keys and picks it with
    // Return, which closes the list.
    void choose(const QString &list, int index)
    {
        const int chosen = driver().property(list, QStringLiteral("currentIndex")).toInt();
        m_app.click(list);
        QVERIFY2(waitFor([&] { return driver().property(list, QStringLiteral("down")) == QLatin1String("true"); }),
                 "the list opens");
        for (int at = chosen; at != index; at += at < index ? 1 : -1)
            m_app.key(at < index ? QStringLiteral("Down") : QStringLiteral("Up"));
        m_app.key(QStringLiteral("Return"));
        QVERIFY2(waitFor([&] {
                     return driver().property(list, QStringLiteral("down")) == QLatin1String("false")
                         && driver().property(list, QStringLiteral("currentIndex")) == QString::number(index);
                 }),
                 "the entry is chosen and the list closes");
    }

    // The account panel, signed in; signs in by e-mail code first where it is not.
    void signIn()
    {
        m_app.click(QStringLiteral("accountButton"));
        if (waitFor([&] { return shows(QStringLiteral("profileNameField")) || shows(QStringLiteral("emailField")); })
            && shows(QStringLiteral("emailField"))) {
            askForCode(kEmail, QStringLiteral("codeField"));
            if (QTest::currentTestFailed())
                return;
            const QString code =
                m_social.control(QStringLiteral("/control/mailbox"), {{"email", kEmail}}).value(QLatin1String("code")).toString();
            QVERIFY2(!code.isEmpty(), "a code was mailed");
            enter(QStringLiteral("codeField"), code);
            m_app.click(QStringLiteral("verifyButton"));
        }
        QVERIFY2(waitFor([&] { return shows(QStringLiteral("profileNameField")); }), "signed in");
        QVERIFY2(waitFor([&] {
                     return driver().property(QStringLiteral("messageRecipientBox"), QStringLiteral("count")) == QLatin1String("1");
                 }),
                 "the friend is there to write to");
    }

    // Asks the service for a sign-in code for that address; waits for what the panel shows then.
    void askForCode(const QString &email, const QString &then)
    {
        enter(QStringLiteral("emailField"), email);
        if (QTest::currentTestFailed())
            return;
        m_app.click(QStringLiteral("requestCodeButton"));
        QVERIFY2(waitFor([&] { return shows(then); }), qPrintable(then));
    }

    // Shows the place a control lives in, from the farm window with no panel open.
    void reach(const QString &place)
    {
        if (place == QLatin1String("farm window"))
            return;
        if (place == QLatin1String("pet settings"))
            return clickEach({"petSettingsButton"});
        if (place == QLatin1String("room"))
            return clickEach({"roomButton"});
        if (place == QLatin1String("room, fixed light")) {
            reach(QStringLiteral("room"));
            return choose(QStringLiteral("roomModeBox"), 2); // "固定天气与光线": the light can be picked
        }
        if (place == QLatin1String("settings"))
            return clickEach({"localToolsButton", "localSettingsTab"});
        if (place == QLatin1String("schedule")) // a new plan has no shifts: one is added
            return clickEach({"localToolsButton", "localSettingsTab", "scheduleEditButton", "scheduleDefaultTab",
                              "addPeriodButton"});
        if (place == QLatin1String("weekly schedule"))
            return clickEach({"localToolsButton", "localSettingsTab", "scheduleEditButton", "scheduleWeeklyTab"});
        if (place == QLatin1String("dated schedule"))
            return clickEach({"localToolsButton", "localSettingsTab", "scheduleEditButton", "scheduleDateTab"});
        if (place == QLatin1String("breathing"))
            return clickEach({"localToolsButton", "localBreathingTab"});
        if (place == QLatin1String("clipboard"))
            return clickEach({"localToolsButton", "localClipboardTab"});
        if (place == QLatin1String("clipboard, recording"))
            return clickEach({"localToolsButton", "localClipboardTab", "clipboardRecordSwitch"});
        if (place == QLatin1String("shortcut editor"))
            return clickEach({"shortcutsButton", "addShortcutButton"});
        if (place == QLatin1String("shortcut groups"))
            return clickEach({"shortcutsButton", "groupsButton", "newGroupButton"});
        if (place == QLatin1String("sign-in"))
            return clickEach({"accountButton"});
        if (place == QLatin1String("sign-in, invite asked")) {
            reach(QStringLiteral("sign-in"));
            return askForCode(kStranger, QStringLiteral("inviteField"));
        }
        if (place == QLatin1String("sign-in, code asked")) {
            reach(QStringLiteral("sign-in"));
            return askForCode(kEmail, QStringLiteral("codeField"));
        }
        if (place == QLatin1String("account"))
            return signIn();
        QFAIL(qPrintable(place));
    }

    // Undoes what reaching a place changed beyond showing it: recording goes off again, or the
    // history would read the next owner's copy. Told by the switch, not by the place last
    // reached, which a failed case forgets.
    void stopRecording()
    {
        const QString record = QStringLiteral("clipboardRecordSwitch");
        if (driver().property(record, QStringLiteral("checked")) != QLatin1String("true"))
            return;
        m_app.click(record);
        QVERIFY2(waitFor([&] { return driver().property(record, QStringLiteral("checked")) == QLatin1String("false"); }),
                 "recording is off");
    }

    // A spin box stepped up with its up button, then, its text clicked into, back down with the
    // arrow key.
    void step(const QString &spinBox)
    {
        const QString value = driver().property(spinBox, QStringLiteral("value"));
        const QRect box = driver().settledRect(spinBox);
        QVERIFY(!box.isNull());
        m_app.clickAt(QPoint(box.right() - 10, box.center().y()));
        QVERIFY2(waitFor([&] { return driver().property(spinBox, QStringLiteral("value")) != value; }), "the value goes up");
        m_app.clickAt(box.center());
        m_app.key(QStringLiteral("Down"));
        QVERIFY2(waitFor([&] { return driver().property(spinBox, QStringLiteral("value")) == value; }),
                 "the value goes back down");
    }

    // Uses the control: a list opened, the next entry picked, which closes it, and the same again
    // for the entry it showed; a spin box stepped up and back down; a switch flipped and flipped
    // back; a field clicked into and the text typed over what it held.
    void useControl(const QString &control, const QString &use, const QString &typed)
    {
        if (use == QLatin1String("list")) {
            const int count = driver().property(control, QStringLiteral("count")).toInt();
            const int chosen = driver().property(control, QStringLiteral("currentIndex")).toInt();
            choose(control, std::min(chosen + 1, count - 1)); // the next entry, or the last again
            if (chosen >= 0 && !QTest::currentTestFailed())
                choose(control, chosen);
        } else if (use == QLatin1String("spin")) {
            step(control);
        } else if (use == QLatin1String("switch")) {
            flip(control);
        } else {
            enter(control, typed);
        }
    }

    // A switch flipped, and flipped back.
    void flip(const QString &control)
    {
        const QString checked = driver().property(control, QStringLiteral("checked"));
        for (const bool back : {false, true}) {
            m_app.click(control);
            QVERIFY2(waitFor([&] { return (driver().property(control, QStringLiteral("checked")) == checked) == back; }),
                     back ? "the switch flips back" : "the switch flips");
        }
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"xdotool", "xclip", "strace"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "runs through keyring-session.sh");
        QVERIFY(m_social.start());
        QVERIFY(m_social.reset());
        m_social.control(QStringLiteral("/control/account"),
                         {{"email", kEmail}, {"name", QStringLiteral("小塔")}, {"id", SocialRecords::own}});
        m_social.control(QStringLiteral("/control/sync"),
                         {{"email", kEmail}, {"friends", QJsonArray{SocialRecords::friendRecord(SocialRecords::peer)}}});
        qputenv("TAMSEL_TEST_CA_FILE", QFile::encodeName(m_social.caFile())); // the application inherits it
        QProcessEnvironment x11 = QProcessEnvironment::systemEnvironment();
        x11.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // the test itself runs offscreen
        m_control.setProcessEnvironment(x11);
        m_control.start(QStringLiteral(ANIMATED_WINDOW), {});
        const QString control = XdoTool::findWindow(QStringLiteral("animated control"), TestSupport::kStartLimitMs, &m_control);
        QVERIFY2(!control.isEmpty() && m_controlFrames.start(control), "the control window animates");

        m_app.start(m_home);
        m_pet = XdoTool::findWindow(kPetTitle, TestSupport::kStartLimitMs, &m_app.process());
        QVERIFY2(!m_pet.isEmpty() && m_petFrames.start(m_pet), "the pet shows");
        QVERIFY2(warm(m_petFrames), "the pet plays");
    }

    void cleanup()
    {
        if (m_owner)
            m_owner->end();
        m_owner.reset();
        if (QTest::currentTestFailed())
            m_place.clear(); // reached afresh
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_petFrames.end();
        m_controlFrames.end();
        m_control.end();
    }

    // A program takes the clipboard and never answers anything (hung, stopped, busy) while the
    // farm window shows each panel with text fields, and while it is closed with only the pet on
    // the desktop. Recording is off, as at every start: nothing asks the owner anything.
    void silentOwnerStopsNothing_data()
    {
        QTest::addColumn<QStringList>("clicks"); // named controls, in turn
        QTest::addColumn<QString>("shown");      // what shows once they are clicked; none: the farm closes

        QTest::newRow("local tools, settings and reminders")
            << QStringList{"localToolsButton"} << QStringLiteral("localTabs");
        QTest::newRow("shortcut editor") << QStringList{"shortcutsButton", "addShortcutButton"}
                                         << QStringLiteral("shortcutName");
        QTest::newRow("account sign-in") << QStringList{"accountButton"} << QStringLiteral("emailField");
        QTest::newRow("farm window closed") << QStringList{"petSettingsButton", "hideFarmButton"} << QString();
    }

    void silentOwnerStopsNothing()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QString, shown);

        for (const QString &control : std::as_const(clicks))
            m_app.click(control);
        if (shown.isEmpty()) {
            QVERIFY2(QTest::qWaitFor([] { return !farmShown(); }, TestSupport::kHelperLimitMs), "the farm window closes");
            // Closed, the farm window lets its graphics go, and a second later its memory: the
            // pet plays on past that first.
            const qint64 closed = monotonicMs();
            QVERIFY2(QTest::qWaitFor([&] { return m_petFrames.playedSince(closed) >= 2000; }, TestSupport::kHelperLimitMs),
                     "the pet plays on with the farm window closed");
        } else {
            QVERIFY2(!driver().settledRect(shown).isNull(), qPrintable(shown));
        }

        startHeldXclip("never answered", 600'000'000);
        if (QTest::currentTestFailed())
            return;
        const qint64 from = watchFrom();
        QVERIFY2(keepAskingUntil(driver(), [&] { return monotonicMs() - from >= kSilentMs; }), "the test driver answers");
        m_app.shoot(QString::fromLatin1(QTest::currentDataTag()));
        expectNoPauseSince(from, driver().takeLongestAnswerMs(), &m_petFrames);
        QCOMPARE(m_owner->writes(false), HeldXclip::OwnedAfterWrites); // no request reached it

        closePanels();
        if (shown.isEmpty()) {
            // A right press on the pet brings the farm back.
            const XdoTool::Geometry pet = XdoTool::geometryOf(m_pet);
            m_app.clickAt(QPoint(pet.x + pet.width / 2, pet.y + pet.height / 2), 3);
            QVERIFY2(QTest::qWaitFor([] { return farmShown(); }, TestSupport::kHelperLimitMs), "the farm window shows again");
        }
    }

    // Every list, spin box, switch and text field the panels name, used as a user would
    // (useControl()) while a new program has taken the clipboard and answers nothing: the owner is
    // asked nothing, and the pet and the driver never pause. The same use just before, with an
    // owner that answers at once, tells what the application's own work costs now, and the silent
    // owner's may cost that twice over, or half of what one question to it would (its own work,
    // such as a document synced to disk, varies with the disk's load). Recording is off, as at
    // every start, but where the control needs it on: there the history's own read is the one
    // request the owner gets. Controls of one place follow each other. The place is reached while
    // a silent owner holds the clipboard too, and asks it nothing either; its own work (a panel
    // opened and drawn for the first time) is not timed.
    void namedControlsAskNothing_data()
    {
        QTest::addColumn<QString>("place");   // where the control shows (reach())
        QTest::addColumn<QString>("control"); // its object name
        QTest::addColumn<QString>("use");     // list, spin, switch or field
        QTest::addColumn<bool>("petPlays");   // false: the control stills the pet meanwhile

        const auto row = [](const char *place, const char *control, const char *use, bool petPlays = true) {
            QTest::newRow(control) << QString::fromLatin1(place) << QString::fromLatin1(control) << QString::fromLatin1(use)
                                   << petPlays;
        };
        row("farm window", "packBox", "list", false); // the other pack's pet stands still
        row("farm window", "petSoundSwitch", "switch");
        row("farm window", "weatherBox", "list");
        row("farm window", "cropBox", "list");
        row("farm window", "balanceBox", "list");
        row("pet settings", "petScaleBox", "spin");
        row("room", "roomModeBox", "list");
        row("room", "roomMotionBox", "list");
        row("room, fixed light", "roomPhaseBox", "list");
        row("settings", "soundSwitch", "switch");
        row("settings", "reduceMotionSwitch", "switch", false); // the pet stands still while it is on
        row("settings", "waterSwitch", "switch");
        row("settings", "waterMinutesBox", "spin");
        row("settings", "movementSwitch", "switch");
        row("settings", "movementMinutesBox", "spin");
        row("settings", "remindersPausedSwitch", "switch");
        row("schedule", "startHour", "spin");
        row("schedule", "startMinute", "spin");
        row("schedule", "endHour", "spin");
        row("schedule", "endMinute", "spin");
        row("weekly schedule", "scheduleWeekdayBox", "list");
        row("dated schedule", "scheduleDateField", "field");
        row("dated schedule", "scheduleRangeFirst", "field");
        row("dated schedule", "scheduleRangeLast", "field");
        row("breathing", "breathingMinutesBox", "list", false); // the exercise shown holds the pet
        row("clipboard", "clipboardRecordSwitch", "switch");
        row("clipboard, recording", "clipboardPauseSwitch", "switch");
        row("shortcut editor", "shortcutName", "field");
        row("shortcut editor", "shortcutWebsite", "field");
        row("shortcut editor", "shortcutPinned", "switch");
        row("shortcut editor", "shortcutGroup", "list");
        row("shortcut editor", "shortcutColor", "list");
        row("shortcut editor", "shortcutKind", "list"); // last: another kind than a website hides the address
        row("shortcut groups", "groupName", "field");
        row("sign-in", "emailField", "field");
        row("sign-in, invite asked", "inviteField", "field");
        row("sign-in, code asked", "codeField", "field");
        row("account", "profileNameField", "field");
        row("account", "friendCodeField", "field");
        row("account", "messageRecipientBox", "list");
        row("account", "messageField", "field");
        row("account", "doNotDisturbSwitch", "switch");
    }

    void namedControlsAskNothing()
    {
        QFETCH(QString, place);
        QFETCH(QString, control);
        QFETCH(QString, use);
        QFETCH(bool, petPlays);

        if (place != m_place) {
            stopRecording();
            m_place.clear();
            closePanels();
            startHeldXclip("never answered", 600'000'000);
            if (QTest::currentTestFailed())
                return;
            reach(place);
            if (QTest::currentTestFailed())
                return;
            m_place = place;
            QCOMPARE(m_owner->writes(false), HeldXclip::OwnedAfterWrites); // reaching it asked nothing
        }
        // The pet stood still, or played the other pack, for the control before: it plays on first.
        if (petPlays && m_petStill)
            QVERIFY2(warm(m_petFrames), "the pet plays");
        m_petStill = !petPlays;

        // What the use costs the application now, with an owner that answers at once: a loaded
        // machine draws out its own work too (another weather drawn, a document saved).
        startHeldXclip("answered at once", 1);
        if (QTest::currentTestFailed())
            return;
        qint64 from = watchFrom();
        waitToClick(control);
        if (QTest::currentTestFailed())
            return;
        useControl(control, use, QStringLiteral("6"));
        if (QTest::currentTestFailed())
            return;
        const qint64 answered =
            std::max(driver().takeLongestAnswerMs(), petPlays ? m_petFrames.longestPause(from, monotonicMs()) : 0);

        startHeldXclip("never answered", 600'000'000);
        if (QTest::currentTestFailed())
            return;
        // Recording, the history reads the copy within a poll, beside the pet: that one request
        // is the history's own, and is waited for, so that nothing after it goes unseen.
        const int historyReads = driver().property(QStringLiteral("clipboardRecordSwitch"), QStringLiteral("checked"))
                == QLatin1String("true")
            ? 1
            : 0;
        QVERIFY2(waitFor([&] { return m_owner->writes(false) >= HeldXclip::OwnedAfterWrites + historyReads; }),
                 "the history reads the copy");
        from = watchFrom();
        waitToClick(control);
        if (QTest::currentTestFailed())
            return;
        useControl(control, use, QStringLiteral("7"));
        if (QTest::currentTestFailed())
            return;
        expectNoPauseSince(from, driver().takeLongestAnswerMs(), petPlays ? &m_petFrames : nullptr,
                           std::max(2 * answered, kSilentQuestionMs / 2));
        QCOMPARE(m_owner->writes(false), HeldXclip::OwnedAfterWrites + historyReads); // no other request reached it
    }

    // xclip, each of its answers 300 ms slow, copies while the application records the
    // clipboard: the text is read beside the GUI thread, and nothing on it waits. Recording a
    // text is work of the application's own, which a loaded machine draws out: a quick xclip's
    // copy, just before, tells what it costs now, and the slow one may cost that twice over.
    void slowOwnerStopsNothing()
    {
        stopRecording();
        closePanels();
        m_place.clear();
        m_app.startRecordingClipboard();
        if (QTest::currentTestFailed())
            return;
        const auto recorded = [this](int count) {
            return [this, count] {
                return driver().property(QStringLiteral("clipboardList"), QStringLiteral("count")) == QString::number(count);
            };
        };

        qint64 from = watchFrom();
        startHeldXclip("copied by a quick owner", 1);
        QVERIFY2(keepAskingUntil(driver(), recorded(1)), "the test driver answers");
        QVERIFY2(recorded(1)(), "the quick owner's text is recorded");
        const qint64 quick = std::max(driver().takeLongestAnswerMs(), m_petFrames.longestPause(from, monotonicMs()));

        from = watchFrom();
        startHeldXclip("copied by a slow owner", 300'000);
        QVERIFY2(keepAskingUntil(driver(), recorded(2)), "the test driver answers");
        QVERIFY2(recorded(2)(), "the slow owner's text is recorded");
        expectNoPauseSince(from, driver().takeLongestAnswerMs(), &m_petFrames, 2 * quick);
    }

    // The product build as users run it, with no test driver: a silent owner for 30 s beside its
    // farm window costs its pet nothing either. The test command names the product build's
    // program; run by hand, name it as well.
    void productBuildStopsNothing()
    {
        const QString product = qEnvironmentVariable("TAMSEL_PRODUCT_EXECUTABLE");
        QVERIFY2(!product.isEmpty(), "TAMSEL_PRODUCT_EXECUTABLE names no product build: build it with "
                                     "scripts/build-product.sh and export "
                                     "TAMSEL_PRODUCT_EXECUTABLE=<repository>/build/bin/tamsel");
        QVERIFY2(QFileInfo(product).isExecutable(), qPrintable(product));
        m_app.stop(); // one application on the screen at a time

        TestSupport::TempRoot home;
        QProcessEnvironment environment = DrivenApplication::environmentOf(home);
        environment.remove(QStringLiteral("TAMSEL_TEST_DRIVER"));
        TestSupport::GroupedProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(product, {});
        const QString pet = XdoTool::findWindow(kPetTitle, TestSupport::kStartLimitMs, &app);
        FrameWatch frames;
        QVERIFY2(!pet.isEmpty() && frames.start(pet), "the product's pet shows");
        QVERIFY2(warm(frames), "the pet plays");

        startHeldXclip("never answered", 600'000'000);
        if (QTest::currentTestFailed())
            return;
        const qint64 from = monotonicMs();
        QTest::qWait(kSilentMs);
        QVERIFY2(app.state() == QProcess::Running, "the product still runs");
        expectNoPauseSince(from, 0, &frames);
        QCOMPARE(m_owner->writes(false), HeldXclip::OwnedAfterWrites); // no request reached it
        app.signalGroup(SIGTERM);
        QVERIFY(app.waitForFinished(TestSupport::kHelperLimitMs));
        frames.end();
    }
};

QTEST_MAIN(ClipboardOwnerXvfb)
#include "tst_clipboard_owner_xvfb.moc"
