/*
 * Drives SoftwareUpdateController with a recording driver in place of the real one and checks its
 * status text, its cycle counter and the exact calls the driver received. Commands go from the
 * test through the controller to the driver; reports come back through the callbacks that the
 * factory captured in a DriverWorld. The later tests put an install outcome on disk or in the
 * start word and check that it is told once, and that a release left behind by a failed switch
 * points "current" back to itself. Time is a fake clock where waiting matters, and table rows
 * spell out most scenarios as lists of steps.
 */
#include "FakeClock.h"
#include "InstallOutcome.h"
#include "SoftwareUpdateController.h"
#include "TempRoot.h"
#include "UpdatableInstallation.h"
#include "UpdateEndpoint.h"

#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

#include <cstdio>
#include <unistd.h>

using namespace TamselSoftware;

namespace {

// These texts repeat what the controller shows and are compared in full, so a change of wording
// there has to be made here too.
const QString kReady = QStringLiteral("可手动检查软件更新。");
const QString kUnsupported = QStringLiteral("当前安装暂不支持自动更新。");
const QString kNotSafe = QStringLiteral("请结束当前互动后再检查软件更新。");
const QString kInvalidated = QStringLiteral("授权或当前互动状态已变化，可重新检查软件更新。");
const QString kInstallRefused = QStringLiteral("当前状态不允许安装，请重新检查更新。");
const QString kCancelled = QStringLiteral("已取消软件更新，当前版本继续运行。");

// What the fake driver reports and what it was asked; outlives the driver.
struct DriverWorld {
    // The three flags are set by the test and read by the driver at every query. Nothing the
    // controller does changes them: after a cancel, busy stays true until a step clears it.
    bool busy = false;
    bool canInstall = false;
    bool canShowWindow = false;
    // Kept in the order of arrival, so a comparison also proves the order, for example that cancel
    // comes before the driver is destroyed.
    QStringList calls;
    // This and the two fields below are what the controller handed to the factory. The test calls
    // them as a real driver would, even after the driver itself is gone.
    std::function<bool()> stillCurrent;
    std::function<void(QString)> status;
    SoftwareDriverOptions options;
};

class RecordingDriver final : public SoftwareDriver {
public:
    explicit RecordingDriver(DriverWorld &world) : m_world(world) {}
    // Makes the end of the driver's life visible in the same list as its calls.
    ~RecordingDriver() override { m_world.calls << QStringLiteral("destroyed"); }
    bool busy() override { return m_world.busy; }
    void check(const QUrl &feed) override { m_world.calls << QStringLiteral("check ") + feed.toString(); }
    void cancel() override { m_world.calls << QStringLiteral("cancel"); }
    bool canInstall() override { return m_world.canInstall; }
    void install() override { m_world.calls << QStringLiteral("install"); }
    bool canShowWindow() override { return m_world.canShowWindow; }
    void showWindow() override { m_world.calls << QStringLiteral("showWindow"); }

private:
    DriverWorld &m_world;
};

// The returned factory holds the world by reference, so the world has to be declared before the
// controller that uses it. Each construction overwrites the captured callbacks and options, while
// the list of calls keeps growing.
SoftwareDriverFactory recordingFactory(DriverWorld &world)
{
    return [&world](std::function<bool()> current, std::function<void(QString)> status, SoftwareDriverOptions options) {
        world.stillCurrent = std::move(current);
        world.status = std::move(status);
        world.options = std::move(options);
        return std::make_unique<RecordingDriver>(world);
    };
}

SoftwareDriverOptions someOptions()
{
    SoftwareDriverOptions options;
    options.signingPublicKey = QByteArray(32, 'k');
    options.stateDirectory = QStringLiteral("/tmp/x/software-update");
    options.clientBuild = 17;
    options.relaunchAllowed = [] { return true; }; // replaced by the controller
    return options;
}

// The new release's, 0.2.2-18, over this state directory.
SoftwareDriverOptions newReleaseOptions(const QString &stateDirectory)
{
    // Build 18 is the release the records in these tests are about, so this controller acts as the
    // newly installed one.
    SoftwareDriverOptions options = someOptions();
    options.stateDirectory = stateDirectory;
    options.clientBuild = 18;
    return options;
}

// An outcome about 0.2.2-18 as the installer would write it; the tests differ only in the outcome
// word.
QByteArray record(const QString &outcome)
{
    return InstallOutcome { QStringLiteral("0.2.2-18"), outcome, QStringLiteral("detail") }.toJson();
}

} // namespace

