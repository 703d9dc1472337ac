// The farm window's QML over real stores, offscreen: bindings, the plot column, the closing
// rule, the breathing presentation of the tools drawer, the clipboard tab, the weather choice and
// the reminder bar. The clipboard history runs over a scripted clipboard. The shell's own
// controllers that this test does not need are published as null, as in check mode.
// The shortcut store is a real one over the platform binder, with the file dialog and the desktop's
// opener replaced by the test's own.

#include "FakeClipboard.h"
#include "FakeClock.h"
#include "QuickItemSearch.h"
#include "TempRoot.h"

#include "ClipboardHistory.h"
#include "FarmStore.h"
#include "InterfaceTypes.h"
#include "LocalTools.h"
#include "PetPlaybackController.h"
#include "PetSpriteItem.h"
#include "QmlDiagnosticWatch.h"
#include "RoomSettings.h"
#include "ScheduleStore.h"
#include "ShortcutStore.h"
#include "SocialClient.h"
#ifdef TAMSEL_TEST_SERVICES
#include "MemoryCredentialStore.h"
#include "SocialFake.h"
#endif

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <functional>
#include <memory>
#include <tuple>

using TestSupport::findItem;

namespace {

// Plays the desktop pet for the QML. Only the shown flag changes; availability, scale and message
// are fixed, and one signal serves all four properties.
class DesktopPetStub : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(int scale READ scale NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
public:
    bool shown() const { return m_shown; }
    bool available() const { return true; }
    int scale() const { return 100; }
    QString message() const { return {}; }
    // Emits the signal even when the value stays the same, and accepts every request, so the QML
    // sees the new state before the call returns.
    Q_INVOKABLE bool setShown(bool shown)
    {
        m_shown = shown;
        emit changed();
        return true;
    }
    // Scaling and recentring are refused, so the QML gets the failure answer from both.
    Q_INVOKABLE bool setScale(int) { return false; }
    Q_INVOKABLE bool recenter() { return false; }
    // The pet's way of asking for the farm window: it changes nothing here and only raises the
    // signal that the QML answers by showing the window.
    Q_INVOKABLE void showFarm() { emit farmRequested(); }
signals:
    void changed();
    void farmRequested();

private:
    bool m_shown = false;
};

// Plays the shell's application object with a fixed pack and no player. Resources start out
// unavailable, and a test that needs the pack box or the hide-on-close rule has to switch them on
// first.
class ApplicationStub : public QObject {
    Q_OBJECT
    Q_PROPERTY(PetPlayback::PetPlaybackController *player READ player NOTIFY packChanged)
    Q_PROPERTY(QString pack READ pack NOTIFY packChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool resourcesAvailable READ resourcesAvailable NOTIFY resourcesChanged)
public:
    // Null throughout, so the QML's bindings on the player have to cope with having none.
    PetPlayback::PetPlaybackController *player() const { return nullptr; }
    QString pack() const { return QStringLiteral("H3"); }
    QString error() const { return {}; }
    bool resourcesAvailable() const { return m_resources; }
    void setResourcesAvailable(bool available)
    {
        // The value is stored before the signal, because bindings read it back while the signal is
        // being delivered.
        m_resources = available;
        emit resourcesChanged();
    }
    // Refuses every pack, as a busy controller would, and remembers what was asked.
    Q_INVOKABLE bool selectPack(const QString &pack)
    {
        requestedPack = pack;
        return false;
    }
    QString requestedPack;
    Q_INVOKABLE bool playAction(const QString &) { return false; }
    Q_INVOKABLE void rest() {}
    Q_INVOKABLE void togglePause() {}
signals:
    void packChanged();
    void stateChanged();
    void resourcesChanged();

private:
    bool m_resources = false;
};

// Context properties published as null objects. A name the QML uses but nobody publishes would
// raise a ReferenceError, and that warning fails the test in cleanup(). The account test later
// replaces socialSession with a real client.
const char *const kNullProperties[] = {"farmMigration",       "desktopInput",  "preferenceMigration",
                                       "backupController",    "farmResources", "resourceUpdates",
                                       "socialSession",       "softwareController",
                                       "shortcutMigration"};

} // namespace

// Each test function, and each data row, gets its own stores, engine and window: init() builds
// them and loads Main.qml, cleanup() takes them down and fails the test if the QML logged
// anything. Tests act through clicks, properties or signals on items found by object name, then
// check the stores behind them.
class FarmWindowQml : public QObject {
    Q_OBJECT

private:
    // The directory the stores are opened on, so it is made first and released last.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    // Not rebuilt between tests: time that one test adds stays added, and the stores of the next
    // test simply start from there.
    TestSupport::FakeClock m_clock;
    std::unique_ptr<FarmStore> m_farm;
    std::unique_ptr<LocalTools> m_tools;
    std::unique_ptr<ScheduleStore> m_schedule;
    std::unique_ptr<RoomSettings> m_room;
    std::unique_ptr<ShortcutStore> m_shortcuts;
    QString m_choice;                        // what the injected chooser answers
    QList<QPair<QUrl, QString>> m_opened;    // what reached the injected opener
    std::unique_ptr<DesktopPetStub> m_desktop;
    std::unique_ptr<ApplicationStub> m_app;
    FakeClipboard *m_clipboard = nullptr; // owned by the history
    std::unique_ptr<ClipboardHistory> m_history;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Gathered from the engine's warnings signal over one test and judged in cleanup().
    QList<QQmlError> m_warnings;
    std::unique_ptr<TamselApp::QmlDiagnosticWatch> m_qmlLog;
    // Outlives the engine, as the shell's client does.
    std::unique_ptr<PetSocial::SocialClient> m_social;
    // Borrowed from the engine, which owns its root objects; cleared before the engine goes.
    QQuickWindow *m_window = nullptr;

    // Items made by repeaters have no QObject parent, so the visual tree is searched too.
    template <typename T = QQuickItem>
    T *named(const char *name) const
    {
        // Looks through the QObject children first, which also finds popups, since a popup is not
        // an item. The second search walks the visual tree from its parentless root. The result is
        // null when neither finds the name or the type does not match, and tests use that null to
        // prove that a control does not exist.
        const QString key = QString::fromLatin1(name);
        if (T *found = m_window->findChild<T *>(key))
            return found;
        QQuickItem *top = m_window->contentItem();
        while (top->parentItem())
            top = top->parentItem();
        return qobject_cast<T *>(findItem(top, key));
    }

    // Sends a real mouse click to the item's centre, so a disabled, hidden or covered control does
    // not react as it would to an emitted signal. A failed check returns from this helper only:
    // the failure is recorded, but the calling test runs on.
    void click(QQuickItem *item) const
    {
        QVERIFY(item);
        // Items that just appeared move their neighbours only when the window polishes.
        QVERIFY(QQuickTest::qWaitForPolish(m_window));
        // The centre is taken in the item's own coordinates and mapped to the scene, which is what
        // the window's mouse events use.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre.toPoint());
    }