class SoftwareUpdateControllerTest : public QObject {
    Q_OBJECT

private slots:
    // Each row runs a sequence of steps against a recording driver. Steps: check, watch, cancel,
    // install, show, shutdown, invalidate, "safe=0|1|throw", "busy=0|1", "canInstall=0|1",
    // "canShow=0|1", "report:<text>" (the driver reports a status text).
    void sequences_data()
    {
        QTest::addColumn<QStringList>("steps");
        // The counter rises by one for each check that starts a cycle and by one for each
        // invalidation. A check followed by a cancel ends at 2.
        QTest::addColumn<int>("counter");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("calls");
        // busy, canInstall, canShowUpdateWindow, available, current
        QTest::addColumn<QList<bool>>("properties");

        const QString check = QStringLiteral("check ") + updateFeed(serviceOrigin()).toString();
        using L = QStringList;
        using P = QList<bool>;
        // Before any check the state already counts as current, with the counter at 0.
        QTest::newRow("fresh") << L {} << 0 << kReady << L {} << P { false, false, false, true, true };
        QTest::newRow("check") << L { "check" } << 1 << kReady << L { check } << P { false, false, false, true, true };
        // A refused check changes the text but starts no cycle: the counter stays at 0 and the
        // driver is not called.
        QTest::newRow("check while unsafe") << L { "safe=0", "check" } << 0 << kNotSafe << L {}
                                            << P { false, false, false, true, false };
        // A predicate that throws counts as a plain no; the exception must not leave the
        // controller.
        QTest::newRow("check with a throwing predicate") << L { "safe=throw", "check" } << 0 << kNotSafe << L {}
                                                         << P { false, false, false, true, false };
        // While the driver is busy a check is dropped without a word, so the running cycle keeps
        // its status line.
        QTest::newRow("check while busy") << L { "busy=1", "check" } << 0 << kReady << L {}
                                          << P { true, false, false, true, true };
        QTest::newRow("second check while busy") << L { "check", "busy=1", "check" } << 1 << kReady << L { check }
                                                 << P { true, false, false, true, true };
        QTest::newRow("driver reports") << L { "check", "report:正在检查" } << 1 << "正在检查" << L { check }
                                        << P { false, false, false, true, true };
        // The check makes the counter 1. The watch then finds a busy driver and a predicate that
        // says no, which invalidates the cycle, makes the counter 2 and cancels the driver. busy
        // remains true because the fake driver does not change its own flag.
        QTest::newRow("watch tears an unsafe cycle down")
            << L { "check", "busy=1", "safe=0", "watch" } << 2 << kInvalidated << L { check, "cancel" }
            << P { true, false, false, true, false };
        QTest::newRow("watch with a throwing predicate")
            << L { "check", "busy=1", "safe=throw", "watch" } << 2 << kInvalidated << L { check, "cancel" }
            << P { true, false, false, true, false };
        // The driver is not busy, so there is nothing to tear down. The text and counter stay,
        // though current() is already false through the predicate.
        QTest::newRow("watch while no cycle runs") << L { "check", "safe=0", "watch" } << 1 << kReady << L { check }
                                                   << P { false, false, false, true, false };
        QTest::newRow("watch of a safe cycle") << L { "check", "busy=1", "watch" } << 1 << kReady << L { check }
                                               << P { true, false, false, true, true };
        // The invalidate step has already cancelled the driver. The watch must notice that the
        // cycle is stale and not cancel a second time.
        QTest::newRow("watch of a stale cycle") << L { "check", "busy=1", "invalidate", "watch" } << 2 << kInvalidated
                                                << L { check, "cancel" } << P { true, false, false, true, false };
        // With an idle driver, cancel does nothing at all: no new count, no text, no call.
        QTest::newRow("cancel with no cycle") << L { "check", "cancel" } << 1 << kReady << L { check }
                                              << P { false, false, false, true, true };
        // The driver reports its own end after the cancel. That report belongs to an ended cycle
        // and must not replace the text about the cancellation.
        QTest::newRow("cancel keeps its text over the driver's")
            << L { "check", "busy=1", "cancel", "report:软件更新检查已结束。" } << 2 << kCancelled
            << L { check, "cancel" } << P { true, false, false, true, false };
        // Counts 1 for the check, 2 for the cancel and 3 for the second check. Being current
        // again, the new cycle lets the driver's reports through.
        QTest::newRow("next check takes reports again")
            << L { "check", "busy=1", "cancel", "busy=0", "check", "report:正在检查" } << 3 << "正在检查"
            << L { check, "cancel", check } << P { false, false, false, true, true };
        // The driver has nothing ready to install, so the request is refused and the whole cycle
        // ends with it: counter 2, driver cancelled, and a new check is needed.
        QTest::newRow("install refused") << L { "check", "install" } << 2 << kInstallRefused << L { check, "cancel" }
                                         << P { false, false, false, true, false };
        // The driver would be ready, but the cycle is stale. The refusal invalidates once more,
        // which gives a count of 3 and a second cancel.
        QTest::newRow("install refused after a cycle ended") << L { "check", "invalidate", "canInstall=1", "install" }
                                                             << 3 << kInstallRefused << L { check, "cancel", "cancel" }
                                                             << P { false, false, false, true, false };
        // A granted install passes straight to the driver and leaves the cycle current.
        QTest::newRow("install ready") << L { "check", "canInstall=1", "install" } << 1 << kReady
                                       << L { check, "install" } << P { false, true, false, true, true };
        // The driver says yes to both questions, yet both properties are false: they are computed
        // at the time of reading and need a current cycle as well.
        QTest::newRow("install and window need a current cycle")
            << L { "check", "canInstall=1", "canShow=1", "safe=0" } << 1 << kReady << L { check }
            << P { false, false, false, true, false };
        QTest::newRow("show window") << L { "check", "canShow=1", "show" } << 1 << kReady
                                     << L { check, "showWindow" } << P { false, false, true, true, true };
        // Unlike an install, a window request for a stale cycle is ignored quietly. There is no
        // further count, cancel or change of text.
        QTest::newRow("show window of a stale cycle") << L { "check", "canShow=1", "invalidate", "show" } << 2
                                                      << kInvalidated << L { check, "cancel" }
                                                      << P { false, false, false, true, false };
        // Shutdown invalidates first and destroys the driver after that, so the cancel still
        // reaches it. busy reads false although the fake's flag is set, because there is no driver
        // left to ask.
        QTest::newRow("shutdown") << L { "check", "busy=1", "shutdown" } << 2 << kInvalidated
                                  << L { check, "cancel", "destroyed" } << P { false, false, false, false, false };
        QTest::newRow("shutdown twice") << L { "check", "shutdown", "shutdown" } << 2 << kInvalidated
                                        << L { check, "cancel", "destroyed" } << P { false, false, false, false, false };
        // The counter of 1 and the single cancel come from the shutdown, which invalidates even
        // when no check was made. The late report comes through a callback the driver's side still
        // holds and has to be dropped too.
        QTest::newRow("everything after shutdown is ignored")
            << L { "shutdown", "check", "cancel", "install", "show", "watch", "report:x" } << 1 << kInvalidated
            << L { "cancel", "destroyed" } << P { false, false, false, false, false };
    }

    void sequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, counter);
        QFETCH(QString, status);
        QFETCH(QStringList, calls);
        QFETCH(QList<bool>, properties);

        DriverWorld world;
        // The predicate below reads this variable by reference at every call, so a "safe=" step
        // takes effect at the next question the controller asks.
        QString safe = QStringLiteral("1");
        SoftwareUpdateController controller(serviceOrigin(), someOptions(), [&] {
            if (safe == QLatin1String("throw"))
                throw std::runtime_error("predicate failed");
            return safe == QLatin1String("1");
        }, nullptr, recordingFactory(world));
        // Both callbacks must have been handed over while the controller was being constructed,
        // since the steps use them directly.
        QVERIFY(world.stillCurrent && world.status);

        for (const QString &step : steps) {
            // The part after "=", for example "0" for "safe=0", and empty for a step without a
            // value. A "report:" step cuts off its own seven-character prefix instead.
            const QString value = step.section(QLatin1Char('='), 1);
            if (step == QLatin1String("check"))
                controller.check();
            else if (step == QLatin1String("watch"))
                controller.observeState();
            else if (step == QLatin1String("cancel"))
                controller.cancel();
            else if (step == QLatin1String("install"))
                controller.install();
            else if (step == QLatin1String("show"))
                controller.showUpdateWindow();
            else if (step == QLatin1String("shutdown"))
                controller.shutdown();
            else if (step == QLatin1String("invalidate"))
                controller.invalidate();
            else if (step.startsWith(QLatin1String("safe=")))
                safe = value;
            else if (step.startsWith(QLatin1String("busy=")))
                world.busy = value == QLatin1String("1");
            else if (step.startsWith(QLatin1String("canInstall=")))
                world.canInstall = value == QLatin1String("1");
            else if (step.startsWith(QLatin1String("canShow=")))
                world.canShowWindow = value == QLatin1String("1");
            else if (step.startsWith(QLatin1String("report:")))
                world.status(step.mid(7));
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }

        QCOMPARE(controller.cycleCounter(), quint64(counter));
        QCOMPARE(controller.status(), status);
        // The interface reads through the property system, so the text is compared once through
        // the method and once through the property.
        QCOMPARE(controller.property("status").toString(), status);
        QCOMPARE(world.calls, calls);
        QCOMPARE(controller.property("busy").toBool(), properties[0] && controller.available());
        QCOMPARE(controller.property("canInstall").toBool(), properties[1]);
        QCOMPARE(controller.property("canShowUpdateWindow").toBool(), properties[2]);
        QCOMPARE(controller.property("available").toBool(), properties[3]);
        QCOMPARE(controller.current(), properties[4]);
        // The driver's two predicates are the controller's current().
        QCOMPARE(world.stillCurrent(), properties[4]);
        // someOptions() supplies a function that returns true. The rows that expect false here
        // show that the controller put its own check in its place.
        QCOMPARE(world.options.relaunchAllowed(), properties[4]);
    }

    void optionsReachTheFactory()
    {
        DriverWorld world;
        SoftwareUpdateController controller(serviceOrigin(), someOptions(), [] { return true; }, nullptr,
                                            recordingFactory(world));
        QCOMPARE(world.options.signingPublicKey, QByteArray(32, 'k'));
        QCOMPARE(world.options.stateDirectory, QStringLiteral("/tmp/x/software-update"));
        QCOMPARE(world.options.clientBuild, 17);
        // The feed address is derived from the service origin and is not an option of its own.
        QCOMPARE(controller.feed(), updateFeed(serviceOrigin()));
    }

    void constructionFailures()
    {
        DriverWorld world;
        const auto safe = [] { return true; };
        // This case checks the message as well as the type, because a missing predicate throws the
        // same type.
        try {
            SoftwareUpdateController c(QUrl(QStringLiteral("https://elsewhere.invalid")), someOptions(), safe,
                                       nullptr, recordingFactory(world));
            QFAIL("an origin other than the service was taken");
        } catch (const std::invalid_argument &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid software update authority"));
        }
        // A controller without a predicate could not know when an update may run, so an empty one
        // is refused at construction.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 SoftwareUpdateController(serviceOrigin(), someOptions(), {}, nullptr,
                                                          recordingFactory(world)));
        // An empty std::function throws std::bad_function_call when it is called, which is how a
        // missing factory shows itself.
        QVERIFY_THROWS_EXCEPTION(std::bad_function_call,
                                 SoftwareUpdateController(serviceOrigin(), someOptions(), safe, nullptr, {}));
        QVERIFY(world.calls.isEmpty()); // no driver was made by a failed construction
    }

    // A factory without a driver gives a permanently unavailable controller.
    void withoutDriver()
    {
        SoftwareUpdateController controller(serviceOrigin(), someOptions(), [] { return true; }, nullptr,
                                            [](auto, auto, auto) { return std::unique_ptr<SoftwareDriver>(); });
        QVERIFY(!controller.available());
        QCOMPARE(controller.status(), kUnsupported);
        // None of these requests may count a cycle, change the text or dereference the missing
        // driver.
        controller.check();
        controller.install();
        controller.cancel();
        controller.observeState();
        QCOMPARE(controller.cycleCounter(), quint64(0));
        QCOMPARE(controller.status(), kUnsupported);
        QVERIFY(!controller.busy());
    }

    // The installer's last outcome is the first status after it, once; a build that cannot update
    // itself leaves it for one that can.
    void installOutcomeShownOnce()
    {
        TestSupport::TempRoot state;
        // The local variable is the path of the file that was written; in this function it hides
        // the helper of the same name.
        const QString record = state.write(QLatin1String(InstallOutcome::FileName),
                                           InstallOutcome { QStringLiteral("0.2.2-18"), QStringLiteral("rolled-back"),
                                                            QStringLiteral("the new release did not start") }
                                               .toJson());
        SoftwareDriverOptions options = someOptions();
        options.stateDirectory = state.path();
        const auto none = [](auto, auto, auto) { return std::unique_ptr<SoftwareDriver>(); };
        // Without a driver the build cannot update itself. It must show its own text and leave the
        // file for a later start that can.
        QCOMPARE(SoftwareUpdateController(serviceOrigin(), options, [] { return true; }, nullptr, none).status(),
                 kUnsupported);
        QVERIFY(QFileInfo::exists(record));

        DriverWorld world;
        // The first controller with a driver tells the outcome and removes the record. The next
        // one, built from the same options, finds nothing and starts with the plain text.
        QCOMPARE(SoftwareUpdateController(serviceOrigin(), options, [] { return true; }, nullptr,
                                          recordingFactory(world))
                     .status(),
                 QStringLiteral("塔森 0.2.2 未能启动，已回到之前的版本。"));
        QCOMPARE(SoftwareUpdateController(serviceOrigin(), options, [] { return true; }, nullptr,
                                          recordingFactory(world))
                     .status(),
                 kReady);
    }

    // The new release runs before the installer records its install: the watch looks again, each
    // step driven here, until the record is there or the wait is over, and never after it has told
    // it. Steps: look, check, "wait=<ms>", "busy=0|1", "record=<outcome>" (of 0.2.2-18).
    void installOutcomeLookedForAgain_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("recordLeft");
        const QString installed = QStringLiteral("已更新到塔森 0.2.2。");
        using L = QStringList;
        // The record appears 10.5 seconds after the start. The first look finds nothing, and that
        // must not end the search.
        QTest::newRow("recorded after the trial") << L { "look", "wait=10500", "record=installed", "look" }
                                                  << installed << false;
        // The wait includes its last millisecond: at 60000 a look still counts, while the row with
        // 60001 comes too late.
        QTest::newRow("recorded just before the wait ends")
            << L { "wait=60000", "record=installed", "look" } << installed << false;
        // The second record stays on disk because the looking stopped once the first was told.
        QTest::newRow("told once, then no more looks")
            << L { "record=installed", "look", "record=installed", "wait=500", "look" } << installed << true;
        // The look at 60001 ends the search, so a record written afterwards is left for the next
        // start.
        QTest::newRow("recorded once the wait is over")
            << L { "wait=60001", "look", "record=installed", "look" } << kReady << true;
        // A look during a running check must neither overwrite its status line nor use up the
        // record, as the news would be lost unseen.
        QTest::newRow("a running cycle keeps its line")
            << L { "check", "busy=1", "record=installed", "look" } << kReady << true;
        // The first look is held back by the running cycle. With busy cleared, the later look
        // finds the same record, tells it and removes it.
        QTest::newRow("told once the cycle has ended")
            << L { "check", "busy=1", "record=installed", "look", "busy=0", "wait=500", "look" } << installed << false;
        // A rollback of 0.2.2-18 concerns the release started in its place. This controller is
        // 0.2.2-18 itself, so it leaves the record alone however often it looks.
        QTest::newRow("news for the release that runs instead")
            << L { "record=rolled-back", "look", "wait=500", "look" } << kReady << true;
    }

    void installOutcomeLookedForAgain()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, status);
        QFETCH(bool, recordLeft);
        TestSupport::TempRoot state;
        TestSupport::FakeClock clock;
        DriverWorld world;
        // Built before any record exists, so the look made at construction finds nothing and the
        // outcome has to be found by a later one.
        SoftwareUpdateController controller(serviceOrigin(), newReleaseOptions(state.path()), [] { return true; },
                                            nullptr, recordingFactory(world), clock.millis());
        QCOMPARE(controller.status(), kReady);
        const QString file = state.filePath(QLatin1String(InstallOutcome::FileName));
        for (const QString &step : steps) {
            const QString value = step.section(QLatin1Char('='), 1);
            // The look is called directly. The loop runs no event loop of its own, so the real 500
            // ms timer does not add looks between the steps.
            if (step == QLatin1String("look"))
                controller.lookForInstallOutcome();
            else if (step == QLatin1String("check"))
                controller.check();
            else if (step.startsWith(QLatin1String("wait=")))
                clock.advance(value.toLongLong());
            else if (step.startsWith(QLatin1String("busy=")))
                world.busy = value == QLatin1String("1");
            else if (step.startsWith(QLatin1String("record=")))
                state.write(QLatin1String(InstallOutcome::FileName), record(value));
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        QCOMPARE(controller.status(), status);
        // Whether the file is still there shows if the outcome was used up or left for another
        // run.
        QCOMPARE(QFileInfo::exists(file), recordLeft);
    }

    // Two runs looking at once (the second instance of a release): only one tells it; the next
    // start hears nothing.
    void installOutcomeToldByOneRun()
    {
        TestSupport::TempRoot state;
        TestSupport::FakeClock clock;
        const SoftwareDriverOptions options = newReleaseOptions(state.path());
        DriverWorld first;
        DriverWorld second;
        // Both controllers exist before the record does, so neither can have told it at its start.
        SoftwareUpdateController one(serviceOrigin(), options, [] { return true; }, nullptr, recordingFactory(first),
                                     clock.millis());
        SoftwareUpdateController two(serviceOrigin(), options, [] { return true; }, nullptr, recordingFactory(second),
                                     clock.millis());
        state.write(QLatin1String(InstallOutcome::FileName), record(QStringLiteral("installed")));
        clock.advance(500);
        // The second one looks first and takes the record. The first then finds nothing, and its
        // status must stay as it was, without an error.
        two.lookForInstallOutcome();
        one.lookForInstallOutcome();
        QCOMPARE(two.status(), QStringLiteral("已更新到塔森 0.2.2。"));
        QCOMPARE(one.status(), kReady);
        DriverWorld third;
        // A controller started afterwards must not tell the outcome again, since the record went
        // with the first telling.
        QCOMPARE(SoftwareUpdateController(serviceOrigin(), options, [] { return true; }, nullptr,
                                          recordingFactory(third), clock.millis())
                     .status(),
                 kReady);
    }

    // R with 0.2.1-17 running by its own path and "current" left on 0.2.2-18, which was not
    // installed. The running release tries to point "current" back at start and, failing that,
    // says what happened and what to do, and tries once more at quit. It knows from the record, or
    // from the installer's word as it was started ("@R" stands for R) when no record could be
    // written. A directory where the switch makes its link makes the switch fail until it goes, as
    // a full disk does until space is freed. A release installed meanwhile (switched in as
    // scripts/install.sh does) stays.
    void strandedRelease_data()
    {
        QTest::addColumn<QString>("outcome");     // recorded for 0.2.2-18; empty for none
        QTest::addColumn<QByteArray>("word");     // the installer's word; empty for none
        QTest::addColumn<QString>("current");     // what R/current names at start
        QTest::addColumn<QString>("blocked");     // "", "start" or "start+quit"
        QTest::addColumn<bool>("installMeanwhile"); // 0.2.3-19 switched in before quitting
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("currentAfterStart");
        QTest::addColumn<QString>("currentAfterQuit");
        QTest::addColumn<bool>("recordLeft");
        // Built with an empty detail, while the recorded outcome carries one. The comparison holds
        // only if the text shown to the user leaves the detail out.
        const QString stranded = InstallOutcome { QStringLiteral("0.2.2-18"), QStringLiteral("failed"), {} }
                                     .strandedText(QStringLiteral("0.2.1-17"));
        const QString back = QStringLiteral("塔森 0.2.2 未能安装，已回到之前的版本。");
        const QString older = QStringLiteral("0.2.1-17");
        const QString newer = QStringLiteral("0.2.2-18");
        const QString newest = QStringLiteral("0.2.3-19");
        const QByteArray none;
        // What the installer puts into the environment of the release it starts. "@R" is replaced
        // in the test, when the temporary root is known.
        const QByteArray failed = R"({"detail":"no inode","outcome":"failed","release":"0.2.2-18","root":"@R"})";
        // Both attempts fail, so "current" still names 0.2.2-18. The record stays, and the next
        // start can try again.
        QTest::newRow("the switch back fails, again at quit")
            << "failed" << none << newer << "start+quit" << false << stranded << false << newer << newer << true;
        // The attempt at start fails and the one at quit succeeds. With "current" back on 0.2.1-17
        // the record has done its work and is removed.
        QTest::newRow("the switch back fails, space is freed before quitting")
            << "failed" << none << newer << "start" << false << stranded << false << newer << older << false;
        // The switch back has to come before the factory is asked, because a driver is made only
        // for the release "current" names. That is why this row ends up available.
        QTest::newRow("the switch back works at start")
            << "failed" << none << newer << "" << false << back << true << older << older << false;
        // At quit "current" names neither the failed release nor the running one. It must be left
        // on 0.2.3-19, and the old record is dropped.
        QTest::newRow("a newer release installed before quitting")
            << "failed" << none << newer << "start" << true << stranded << false << newer << newest << false;
        // With no record on disk, the word alone has to be enough for the text and for the second
        // attempt at quit.
        QTest::newRow("told, no record: space is freed before quitting")
            << "" << failed << newer << "start" << false << stranded << false << newer << older << false;
        // The same as the first row, but nothing is left on disk at the end, as there was no
        // record and none may be invented.
        QTest::newRow("told, no record: still full at quit")
            << "" << failed << newer << "start+quit" << false << stranded << false << newer << newer << false;
        QTest::newRow("told, no record: a newer release installed before quitting")
            << "" << failed << newer << "start" << true << stranded << false << newer << newest << false;
        QTest::newRow("told, no record: the switch back works at start")
            << "" << failed << newer << "" << false << back << true << older << older << false;
        // The word is about this start; a record beside it is one the installer could not replace.
        QTest::newRow("told, beside an older record")
            << "installed" << failed << newer << "start" << false << stranded << false << newer << older << false;
        // "current" is already right, so nothing is switched. The word still provides the text
        // that a missing record cannot.
        QTest::newRow("told it was switched back, no record")
            << "" << QByteArray(R"({"detail":"","outcome":"rolled-back","release":"0.2.2-18","root":"@R"})") << older
            << "" << false << QStringLiteral("塔森 0.2.2 未能启动，已回到之前的版本。") << true << older << older << false;
        // Not stranded: the user started an earlier release by its path.
        QTest::newRow("installed, the earlier release started by its path")
            << "installed" << none << newer << "" << false << kUnsupported << false << newer << newer << true;
        // Nobody reported a failure, so a "current" that names another release is taken as
        // intended and is not touched.
        QTest::newRow("no outcome, the earlier release started by its path")
            << "" << none << newer << "" << false << kUnsupported << false << newer << newer << false;
        // The word names another root and must have no effect here. Replacing in a copy keeps the
        // original word intact for the other rows.
        QTest::newRow("a word about another installation")
            << "" << QByteArray(failed).replace("@R", "/elsewhere/R") << newer << "" << false << kUnsupported << false
            << newer << newer << false;
        // The word claims that the running release itself failed, which cannot explain why it was
        // started in place of another, so it is ignored.
        QTest::newRow("a word that this release failed")
            << "" << QByteArray(failed).replace("0.2.2-18", "0.2.1-17") << newer << "" << false << kUnsupported
            << false << newer << newer << false;
        // There is nothing to repair, but the rollback is still told, and its record is removed
        // after the telling.
        QTest::newRow("rolled back, current already on the running release")
            << "rolled-back" << none << older << "" << false << QStringLiteral("塔森 0.2.2 未能启动，已回到之前的版本。")
            << true << older << older << false;
    }

    void strandedRelease()
    {
        QFETCH(QString, outcome);
        QFETCH(QByteArray, word);
        QFETCH(QString, current);
        QFETCH(QString, blocked);
        QFETCH(bool, installMeanwhile);
        QFETCH(QString, status);
        QFETCH(bool, available);
        QFETCH(QString, currentAfterStart);
        QFETCH(QString, currentAfterQuit);
        QFETCH(bool, recordLeft);
        TestSupport::TempRoot root;
        root.write(QStringLiteral("R/releases/0.2.1-17/Resources/software-install.json"),
                   "{\"build\":17,\"version\":\"0.2.1\"}");
        root.write(QStringLiteral("R/releases/0.2.2-18/Resources/software-install.json"),
                   "{\"build\":18,\"version\":\"0.2.2\"}");
        // The link is relative, as in an installed tree, so R can be found and resolved wherever
        // the temporary root lies.
        QVERIFY(QFile::link(QStringLiteral("releases/") + current, root.filePath(QStringLiteral("R/current"))));
        if (!outcome.isEmpty())
            root.write(QStringLiteral("state/") + QLatin1String(InstallOutcome::FileName), record(outcome));
        // The installer's word carries the path as the file system spells it, hence encodeName.
        word.replace("@R", QFile::encodeName(root.filePath(QStringLiteral("R"))));
        // Where this process makes its new link to "current".
        const QString blocker = QStringLiteral("R/current.new.") + QString::number(QCoreApplication::applicationPid());
        // The name must match the one the switch uses for its temporary link, process id included,
        // or nothing is blocked. The file inside keeps the directory from being empty, so it
        // cannot be removed or replaced in a single call.
        if (!blocked.isEmpty())
            root.write(blocker + QStringLiteral("/blocker"), "x");
        const QString running = root.filePath(QStringLiteral("R/releases/0.2.1-17"));
        // Cuts the absolute target down to its last part, for example ".../R/releases/0.2.1-17" to
        // "0.2.1-17".
        const auto currentRelease = [&] {
            return QFile::symLinkTarget(root.filePath(QStringLiteral("R/current"))).section(QLatin1Char('/'), -1);
        };

        SoftwareDriverOptions options = someOptions();
        options.stateDirectory = root.filePath(QStringLiteral("state"));
        DriverWorld world;
        // As the real factory: a driver only for the release "current" names.
        const SoftwareDriverFactory factory = [&](auto, auto, auto) {
            // The installation is looked up at the moment the controller calls the factory and not
            // before, so a switch back made during construction already counts.
            return UpdatableInstallation::find(running, 17) ? std::make_unique<RecordingDriver>(world)
                                                            : std::unique_ptr<RecordingDriver>();
        };
        {
            // The running path and the word are passed in explicitly; the test process is neither
            // installed below R nor started by the installer.
            SoftwareUpdateController controller(serviceOrigin(), options, [] { return true; }, nullptr, factory, {},
                                                running, word);
            QCOMPARE(controller.status(), status);
            QCOMPARE(controller.available(), available);
            QCOMPARE(currentRelease(), currentAfterStart);
            // Unblocks the switch between start and quit, as if space had been freed while the
            // application was running.
            if (blocked == QLatin1String("start"))
                QVERIFY(QDir(root.filePath(blocker)).removeRecursively());
            if (installMeanwhile) {
                root.write(QStringLiteral("R/releases/0.2.3-19/Resources/software-install.json"),
                           "{\"build\":19,\"version\":\"0.2.3\"}");
                QCOMPARE(::symlink("releases/0.2.3-19", QFile::encodeName(root.filePath("R/current.new")).constData()), 0);
                // rename() replaces the link itself in one step, so "current" exists at every
                // moment. QFile::rename would refuse because the target is already there.
                QCOMPARE(::rename(QFile::encodeName(root.filePath("R/current.new")).constData(),
                                  QFile::encodeName(root.filePath("R/current")).constData()),
                         0);
            }
            // The attempt at quit is made here. The checks follow after the scope, so they see
            // what the destructor leaves as well.
            controller.shutdown();
        }
        QCOMPARE(currentRelease(), currentAfterQuit);
        QCOMPARE(QFileInfo::exists(root.filePath(QStringLiteral("state/")) + QLatin1String(InstallOutcome::FileName)),
                 recordLeft);
        // Once the way was free, the switch must not leave its temporary link behind. In the
        // blocked row the test's own directory is still there, so it is left out.
        if (blocked != QLatin1String("start+quit"))
            QVERIFY(!QFileInfo::exists(root.filePath(blocker)));
    }

    // The destructor of a controller never shut down invalidates once; after shutdown, never again.
    void destruction()
    {
        DriverWorld world;
        {
            SoftwareUpdateController controller(serviceOrigin(), someOptions(), [] { return true; }, nullptr,
                                                recordingFactory(world));
            controller.check();
        }
        // A single cancel, before the driver goes. The destructor ends the cycle just as an
        // explicit shutdown would, though the driver is not busy.
        QCOMPARE(world.calls, QStringList({ QStringLiteral("check ") + updateFeed(serviceOrigin()).toString(),
                                            "cancel", "destroyed" }));
    }

    // The 500 ms watch runs by itself and refreshes the interface each time.
    void timerWatches()
    {
        DriverWorld world;
        bool safe = true;
        SoftwareUpdateController controller(serviceOrigin(), someOptions(), [&] { return safe; }, nullptr,
                                            recordingFactory(world));
        QSignalSpy changed(&controller, &SoftwareUpdateController::changed);
        controller.check();
        // busy is set after the check, because a check with a busy driver would be dropped and no
        // cycle would start.
        world.busy = true;
        safe = false;
        // The waiting macro runs the event loop, which is what lets the controller's timer fire.
        // The limit is far above 500 ms for slow machines; the macro returns as soon as the
        // condition holds.
        QTRY_VERIFY_WITH_TIMEOUT(world.calls.contains(QStringLiteral("cancel")), 20000);
        QCOMPARE(controller.status(), kInvalidated);
        // Counted after the cycle was torn down, so a later increase can come only from the watch
        // that goes on running.
        const int before = changed.count();
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() > before, 20000); // still refreshing afterwards
    }
};

QTEST_GUILESS_MAIN(SoftwareUpdateControllerTest)
#include "tst_software_update_controller.moc"