    // Reads the store anew on each call, so a map taken earlier does not show later changes. The
    // index counts from 0 and has to exist.
    QVariantMap plot(int index) const { return m_farm->plots().at(index).toMap(); }

    // Runs the given action and waits until the popup is fully open. Qt Quick Controls reports
    // "opened" only once the enter transition has ended, and a click sent earlier could miss
    // controls that are still moving. The popup object has to exist before the action runs.
    void openPopup(const char *name, const std::function<void()> &how) const
    {
        QObject *popup = named<QObject>(name);
        QVERIFY(popup);
        how();
        QTRY_VERIFY(popup->property("opened").toBool());
    }

    // The kind box as a user changes it.
    void chooseKind(int index) const
    {
        // Setting the index from code does not emit "activated", which a ComboBox reserves for the
        // user's own pick, so the signal is sent by hand afterwards. The index goes first because
        // handlers may read it.
        QObject *box = named<QObject>("shortcutKind");
        QVERIFY(box);
        box->setProperty("currentIndex", index);
        QVERIFY(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index)));
    }

    // The pinned row's buttons, in order.
    QList<QQuickItem *> pinnedButtons() const
    {
        QList<QQuickItem *> buttons;
        QQuickItem *row = named("pinnedShortcuts");
        if (!row)
            return buttons;
        for (QQuickItem *child : row->childItems()) {
            if (child->property("text").isValid() && child->isVisible())
                buttons.append(child);
        }
        return buttons;
    }

private slots:
    void initTestCase()
    {
        // The style has to be chosen before the first Qt Quick Controls import is loaded; a later
        // call has no effect. Naming one keeps the measured positions and colours from depending
        // on the platform's default.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // Tests close and hide the farm window. With the default setting, closing the last window
        // would ask the application to quit in the middle of the run.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // The types have to be registered before Main.qml is loaded, or its imports would not
        // resolve.
        TamselApp::registerInterfaceTypes();
    }

    // The order matters: the directory comes first, then the farm store, whose profile and pet
    // identifiers the other stores are opened with, and the engine comes last because it needs all
    // of them published.
    void init()
    {
        m_root = std::make_unique<TestSupport::TempRoot>();
        QVERIFY(m_root->isValid());
        const QString dir = m_root->path();
        // The clock is handed over as a callable, so the store can follow a time that the test
        // controls.
        m_farm = std::make_unique<FarmStore>(dir, QString(), QString(), m_clock.millis());
        QVERIFY(m_farm->healthy());
        const QString profile = m_farm->profileID();
        const QString pet = m_farm->petInstanceID();
        m_tools = std::make_unique<LocalTools>(dir, profile, pet, m_clock.millis(), m_clock.seconds(), false);
        m_schedule = std::make_unique<ScheduleStore>(dir, profile, pet, m_clock.dateTime(), false);
        m_room = std::make_unique<RoomSettings>(dir, profile, pet);
        QVERIFY(m_tools->healthy() && m_schedule->healthy() && m_room->healthy());
        m_choice.clear();
        m_opened.clear();
        // The opener records what it is given and reports success, so nothing is really launched.
        // The chooser reads m_choice at the moment it is called, so a test sets the answer just
        // before it clicks the choose button.
        m_shortcuts = std::make_unique<ShortcutStore>(
            dir, profile, pet,
            TamselShortcuts::makeNativeTargets([] { return QByteArray("0123456789abcdef0123456789abcdef"); }),
            [this](const QUrl &url, const QString &kind) {
                m_opened.append({url, kind});
                return true;
            },
            m_clock.seconds(), [this](const QString &) { return m_choice; });
        QVERIFY(m_shortcuts->healthy());
        m_desktop = std::make_unique<DesktopPetStub>();
        m_app = std::make_unique<ApplicationStub>();
        auto clipboard = std::make_unique<FakeClipboard>();
        // The plain pointer has to be taken before the move, which leaves the unique_ptr empty. It
        // stays valid for as long as m_history lives.
        m_clipboard = clipboard.get();
        m_history = std::make_unique<ClipboardHistory>(std::move(clipboard), false);

        m_warnings.clear();
        // QML diagnostics that bypass the engine's warnings signal (deprecated handler forms, for one).
        m_qmlLog.reset();
        m_qmlLog = std::make_unique<TamselApp::QmlDiagnosticWatch>();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        // Connected before the load, so that warnings raised while Main.qml is being created are
        // collected too.
        connect(m_engine.get(), &QQmlEngine::warnings, this,
                [this](const QList<QQmlError> &warnings) { m_warnings += warnings; });
        // All names are published before the load because bindings are evaluated while the window
        // is created. The context does not own these objects, so they have to outlive the engine.
        QQmlContext *context = m_engine->rootContext();
        context->setContextProperty(QStringLiteral("farmStore"), m_farm.get());
        context->setContextProperty(QStringLiteral("tamselApp"), m_app.get());
        context->setContextProperty(QStringLiteral("localTools"), m_tools.get());
        context->setContextProperty(QStringLiteral("scheduleStore"), m_schedule.get());
        context->setContextProperty(QStringLiteral("roomSettings"), m_room.get());
        context->setContextProperty(QStringLiteral("desktopPet"), m_desktop.get());
        context->setContextProperty(QStringLiteral("clipboardHistory"), m_history.get());
        for (const char *name : kNullProperties)
            context->setContextProperty(QString::fromLatin1(name), QVariant::fromValue<QObject *>(nullptr));
        context->setContextProperty(QStringLiteral("shortcutStore"), m_shortcuts.get());
        m_engine->load(QUrl::fromLocalFile(QStringLiteral(TAMSEL_QML_DIR "/Main.qml")));
        // A QML file that fails to load leaves the list of root objects empty, and first() must
        // not be called on an empty list.
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(m_window);
        // Clicks and layout checks need a window that is really on show, so each test starts only
        // after exposure.
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    // Takes everything down in an order that keeps borrowed pointers valid, and only then reports.
    // A failing check returns at once, so checking earlier would leave the engine and stores alive
    // for the next init().
    void cleanup()
    {
        if (m_warnings.isEmpty() == false) {
            for (const QQmlError &warning : std::as_const(m_warnings))
                qWarning("%s", qPrintable(warning.toString()));
        }
        // The verdict is fixed before the teardown: engine warnings that arrive while the objects
        // are being destroyed do not count here, though the separate log watch still listens until
        // its messages are read below.
        const bool clean = m_warnings.isEmpty();
        m_window = nullptr;
        // The engine goes before the objects it was given, because its bindings still point at
        // them. The stores follow, and the directory they were opened on goes last.
        m_engine.reset();
        m_history.reset();
        m_social.reset();
        m_app.reset();
        m_desktop.reset();
        m_shortcuts.reset();
        m_room.reset();
        m_schedule.reset();
        m_tools.reset();
        m_farm.reset();
        m_root.reset();
        QVERIFY2(clean, "the farm window ran without QML warnings");
        // The null check covers a watch that was never made.
        const QStringList logged = m_qmlLog ? m_qmlLog->messages() : QStringList();
        m_qmlLog.reset();
        QVERIFY2(logged.isEmpty(), qPrintable(logged.join(QLatin1Char('\n'))));
    }

    void windowStructure()
    {
        QCOMPARE(m_window->title(), QStringLiteral("塔森 · 农场"));
        QVERIFY(named("farmViewport"));
        QVERIFY(named("quitButton"));
        // Without a social client or software updater their buttons do not exist at all.
        QVERIFY(!named<QObject>("accountButton"));
        QVERIFY(!named<QObject>("softwareButton"));

        // The pet window is a second window inside the farm window's object tree, present from the
        // start but hidden.
        auto *pet = m_window->findChild<QQuickWindow *>(QStringLiteral("desktopPetWindow"));
        QVERIFY(pet);
        QVERIFY(!pet->isVisible());
        // A Window declared inside another one gets it as transient parent by default, and that
        // would tie the pet to the farm. The pet has to stay on the desktop while the farm is
        // hidden, so the link must be null.
        QVERIFY(!pet->transientParent());
        // An exact comparison: an additional flag fails it just as a missing one does.
        QCOMPARE(pet->flags(), Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                   | Qt::WindowDoesNotAcceptFocus);
        QCOMPARE(pet->size(), QSize(320, 320));
        QVERIFY(pet->findChild<PetPlayback::PetSpriteItem *>(QStringLiteral("desktopPetSprite")));
    }

    void plotColumnActsOnTheSelectedPlot()
    {
        // The object names count from 0 and the titles from 1, so plot4 is shown as the fifth plot
        // and is index 4 in the store.
        click(named("plot4"));
        QCOMPARE(named("plotTitle")->property("text").toString(), QStringLiteral("第 5 块地"));
        // Sowing is offered only once the plot has been loosened.
        QVERIFY(!named("sowButton")->isEnabled());

        click(named("loosenButton"));
        QVERIFY(plot(4).value(QStringLiteral("tilled")).toBool());
        // Another plot is read as well, to show that the action went to the selected plot and not
        // to the first or to all of them.
        QVERIFY(!plot(0).value(QStringLiteral("tilled")).toBool());
        QVERIFY(!named("loosenButton")->isEnabled());

        // The box is only set, without its signal, so the sow button has to read the current index
        // when it is clicked. Index 2 is the watermelon.
        named("cropBox")->setProperty("currentIndex", 2);
        click(named("sowButton"));
        QCOMPARE(plot(4).value(QStringLiteral("crop")).toString(), QStringLiteral("watermelon"));

        click(named("waterButton"));
        QVERIFY(plot(4).value(QStringLiteral("watered")).toBool());
        // Watering happens once: the button changes its label and switches itself off. A crop sown
        // a moment ago is not ripe, so harvesting stays disabled.
        QCOMPARE(named("waterButton")->property("text").toString(), QStringLiteral("已经浇水"));
        QVERIFY(!named("waterButton")->isEnabled());
        QVERIFY(!named("harvestButton")->isEnabled());
    }

    // The plots are refreshed every second only while the window can be seen; a window shown
    // again reads them at once instead of a second later.
    void refreshFollowsVisibility()
    {
        QObject *timer = named<QObject>("farmRefreshTimer");
        QVERIFY(timer);
        QVERIFY(timer->property("running").toBool());

        // The window's visibility reaches its QML bindings on the next turn of the event loop.
        m_window->hide();
        QTRY_VERIFY(!timer->property("running").toBool());
        QVERIFY(!m_window->property("sceneActive").toBool());

        // The spy is made after the window is hidden and the timer has stopped, so refreshes from
        // the visible period are not counted and the count starts at 0.
        QSignalSpy refreshed(m_farm.get(), &FarmStore::changed);
        // An interval this test never reaches: the refresh that comes is the one on showing.
        timer->setProperty("interval", 3'600'000);
        m_window->show();
        QTRY_VERIFY(timer->property("running").toBool());
        QVERIFY(m_window->property("sceneActive").toBool());
        // Passes as soon as the first refresh is counted. With the interval at 3,600,000 ms, one
        // hour, a tick of the timer cannot be the source within the 20 seconds allowed.
        QTRY_COMPARE_WITH_TIMEOUT(refreshed.count(), 1, 20000);
    }

    void closing_data()
    {
        // The window refuses to close only when the pet is shown and resources are available. The
        // three rows are the refused case and the two made by turning off one condition each.
        QTest::addColumn<bool>("petShown");
        QTest::addColumn<bool>("resources");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("pet on the desktop: the farm only hides") << true << true << false;
        QTest::newRow("pet hidden: the window closes") << false << true << true;
        QTest::newRow("no resources: the window closes") << true << false << true;
    }

    void closing()
    {
        QFETCH(bool, petShown);
        QFETCH(bool, resources);
        QFETCH(bool, accepted);

        // Both states are set before closing, because the QML decides while close() is running.
        m_desktop->setShown(petShown);
        m_app->setResourcesAvailable(resources);
        QObject *panel = named<QObject>("localPanel");
        // A panel is opened first, so that the refused case can show that hiding the farm puts it
        // away.
        QVERIFY(QMetaObject::invokeMethod(panel, "open"));
        QTRY_VERIFY(panel->property("opened").toBool());

        // close() returns false when the QML rejects the event. The window has to be gone from
        // view in either case, hidden by the QML when it refuses and closed by Qt when it accepts.
        QCOMPARE(m_window->close(), accepted);
        QVERIFY(!m_window->isVisible());
        if (!accepted) {
            // Hidden, not closed: the panels are put away first; asked from the pet, the farm comes back.
            QTRY_VERIFY(!panel->property("visible").toBool());
            // The request reaches the window through a direct signal, so it is visible again when
            // the call returns and no wait is needed.
            m_desktop->showFarm();
            QVERIFY(m_window->isVisible());
        }
    }

    void breathingFollowsTheDrawerTab()
    {
        // The tools are quiet only while the drawer is open and its breathing tab, index 1, is
        // selected. The test breaks each condition in turn: first the tab, then the drawer.
        QObject *panel = named<QObject>("localPanel");
        QObject *tabs = named<QObject>("localTabs");
        QVERIFY(panel && tabs);
        QVERIFY(QMetaObject::invokeMethod(panel, "open"));
        QTRY_VERIFY(panel->property("opened").toBool());
        QVERIFY(!m_tools->quiet());

        tabs->setProperty("currentIndex", 1);
        // No wait here: the tab change reaches the store before setProperty returns.
        QVERIFY(m_tools->quiet());
        click(named("breathingStartButton"));
        QCOMPARE(m_tools->breathingState(), QStringLiteral("running"));

        // Leaving the breathing tab ends the exercise and its presentation.
        tabs->setProperty("currentIndex", 0);
        QCOMPARE(m_tools->breathingState(), QStringLiteral("idle"));
        QVERIFY(!m_tools->quiet());

        tabs->setProperty("currentIndex", 1);
        QVERIFY(m_tools->quiet());
        // Closes with the breathing tab still selected, so only the closing itself can end the
        // quiet state.
        QVERIFY(QMetaObject::invokeMethod(panel, "close"));
        QTRY_VERIFY(!panel->property("visible").toBool());
        QVERIFY(!m_tools->quiet());
    }

    void clipboardTab()
    {
        QObject *panel = named<QObject>("localPanel");
        QObject *tabs = named<QObject>("localTabs");
        QVERIFY(QMetaObject::invokeMethod(panel, "open"));
        QTRY_VERIFY(panel->property("opened").toBool());
        // Leaving the breathing tab for this one ends the exercise too.
        tabs->setProperty("currentIndex", 1);
        click(named("breathingStartButton"));
        QCOMPARE(m_tools->breathingState(), QStringLiteral("running"));
        tabs->setProperty("currentIndex", 2);
        QCOMPARE(m_tools->breathingState(), QStringLiteral("idle"));
        QVERIFY(!m_tools->quiet());
        QTRY_VERIFY(named("clipboardPanel")->isVisible());

        // The pause switch is tied to recording: hidden while recording is off, shown once it is
        // on.
        QQuickItem *pause = named("clipboardPauseSwitch");
        QVERIFY(!pause->isVisible());
        QVERIFY(!named("clipboardClearButton")->isEnabled());
        click(named("clipboardRecordSwitch"));
        QVERIFY(m_history->enabled());
        QVERIFY(pause->isVisible());

        // The history is polled by hand after each copy, so that each text becomes an entry of its
        // own instead of the second replacing the first unseen.
        for (const char *text : { "older", "newer" }) {
            m_clipboard->copied(QString::fromUtf8(text));
            m_history->poll();
        }
        QQuickItem *list = named("clipboardList");
        QTRY_COMPARE(list->property("count").toInt(), 2);
        QVERIFY(named("clipboardClearButton")->isEnabled());
        // The fixed metrics the click test under Xvfb aims by: the page starts 112 below the
        // drawer's top, the first entry's "复制" is centred 69 below the entry's top at 188.
        QVERIFY(QQuickTest::qWaitForPolish(m_window));
        QCOMPARE(named("clipboardRecordSwitch")->mapToScene(QPointF(0, 0)).y(), 112.0);
        QQuickItem *firstCopy = named("clipboardCopyButton");
        // Seen from the right edge, the centre lies 18 + 10 + 72 + 8 + 36 = 144 pixels in; seen
        // from the top it is at 188 + 96 - 8 - 19 = 257. The layout has to be polished before
        // these are read, and a change to the page's spacing has to be carried over here.
        QCOMPARE(firstCopy->mapToScene(QPointF(firstCopy->width() / 2, firstCopy->height() / 2)),
                 QPointF(m_window->width() - 18 - 10 - 72 - 8 - 36, 188 + 96 - 8 - 19));

        // The newest is on top: its copy button is the first one found.
        QQuickItem *message = named("clipboardMessage");
        click(named("clipboardCopyButton"));
        QCOMPARE(m_clipboard->written, QStringList({ "newer" }));
        QCOMPARE(message->property("text").toString(), QStringLiteral("已复制"));
        QCOMPARE(message->property("color").value<QColor>(), QColor("#5c7850"));
        // The fake now refuses the write, so the same button has to produce the failure text and
        // its red colour in place of the green one.
        m_clipboard->writeSucceeds = false;
        click(named("clipboardCopyButton"));
        QCOMPARE(message->property("text").toString(), QStringLiteral("复制失败，请稍后重试。"));
        QCOMPARE(message->property("color").value<QColor>(), QColor("#a44a36"));

        // Removes the newest entry, which leaves "older" as the only one, and also clears the
        // message left by the failed copy.
        click(named("clipboardRemoveButton"));
        QTRY_COMPARE(list->property("count").toInt(), 1);
        QCOMPARE(m_history->entries().first().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("older"));
        QVERIFY(message->property("text").toString().isEmpty());

        // Pausing leaves recording enabled and the entries in place, and clearing still works
        // while paused.
        click(pause);
        QVERIFY(m_history->paused());
        QVERIFY(pause->property("checked").toBool());
        click(named("clipboardClearButton"));
        QVERIFY(m_history->entries().isEmpty());
        QTRY_COMPARE(list->property("count").toInt(), 0);

        click(named("clipboardRecordSwitch"));
        QVERIFY(!m_history->enabled());
        QVERIFY(!pause->isVisible());
        QVERIFY(!named("clipboardRecordSwitch")->property("checked").toBool());

        // After the quit notice the switch cannot turn recording back on.
        m_history->invalidate();
        click(named("clipboardRecordSwitch"));
        QVERIFY(!m_history->enabled());
        QVERIFY(!named("clipboardRecordSwitch")->property("checked").toBool());

        // Without a history (check mode publishes one, but a null one must not break the tab).
        m_engine->rootContext()->setContextProperty(QStringLiteral("clipboardHistory"),
                                                    QVariant::fromValue<QObject *>(nullptr));
        QTRY_VERIFY(!named("clipboardPauseSwitch")->isVisible());
        click(named("clipboardRecordSwitch"));
        QVERIFY(!named("clipboardRecordSwitch")->property("checked").toBool());
    }

    void packChoice()
    {
        QQuickItem *box = named("packBox");
        // The box is usable only while resources are available, and the stub starts without them.
        QVERIFY(!box->isEnabled());
        m_app->setResourcesAvailable(true);
        QVERIFY(box->isEnabled());
        box->setProperty("currentIndex", 1); // what the user's pick does before the signal
        QVERIFY(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 1)));
        // Index 1 asks for this pack and the stub answers false, so the box has to go back from 1
        // to 0, the entry of the "H3" pack that the stub reports.
        QCOMPARE(m_app->requestedPack, QStringLiteral("OriginalVideo"));
        // The refused change leaves the choice on the pack actually installed.
        QCOMPARE(box->property("currentIndex").toInt(), 0);
    }

    void weatherChoice()
    {
        QQuickItem *box = named("weatherBox");
        QVERIFY(box->isEnabled());
        // Only the signal is sent and the box's index is left alone. When the index reads 4 below,
        // it can only have come back from the saved setting, "storm".
        QVERIFY(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 4)));
        QCOMPARE(m_tools->settings().value(QStringLiteral("weather")).toString(), QStringLiteral("storm"));
        QCOMPARE(box->property("currentIndex").toInt(), 4);

        // The manual weather does not apply while the light follows the time of day.
        QVERIFY(m_room->apply(QStringLiteral("daylight"), QStringLiteral("day"), QStringLiteral("standard")));
        QVERIFY(!box->isEnabled());
        QVERIFY(m_room->apply(QStringLiteral("fixed"), QStringLiteral("dusk"), QStringLiteral("standard")));
        QVERIFY(box->isEnabled());
    }

    void narrowWindowScrolls()
    {
        QQuickItem *viewport = named("farmViewport");
        QCOMPARE(viewport->mapToScene(QPointF(0, 0)).x(), 24.0);
        m_window->resize(700, 520);
        // Below some width the page margin drops from 24 to 16 pixels. The wait is needed because
        // the resize reaches the layout through the event loop.
        QTRY_COMPARE(viewport->mapToScene(QPointF(0, 0)).x(), 16.0);
        // The content keeps its 940x590 size instead of shrinking with the window, so a viewport
        // narrower than 940 has to scroll.
        QCOMPARE(viewport->property("contentWidth").toReal(), 940.0);
        QCOMPARE(viewport->property("contentHeight").toReal(), 590.0);
        QVERIFY(viewport->width() < 940);
    }

    void farmSizeAndBalance()
    {
        QQuickItem *slider = named("farmScaleSlider");
        QVERIFY(slider);
        const double before = m_farm->scale();
        // The target is nine tenths along the track and the start is the handle's present centre.
        // On a slider 200 pixels wide with its handle halfway, the drag runs from 100 to 180.
        const QPoint right = slider->mapToScene(QPointF(slider->width() * 0.9, slider->height() / 2)).toPoint();
        const QPoint handle = slider->mapToScene(QPointF(slider->property("visualPosition").toReal() * slider->width(),
                                                         slider->height() / 2)).toPoint();
        QTest::mousePress(m_window, Qt::LeftButton, {}, handle);
        // The drag goes through the midpoint, since a slider starts to follow the mouse only after
        // it has moved past the drag threshold.
        QTest::mouseMove(m_window, (handle + right) / 2);
        QTest::mouseMove(m_window, right);
        QTest::mouseRelease(m_window, Qt::LeftButton, {}, right);
        QVERIFY2(m_farm->scale() > before, qPrintable(QString::number(m_farm->scale())));
        // The scale has to grow but stay within its upper limit of 1.2.
        QVERIFY(m_farm->scale() <= 1.2);

        QQuickItem *box = named("balanceBox");
        // The index is not set here, only the signal is sent, so the last check shows the box
        // following the store: 0 stands for "pet" and 2 for "farm".
        QVERIFY(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 0)));
        QCOMPARE(m_farm->balance(), QStringLiteral("pet"));
        QVERIFY(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, 2)));
        QCOMPARE(m_farm->balance(), QStringLiteral("farm"));
        QCOMPARE(box->property("currentIndex").toInt(), 2);
    }

    void schedulePanelEditsTheDefaultPlan()
    {
        QObject *panel = named<QObject>("localPanel");
        QVERIFY(QMetaObject::invokeMethod(panel, "open"));
        QTRY_VERIFY(panel->property("opened").toBool());
        // Emits the button's signal directly instead of clicking, so the control need not be
        // scrolled into view. It also bypasses the enabled state, which this test therefore does
        // not prove.
        QVERIFY(QMetaObject::invokeMethod(named("scheduleEditButton"), "clicked"));
        QVERIFY(m_schedule->editing());
        QVERIFY(QMetaObject::invokeMethod(named("addPeriodButton"), "clicked"));
        QCOMPARE(m_schedule->periods(QStringLiteral("default"), QString()).size(), 1);

        QQuickItem *row = named("periodRow0");
        QVERIFY(row);
        auto *startHour = row->findChild<QQuickItem *>(QStringLiteral("startHour"));
        QVERIFY(startHour);
        // A SpinBox emits valueModified only for the user's own changes, so it is sent by hand
        // after the value is set.
        startHour->setProperty("value", 7);
        QVERIFY(QMetaObject::invokeMethod(startHour, "valueModified"));
        const QVariantMap period = m_schedule->periods(QStringLiteral("default"), QString()).first().toMap();
        // Times are minutes since midnight: 7 * 60 = 420 for the edited start, and 18 * 60 = 1080
        // for the end that a new period comes with.
        QCOMPARE(period.value(QStringLiteral("start")).toInt(), 7 * 60);
        QCOMPARE(period.value(QStringLiteral("end")).toInt(), 18 * 60);

        QVERIFY(QMetaObject::invokeMethod(named("saveScheduleButton"), "clicked"));
        QVERIFY(!m_schedule->editing());
        // The checks above read the plan being edited; this one reads the stored plan after
        // saving, where the edited start has to appear.
        const QJsonObject saved = m_schedule->plan().value(QLatin1String("periods")).toArray().first().toObject();
        QCOMPARE(saved.value(QLatin1String("start")).toInt(), 7 * 60);

        // Closing the drawer drops an edit in progress.
        QVERIFY(QMetaObject::invokeMethod(named("scheduleEditButton"), "clicked"));
        QVERIFY(m_schedule->editing());
        QVERIFY(QMetaObject::invokeMethod(panel, "close"));
        QTRY_VERIFY(!m_schedule->editing());
    }

    // At the farm window's minimum size every control of the tools drawer, a shift row's
    // "删除" included, lies inside the drawer.
    void drawerControlsFitAtMinimumWidth()
    {
        m_window->resize(m_window->minimumSize());
        // minimumSize() was set from the fit of the window, and the expected width of 640 pins it
        // down for the measurements below.
        QTRY_COMPARE(m_window->width(), 640);
        QObject *panel = named<QObject>("localPanel");
        QVERIFY(QMetaObject::invokeMethod(panel, "open"));
        QTRY_VERIFY(panel->property("opened").toBool());
        QVERIFY(QMetaObject::invokeMethod(named("scheduleEditButton"), "clicked"));
        QVERIFY(QMetaObject::invokeMethod(named("addPeriodButton"), "clicked"));
        QQuickItem *row = named("periodRow0");
        QVERIFY(row);
        auto *remove = row->findChild<QQuickItem *>(QStringLiteral("removePeriodButton"));
        QVERIFY(remove);
        // A new row has no size until the layout has run, and measuring before that would let each
        // control pass at width 0.
        QTRY_VERIFY(remove->width() > 0 && row->width() > 0);

        QQuickItem *drawerContent = named("localPanelContent");
        QVERIFY(drawerContent);
        // The drawer's own margin stays clear as well.
        const qreal drawerRight = drawerContent->mapToScene(QPointF(drawerContent->width(), 0)).x();
        QVERIFY(drawerRight <= m_window->width());
        QStringList outside;
        // A std::function, because the walk has to call itself by name. It descends through plain
        // items too, as controls may lie inside layouts.
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            for (QQuickItem *child : item->childItems()) {
                // Skips the whole subtree: what a hidden item contains takes no place on the
                // screen.
                if (!child->isVisible())
                    continue;
                // The class is tested by name because QQuickControl is a private Qt class with no
                // public header.
                if (child->width() > 0 && child->inherits("QQuickControl")) {
                    const qreal right = child->mapToScene(QPointF(child->width(), 0)).x();
                    // Half a pixel is allowed for fractional layout positions: with the edge at
                    // 630, a control ending at 630.4 passes and one ending at 630.6 is reported.
                    // The offenders are collected, so one run names them all.
                    if (right > drawerRight + 0.5)
                        outside << QStringLiteral("%1 '%2' ends at %3")
                                       .arg(QString::fromLatin1(child->metaObject()->className()),
                                            child->property("text").toString())
                                       .arg(right);
                }
                walk(child);
            }
        };
        walk(drawerContent);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QStringLiteral("; ")) + " past "
                                                + QString::number(drawerRight)));
        // Removing may destroy the row, so row and remove must not be used after this line.
        QVERIFY(QMetaObject::invokeMethod(remove, "clicked"));
        QCOMPARE(m_schedule->periods(QStringLiteral("default"), QString()).size(), 0);
    }

    // The selected tab carries the highlight green, the others the pale button colour; the
    // picture is kept with the test artifacts.
    void selectedTabsReadAsSelected()
    {
        QObject *panel = named<QObject>("localPanel");
        QVERIFY(QMetaObject::invokeMethod(panel, "open"));
        QTRY_VERIFY(panel->property("opened").toBool());
        QVERIFY(QMetaObject::invokeMethod(named("scheduleEditButton"), "clicked"));
        // A tab other than the first is selected, so the colour check cannot pass merely because
        // the first tab is always highlighted.
        named<QObject>("scheduleTabs")->setProperty("currentIndex", 1);

        const QImage shot = m_window->grabWindow();
        QVERIFY(!shot.isNull());
        // The picture is saved before any colour is compared, so it is there when a comparison
        // fails.
        QDir().mkpath(QStringLiteral(TAMSEL_ARTIFACT_DIR));
        shot.save(QStringLiteral(TAMSEL_ARTIFACT_DIR "/tools-drawer-tabs.png"));

        // The grabbed image is in device pixels while item positions are in logical ones. At a
        // ratio of 2, the point (6, 20) is read from pixel (12, 40).
        const qreal ratio = shot.devicePixelRatio();
        // A point inside a tab's background, clear of its centred text.
        const auto tabColour = [&](const char *bar, int index) {
            QQuickItem *tab = nullptr;
            QMetaObject::invokeMethod(named(bar), "itemAt", Q_RETURN_ARG(QQuickItem *, tab), Q_ARG(int, index));
            // A missing tab gives a text that matches neither colour, so the comparison fails with
            // a readable reason instead of following a null pointer.
            if (!tab)
                return QStringLiteral("no tab");
            const QPointF p = tab->mapToScene(QPointF(6, tab->height() / 2));
            return shot.pixelColor((p * ratio).toPoint()).name();
        };
        // Each entry is the bar, its selected index and how many tabs to check. The drawer's own
        // bar was not touched, so it is still on tab 0; its clipboard tab at index 2 is not
        // sampled.
        for (const auto &[bar, selected, count] : {std::tuple("localTabs", 0, 2), std::tuple("scheduleTabs", 1, 3)}) {
            for (int i = 0; i < count; ++i)
                QCOMPARE(tabColour(bar, i), QString(i == selected ? "#5c7850" : "#edf1e4"));
        }
    }

    void scheduleWeekdayOverride()
    {
        // The drawer is never opened in this test: the signals and properties work on its controls
        // while they are hidden.
        QVERIFY(QMetaObject::invokeMethod(named("scheduleEditButton"), "clicked"));
        named<QObject>("scheduleTabs")->setProperty("currentIndex", 1);
        // The box counts from 0 with Sunday first and the store from 1, so index 2 becomes weekday
        // 3.
        named<QObject>("scheduleWeekdayBox")->setProperty("currentIndex", 2);
        QQuickItem *line = named("scheduleOverrideLine");
        QCOMPARE(line->property("text").toString(), QStringLiteral("当前沿用安排；修改后会单独保存。"));

        QVERIFY(QMetaObject::invokeMethod(named("addPeriodButton"), "clicked"));
        // Tuesday is weekday 3 (1 = Sunday).
        QVERIFY(m_schedule->hasOverride(QStringLiteral("weekly"), QStringLiteral("3")));
        // Monday is checked too, to show that the edit made an override for the chosen day only.
        QVERIFY(!m_schedule->hasOverride(QStringLiteral("weekly"), QStringLiteral("2")));
        QCOMPARE(line->property("text").toString(), QStringLiteral("此项已单独设置，优先于默认安排。"));
    }

    void roomPanelSavesItsChoices()
    {
        QObject *panel = named<QObject>("roomPanel");
        QVERIFY(QMetaObject::invokeMethod(panel, "open"));
        QTRY_VERIFY(panel->property("opened").toBool());
        QQuickItem *phase = named("roomPhaseBox");
        // The phase can be picked only in the fixed mode, index 2, so its box stays hidden until
        // that mode is chosen.
        QVERIFY(!phase->isVisible());
        named("roomModeBox")->setProperty("currentIndex", 2);
        QVERIFY(phase->isVisible());
        // Picks made in the boxes reach the store only through the save button: phase index 1 is
        // saved as "dusk" and motion index 1 as "light".
        phase->setProperty("currentIndex", 1);
        named("roomMotionBox")->setProperty("currentIndex", 1);
        QVERIFY(QMetaObject::invokeMethod(named("roomSaveButton"), "clicked"));
        const QVariantMap settings = m_room->settings();
        QCOMPARE(settings.value(QStringLiteral("mode")).toString(), QStringLiteral("fixed"));
        QCOMPARE(settings.value(QStringLiteral("phase")).toString(), QStringLiteral("dusk"));
        QCOMPARE(settings.value(QStringLiteral("motion")).toString(), QStringLiteral("light"));
        QTRY_VERIFY(!panel->property("visible").toBool());

        // Opened again, the boxes show what is saved, not what was last picked.
        named("roomModeBox")->setProperty("currentIndex", 0);
        QVERIFY(QMetaObject::invokeMethod(panel, "open"));
        QTRY_VERIFY(panel->property("opened").toBool());
        QCOMPARE(named("roomModeBox")->property("currentIndex").toInt(), 2);
    }

    // The footer and the account panel over a real social client and the local fake service.
    void accountPanelSignsInAndOut()
    {
#ifndef TAMSEL_TEST_SERVICES
        QSKIP("needs the local test services");
#else
        TestSupport::SocialFake fake;
        QVERIFY(fake.start());
        // The account is registered in lower case, while the test later types it with capitals.
        // The sign-in has to work all the same.
        fake.control("/control/account", { { "email", "pet@example.com" }, { "name", "小塔" } });
        // The client keeps its files in a directory of its own under the test root, and its
        // credentials in memory, so the desktop's keyring is not touched.
        m_social = std::make_unique<PetSocial::SocialClient>(m_root->path() + "/social", m_farm->profileID(),
                                                             m_farm->petInstanceID(), fake.url(), nullptr,
                                                             std::make_shared<TestSupport::MemoryCredentialStore>());
        // Stored credentials are restored asynchronously. Waiting for that gives the footer a
        // settled guest state when the client is published.
        QTRY_VERIFY(!m_social->restoringCredentials());
        // Replaces the null published in init(). The bindings evaluate again and the account
        // button is created, hence the wait for it below.
        m_engine->rootContext()->setContextProperty(QStringLiteral("socialSession"), m_social.get());

        auto *identity = named("footerIdentity");
        QVERIFY(identity);
        QCOMPARE(identity->property("text").toString(), QStringLiteral("游客 · 农场进度保存在本机"));
        QTRY_VERIFY(named("accountButton"));
        QCOMPARE(named("accountButton")->property("text").toString(), QStringLiteral("登录"));
        click(named("accountButton"));
        auto *panel = m_window->findChild<QObject *>(QStringLiteral("accountPanel"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->property("opened").toBool());
        QCOMPARE(panel->property("title").toString(), QStringLiteral("账号"));
        QVERIFY(!named("codeField")->isVisible());
        QVERIFY(!named("inviteField")->isVisible());

        named("emailField")->setProperty("text", QStringLiteral("Pet@Example.com"));
        QCOMPARE(named("accountStatus")->property("text").toString(), QStringLiteral("输入邮箱获取验证码"));
        click(named("requestCodeButton"));
        QTRY_VERIFY(named("codeField")->isVisible());
        // The code is fetched from the fake service's mailbox, once the visible code field shows
        // that the request went through.
        const QString code = fake.control("/control/mailbox", { { "email", "pet@example.com" } }).value("code").toString();
        named("codeField")->setProperty("text", code);
        click(named("verifyButton"));
        // Signing in takes requests over HTTP to the fake service, so this wait and the next one
        // get 15 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(identity->property("text").toString(), QStringLiteral("小塔 · 农场进度保存在本机"), 15000);
        // The first synchronisation follows the sign-in and shows the connected line.
        QTRY_COMPARE_WITH_TIMEOUT(named("accountStatus")->property("text").toString(),
                                  QStringLiteral("已连接 · 消息保留30天"), 15000);
        QCOMPARE(named("accountButton")->property("text").toString(), QStringLiteral("账号"));
        QCOMPARE(named("profileName")->property("text").toString(), QStringLiteral("小塔"));
        QCOMPARE(named("profileFriendCode")->property("text").toString(),
                 "好友码 " + m_social->profile().value("friendCode").toString());
        QVERIFY(!named("emailField")->isVisible());

        click(named("logoutButton"));
        // Signed out once the credential store holds it.
        QTRY_COMPARE(identity->property("text").toString(), QStringLiteral("游客 · 农场进度保存在本机"));
        QCOMPARE(named("accountStatus")->property("text").toString(), QStringLiteral("已退出本机，联网后同步撤销此设备会话"));
        // The local sign-out shows first and the request to the service follows, so it is waited
        // for. Exactly one is expected.
        QTRY_COMPARE(fake.requestsTo("/v1/logout").size(), 1);

        // Hiding the farm window takes the panel with it.
        QVERIFY(QMetaObject::invokeMethod(m_window, "hideFarm"));
        QTRY_VERIFY(!panel->property("visible").toBool());
        // Takes the client away from the QML while it is still alive. It is destroyed only in
        // cleanup(), after the engine.
        m_engine->rootContext()->setContextProperty(QStringLiteral("socialSession"), QVariant::fromValue<QObject *>(nullptr));
        QTRY_VERIFY(!named<QObject>("accountButton"));
#endif
    }

    void reminderBar()
    {
        QQuickItem *bar = named("reminderBar");
        QVERIFY(!bar->isVisible());
        // 45 * 60 * 1000 = 2,700,000 ms, or 45 minutes, after which the water reminder is due.
        // Moving the clock does nothing by itself: the reminders notice it when tick() is called.
        m_clock.advance(45 * 60 * 1000);
        m_tools->reminders()->tick();
        QCOMPARE(m_tools->reminders()->pendingKind(), QStringLiteral("water"));
        QVERIFY(bar->isVisible());
        QCOMPARE(named("reminderText")->property("text").toString(), QStringLiteral("喝点水，照顾好自己。"));

        // Completing the reminder clears the pending kind, and the bar's visibility follows it
        // without a wait.
        click(named("reminderCompleteButton"));
        QCOMPARE(m_tools->reminders()->pendingKind(), QString());
        QVERIFY(!bar->isVisible());
    }

    void shortcutsPanelAddsAndGroups()
    {
        openPopup("shortcutsPanel", [this] { click(named("shortcutsButton")); });
        QVERIFY(pinnedButtons().isEmpty());
        QVERIFY(!named("pinnedShortcuts")->isVisible());

        // A website: pinned by default, so it joins the row under the farm.
        openPopup("shortcutEditor", [this] { click(named("addShortcutButton")); });
        named("shortcutName")->setProperty("text", QStringLiteral("  文档 "));
        // The blanks and capitals are deliberate: the saved target has to be trimmed, with scheme
        // and host in lower case. The name is trimmed as well.
        named("shortcutWebsite")->setProperty("text", QStringLiteral(" HTTPS://Example.COM/docs "));
        click(named("saveShortcutButton"));
        QTRY_VERIFY(!named<QObject>("shortcutEditor")->property("visible").toBool());
        QCOMPARE(m_shortcuts->items().size(), 1);
        QCOMPARE(m_shortcuts->items().first().toMap().value("target").toString(), QStringLiteral("https://example.com/docs"));
        QTRY_COMPARE(pinnedButtons().size(), 1);
        QCOMPARE(pinnedButtons().first()->property("text").toString(), QStringLiteral("文档"));

        // A folder, picked through the chooser.
        QVERIFY(QDir().mkpath(m_root->filePath("Projects")));
        // Set before the choose button is clicked, since the chooser answers with whatever this
        // holds at that time.
        m_choice = m_root->filePath("Projects");
        openPopup("shortcutEditor", [this] { click(named("addShortcutButton")); });
        // Index 2 is the folder kind, which takes its target from the chooser instead of the
        // website field.
        chooseKind(2);
        named("shortcutName")->setProperty("text", QStringLiteral("项目"));
        // Left unpinned, so the store grows to two items while the row under the farm stays at one
        // button.
        named<QObject>("shortcutPinned")->setProperty("checked", false);
        click(named("chooseTargetButton"));
        QTRY_COMPARE(named("shortcutTarget")->property("text").toString(), m_choice);
        click(named("saveShortcutButton"));
        QTRY_COMPARE(m_shortcuts->items().size(), 2);
        QCOMPARE(m_shortcuts->items().at(1).toMap().value("kind").toString(), QStringLiteral("folder"));
        QCOMPARE(m_shortcuts->items().at(1).toMap().value("target").toString(), m_choice);
        QCOMPARE(pinnedButtons().size(), 1);

        // A group.
        openPopup("shortcutGroups", [this] { click(named("groupsButton")); });
        click(named("newGroupButton"));
        named("groupName")->setProperty("text", QStringLiteral("工作"));
        click(named("saveGroupButton"));
        QTRY_COMPARE(m_shortcuts->groups().size(), 1);
        QCOMPARE(m_shortcuts->groups().first().toMap().value("name").toString(), QStringLiteral("工作"));
        // The colour tells the outcome apart: this green is the one for a message of success.
        QCOMPARE(named<QObject>("shortcutMessage")->property("color").value<QColor>(), QColor("#64764c"));
    }

    void kindChangeDropsTheSelection()
    {
        QVERIFY(QDir().mkpath(m_root->filePath("Projects")));
        m_choice = m_root->filePath("Projects");
        openPopup("shortcutsPanel", [this] { click(named("shortcutsButton")); });
        openPopup("shortcutEditor", [this] { click(named("addShortcutButton")); });
        chooseKind(2);
        click(named("chooseTargetButton"));
        // A picked target is pending in the store until it is saved or dropped. The folder belongs
        // to kind 2, so changing to kind 3 has to drop it at once and put the placeholder text
        // back.
        QTRY_VERIFY(m_shortcuts->selectionPending());
        chooseKind(3);
        QVERIFY(!m_shortcuts->selectionPending());
        QCOMPARE(named("shortcutTarget")->property("text").toString(), QStringLiteral("尚未选择"));
    }

    void pinnedRowPicksAgainThenOpens()
    {
        // A restored application: pinned, unbound.
        QVariantMap state = m_shortcuts->state();
        state.insert("items", QVariantList{QVariantMap{{"id", "00000001-0000-4000-8000-000000000000"},
                                                       {"name", "编辑器"}, {"kind", "application"},
                                                       {"pinned", true}, {"group", ""}, {"color", "green"},
                                                       {"target", ""}, {"binding", QVariantMap()}}});
        QVERIFY(m_shortcuts->commit(state));
        QTRY_COMPARE(pinnedButtons().size(), 1);
        QCOMPARE(pinnedButtons().first()->property("text").toString(), QStringLiteral("重新选择 · 编辑器"));

        // The file has to exist before it can be chosen. The path that write() returns becomes the
        // chooser's answer.
        m_choice = m_root->write("apps/editor.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
        // A click on an unbound item leads to the editor instead of the opener. The shortcuts
        // panel has to come up with it, and m_opened stays empty.
        openPopup("shortcutEditor", [this] { click(pinnedButtons().first()); });
        QVERIFY(named<QObject>("shortcutsPanel")->property("visible").toBool());
        QCOMPARE(named("shortcutName")->property("text").toString(), QStringLiteral("编辑器"));
        // The kind is locked when an existing item is bound again; only its target is open to
        // choice.
        QVERIFY(!named("shortcutKind")->isEnabled());
        QVERIFY(m_opened.isEmpty());
        click(named("chooseTargetButton"));
        click(named("saveShortcutButton"));
        QTRY_COMPARE(pinnedButtons().first()->property("text").toString(), QStringLiteral("编辑器"));
        QVERIFY(!m_shortcuts->items().first().toMap().value("needsSelection").toBool());

        // The panel is closed and waited for, so that the next click lands on the pinned row
        // itself.
        QMetaObject::invokeMethod(named<QObject>("shortcutsPanel"), "close");
        QTRY_VERIFY(!named<QObject>("shortcutsPanel")->property("visible").toBool());
        click(pinnedButtons().first());
        // The same button now opens its target: exactly one request, carrying the chosen path as a
        // file URL along with the item's kind.
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().first, QUrl::fromLocalFile(m_choice));
        QCOMPARE(m_opened.first().second, QStringLiteral("application"));
        QCOMPARE(m_shortcuts->message(), QStringLiteral("已请求系统打开所选项目。"));
    }

    void hidingTheFarmPutsShortcutsAway()
    {
        QVERIFY(QDir().mkpath(m_root->filePath("Projects")));
        m_choice = m_root->filePath("Projects");
        openPopup("shortcutsPanel", [this] { click(named("shortcutsButton")); });
        openPopup("shortcutEditor", [this] { click(named("addShortcutButton")); });
        chooseKind(2);
        click(named("chooseTargetButton"));
        QTRY_VERIFY(m_shortcuts->selectionPending());
        QVERIFY(QMetaObject::invokeMethod(m_window, "hideFarm"));
        // The pending selection is dropped before hideFarm returns, while the two popups are
        // waited for because they may still be playing their exit transitions.
        QVERIFY(!m_shortcuts->selectionPending());
        QTRY_VERIFY(!named<QObject>("shortcutsPanel")->property("visible").toBool());
        QTRY_VERIFY(!named<QObject>("shortcutEditor")->property("visible").toBool());
    }

    void shortcutControlsWithoutAStore()
    {
        // The store is taken away after the load, so bindings that already hold it have to fall
        // back: no pinned buttons, an empty list and a disabled add button. Opening the panel and
        // hiding the farm must work with null as well, and cleanup() fails the test if either logs
        // a warning.
        m_engine->rootContext()->setContextProperty(QStringLiteral("shortcutStore"), QVariant::fromValue<QObject *>(nullptr));
        QVERIFY(pinnedButtons().isEmpty());
        openPopup("shortcutsPanel", [this] { click(named("shortcutsButton")); });
        QVERIFY(!named("addShortcutButton")->isEnabled());
        QCOMPARE(named<QObject>("shortcutList")->property("count").toInt(), 0);
        QVERIFY(QMetaObject::invokeMethod(m_window, "hideFarm"));
        QTRY_VERIFY(!named<QObject>("shortcutsPanel")->property("visible").toBool());
    }
};

// Unlike the appless variant, this creates the application object that windows and QML need. The
// .moc include has to follow because the Q_OBJECT classes are declared in this source file.
QTEST_MAIN(FarmWindowQml)
#include "tst_farm_window_qml.moc"
