/*
 * Checks the guard that stands between the update engine and the update window. In a Rig, check()
 * opens a cycle, the scripted engine advances by run() or step() and calls the guard, and the
 * guard forwards what it lets through to a recording base driver. The test plays the user by
 * answering through that recorder, and the answer travels back through the guard to the engine.
 * Cases then compare the recorded calls, the status lines, and the engine's cycle count, last
 * error and misuse count. Some cases call the guard directly and play the engine's part
 * themselves.
 */
#include "FakeScheduler.h"
#include "RecordingUserDriver.h"
#include "ScriptedUpdater.h"
#include "TamselGuardedUserDriver.h"
#include "TamselQtUpdaterDelegate.h"
#include "UpdateEndpoint.h"
#include "UpdateItems.h"

#include <QtTest>

using namespace TamselSoftware;
using TestSupport::RecordingUserDriver;
using TestSupport::ScriptedUpdater;

// Qt Test stores data columns as QVariant, so both enums must be known to the meta-type system
// before addColumn and QFETCH can use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TamselSoftware::UpdateChoice)
Q_DECLARE_METATYPE(TamselSoftware::UpdateStage)

namespace {

// Tells the user that authorization is being verified and that the install must be confirmed again
// afterwards. The rig's own installDeferred hook reports this line.
const QString kDeferred = QStringLiteral("正在验证授权，完成后请再次确认安装更新。");
// Says that the update check has ended; expected when a cycle ends without an error.
const QString kFinished = QStringLiteral("软件更新检查已结束。");
// Says that the check did not complete and the current installation is kept; expected when a cycle
// ends with an error. This line and the one above are compared literally with what the delegate
// reports.
const QString kFailed = QStringLiteral("更新检查未完成，当前安装仍保留。");

// The delegate, the guard over a recording base driver, and the scripted engine, joined the way
// the update driver joins them; predicates and time belong to the test.
struct Rig {
    // Declaration order matters: the scheduler is built on the clock, and the guard on the base
    // driver and the scheduler. Destruction runs the other way, so the engine goes first.
    TestSupport::FakeClock clock;
    TestSupport::FakeScheduler scheduler { clock };
    bool current = true;
    bool ready = true;
    QStringList statuses;
    std::shared_ptr<TamselQtUpdaterDelegate> delegate = std::make_shared<TamselQtUpdaterDelegate>();
    std::shared_ptr<RecordingUserDriver> base = std::make_shared<RecordingUserDriver>();
    std::shared_ptr<TamselGuardedUserDriver> guard = TamselGuardedUserDriver::create(base, scheduler.function());
    std::unique_ptr<ScriptedUpdater> engine;

    Rig()
    {
        // The hooks capture this, so a Rig has to stay where it was constructed. A test changes
        // the flags at any moment and the next query sees the new value.
        delegate->current = [this] { return current; };
        delegate->installReady = [this] { return ready; };
        delegate->report = [this](const QString &text) { statuses << text; };
        TamselQtUpdaterDelegate *d = delegate.get();
        // The guard asks through the delegate on each call, so both judge by the same predicate;
        // one that is not set counts as no. The raw pointer holds because the rig keeps the
        // delegate for its whole life.
        guard->current = [d] { return d->current && d->current(); };
        guard->installReady = [d] { return d->installReady && d->installReady(); };
        guard->installDeferred = [d] {
            if (d->report)
                d->report(kDeferred);
        };
        guard->allowedItem = [d](const ItemPtr &item) { return d->allowedItem(item); };
        // The engine is made last, when every hook of the guard and the delegate is in place.
        engine = std::make_unique<ScriptedUpdater>(guard, delegate);
        engine->script.item = TestSupport::allowedUpdateItem();
        UpdateError error;
        engine->start(error);
    }

    void check()
    {
        // The feed and the permission are set before the engine starts, because it asks the
        // delegate for them during the check.
        delegate->feed = updateFeed(serviceOrigin());
        delegate->permit = true;
        guard->beginCycle();
        // Forgets the calls of earlier cycles, so a second check() in a case can be compared from
        // its beginning.
        base->calls.clear();
        engine->checkForUpdates();
    }

    void cancel()
    {
        // This is the driver's cancellation, not the one a prompt offers. Permission and feed go
        // first because invalidating the cycle answers a waiting prompt at once, and the engine
        // reacts to that within the call.
        delegate->permit = false;
        delegate->feed = QUrl();
        guard->invalidateCycle();
    }

    // Runs the engine to the update-found prompt and accepts it, then to the ready-to-install prompt.
    void toReadyToInstall()
    {
        check();
        engine->run();
        // A QVERIFY that fails here leaves this helper but not the calling case, which then goes
        // on and fails at its own checks.
        QVERIFY(base->choose(UpdateChoice::Install));
        engine->run();
    }
};

} // namespace

class GuardedUserDriverTest : public QObject {
    Q_OBJECT

private slots:
    void happyPath()
    {
        Rig rig;
        rig.check();
        rig.engine->run();
        // The engine waits at the prompt, and no download call appears until the choice is made.
        QCOMPARE(rig.base->calls, QStringList({ "userInitiatedCheck", "updateFound" }));
        QCOMPARE(rig.base->item->build, 18);
        QVERIFY(rig.base->choose(UpdateChoice::Install));
        rig.engine->run();
        QCOMPARE(rig.base->calls, QStringList({ "userInitiatedCheck", "updateFound", "downloadInitiated",
                                                "expectedLength", "data", "extracting", "extractionProgress",
                                                "readyToInstall" }));
        QVERIFY(rig.base->choose(UpdateChoice::Install));
        rig.engine->run();
        QCOMPARE(rig.base->calls.last(), QStringLiteral("installing"));
        QVERIFY(rig.engine->handedOff());
        QVERIFY(rig.engine->sessionInProgress());
        QCOMPARE(rig.engine->finishedCycles(), 0); // the application quits instead
        // The request does not use the item's address as listed, but the one authorizedArchive()
        // makes of it and the feed.
        QCOMPARE(rig.engine->downloadRequest().url(),
                 authorizedArchive(updateFeed(serviceOrigin()), TestSupport::allowedUpdateItem()->fileURL));
        QCOMPARE(rig.engine->log.first(), QStringLiteral("mayPerformUpdateCheck yes"));
        QCOMPARE(rig.engine->feedUrl(), QString::fromUtf8(updateFeed(serviceOrigin()).toEncoded()));
        // A status line comes with the end of a cycle, and this one is handed to the installer
        // without ending.
        QVERIFY(rig.statuses.isEmpty());
        QCOMPARE(rig.engine->misuse(), 0);
    }

    // How cycles end. Steps: run (the engine to its next wait), choose:<n>, ack, cancel (the
    // prompt's own cancellation), invalidate (the driver's cancel), current=0, ready=0.
    void endings_data()
    {
        // The script column picks a fault for the engine or the item; empty means a good update.
        // In choose:<n> the number is the UpdateChoice value: 0 ends, 1 installs and 2 dismisses.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("error");            // the cycle ended with an error
        QTest::addColumn<QString>("lastCall");      // the base driver's last call
        QTest::addColumn<QStringList>("statuses");
        using L = QStringList;
        // Finding nothing is a normal end, so no error is recorded although the engine reports it
        // through an error object.
        QTest::newRow("not found") << "none" << L { "run", "ack" } << false << "notFound" << L { kFinished };
        QTest::newRow("feed unreadable") << "feed-error" << L { "run", "ack" } << true << "updaterError" << L { kFailed };
        QTest::newRow("information-only item") << "information-only" << L { "run", "ack" } << true << "updaterError"
                                               << L { kFailed };
        QTest::newRow("unsigned feed") << "unsigned" << L { "run", "ack" } << true << "updaterError" << L { kFailed };
        QTest::newRow("background check") << "background" << L { "run", "ack" } << true << "updaterError"
                                          << L { kFailed };
        // Dismissing and ending both close the prompt, but this one counts as a normal finish and
        // the next row as an error.
        QTest::newRow("dismissed") << "" << L { "run", "choose:2" } << false << "updateFound" << L { kFinished };
        QTest::newRow("ended at the prompt") << "" << L { "run", "choose:0" } << true << "updateFound" << L { kFailed };
        // A single step stops the engine inside the check, while the cancellation it handed out is
        // still usable; run would carry on to the prompt.
        QTest::newRow("check cancelled") << "" << L { "step", "cancel" } << true << "userInitiatedCheck"
                                         << L { kFailed };
        QTest::newRow("download cancelled") << "" << L { "run", "choose:1", "step", "cancel" } << true
                                            << "downloadInitiated" << L { kFailed };
        QTest::newRow("download failed") << "download-error" << L { "run", "choose:1", "run", "ack" } << true
                                         << "updaterError" << L { kFailed };
        // The user accepts while the cycle is current and it goes stale before the engine moves
        // on. The download is then refused, and the window hears nothing after the prompt, so
        // updateFound stays the last call.
        QTest::newRow("stale before the download") << "" << L { "run", "choose:1", "current=0", "run" } << true
                                                   << "updateFound" << L { kFailed };
        // Unlike a choice made by the user, invalidation also takes the window down, hence the
        // final dismiss.
        QTest::newRow("invalidated at the prompt") << "" << L { "run", "invalidate" } << true << "dismiss"
                                                   << L { kFailed };
        QTest::newRow("invalidated during the check") << "" << L { "step", "invalidate" } << true << "dismiss"
                                                      << L { kFailed };
        // At the last prompt only an install is passed on; anything else ends the cycle.
        QTest::newRow("dismissed when ready") << "" << L { "run", "choose:1", "run", "choose:2" } << true
                                              << "readyToInstall" << L { kFailed };
        QTest::newRow("ended when ready") << "" << L { "run", "choose:1", "run", "choose:0" } << true
                                          << "readyToInstall" << L { kFailed };
    }

    void endings()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, steps);
        QFETCH(bool, error);
        QFETCH(QString, lastCall);
        QFETCH(QStringList, statuses);
        Rig rig;
        // The item is made anew for each row because some rows alter it. Resetting it stands for a
        // feed without an update.
        auto item = TestSupport::allowedUpdateItem();
        if (script == QLatin1String("none"))
            item.reset();
        else if (script == QLatin1String("information-only"))
            item->informationOnly = true;
        else if (script == QLatin1String("unsigned"))
            item->signingValidationStatus = SigningFailed;
        else if (script == QLatin1String("feed-error"))
            rig.engine->script.feedError = UpdateError { QStringLiteral("feed"), 9, QStringLiteral("bad feed") };
        else if (script == QLatin1String("download-error"))
            rig.engine->script.downloadError = UpdateError { QStringLiteral("net"), 9, QStringLiteral("reset") };
        else if (script == QLatin1String("background"))
            rig.engine->script.kind = UpdateCheck::Background;
        // Has to precede check(), as the engine takes the outcome of the cycle from its script.
        rig.engine->script.item = item;

        rig.check();
        for (const QString &s : steps) {
            if (s == QLatin1String("run"))
                rig.engine->run();
            else if (s == QLatin1String("step"))
                QVERIFY(rig.engine->step());
            else if (s.startsWith(QLatin1String("choose:")))
                QVERIFY(rig.base->choose(UpdateChoice(s.mid(7).toInt())));
            else if (s == QLatin1String("ack"))
                QVERIFY(rig.base->acknowledge());
            else if (s == QLatin1String("cancel"))
                QVERIFY(rig.base->cancel());
            else if (s == QLatin1String("invalidate"))
                rig.cancel();
            else if (s == QLatin1String("current=0"))
                rig.current = false;
        }
        // Exactly one end is expected whichever way the row took; a second would mean that a
        // prompt and its cancellation had both been answered.
        QCOMPARE(rig.engine->finishedCycles(), 1);
        QCOMPARE(rig.engine->lastCycleError().has_value(), error);
        QVERIFY(!rig.engine->sessionInProgress());
        QVERIFY(!rig.engine->step()); // nothing left to run
        QCOMPARE(rig.base->calls.last(), lastCall);
        QCOMPARE(rig.statuses, statuses);
        QCOMPARE(rig.base->count(QStringLiteral("installing")), 0);
        QCOMPARE(rig.engine->misuse(), 0);
        if (script == QLatin1String("information-only") || script == QLatin1String("unsigned")) {
            QCOMPARE(rig.base->count(QStringLiteral("updateFound")), 0); // never offered
            // The scripted errors use the domains "feed" and "net", so this one shows that the
            // refusal came from the update code and not from the script.
            QCOMPARE(rig.base->error.domain, QStringLiteral("TamselQtUpdate"));
        }
    }

    // A stale download goes to the URL that cannot load.
    void staleDownloadIsDenied()
    {
        Rig rig;
        rig.check();
        rig.engine->run();
        QVERIFY(rig.base->choose(UpdateChoice::Install));
        // The choice itself was valid. The state is looked at again when the download request is
        // made, which happens in the run below.
        rig.current = false;
        rig.engine->run();
        QCOMPARE(rig.engine->downloadRequest().url().toString(), QStringLiteral("tamsel-update-denied:///invalid"));
    }

    // After a cycle made stale at the prompt, the window's late click does nothing, and the next
    // check offers the same build again: ending a cycle skips nothing.
    void outdatedWrapperAndReoffer()
    {
        Rig rig;
        rig.check();
        rig.engine->run();
        // The reply is copied first, as the window would still hold it after the cycle is gone.
        const ChoiceReply lateClick = rig.base->reply;
        rig.cancel();
        QCOMPARE(rig.engine->finishedCycles(), 1);
        // The engine already got its answer when the cycle was invalidated. Passing this click on
        // would answer it twice and raise the misuse count.
        lateClick(UpdateChoice::Install);
        QCOMPARE(rig.engine->misuse(), 0);
        QVERIFY(!rig.engine->step());

        rig.check();
        rig.engine->run();
        QCOMPARE(rig.base->calls, QStringList({ "userInitiatedCheck", "updateFound" }));
        QCOMPARE(rig.base->item->build, 18);
    }

    // The guard answers each callback once, however often its wrapper is called.
    void nothingAnsweredTwice()
    {
        Rig rig;
        rig.check();
        QVERIFY(rig.engine->step());
        const UpdateAction cancel = rig.base->cancellation;
        cancel();
        // The cycle count below stays at 1, so the second call is swallowed by the guard.
        cancel();
        QCOMPARE(rig.engine->finishedCycles(), 1);

        rig.check();
        rig.engine->run();
        const ChoiceReply reply = rig.base->reply;
        // The first answer counts: the dismissal ends the second cycle, and the later install
        // starts no download.
        reply(UpdateChoice::Dismiss);
        reply(UpdateChoice::Install);
        QCOMPARE(rig.engine->finishedCycles(), 2);
        QCOMPARE(rig.engine->misuse(), 0);
    }

    // A closed guard answers prompts itself and passes nothing on but what must always be shown.
    void closedGuard()
    {
        Rig rig; // never begun
        int cancelled = 0, acknowledged = 0, retried = 0;
        std::optional<UpdateChoice> answer;
        // With no cycle open, the guard calls each cancellation, acknowledgement or reply itself
        // before the method returns. An engine left without an answer would wait for good.
        rig.guard->showUserInitiatedUpdateCheck([&] { ++cancelled; });
        rig.guard->showDownloadInitiated([&] { ++cancelled; });
        rig.guard->showUpdateNotFound({}, [&] { ++acknowledged; });
        rig.guard->showUpdaterError({}, [&] { ++acknowledged; });
        rig.guard->showUpdateFound(TestSupport::allowedUpdateItem(), {}, [&](UpdateChoice c) { answer = c; });
        rig.guard->showDownloadDidReceiveExpectedContentLength(1);
        rig.guard->showDownloadDidReceiveDataOfLength(1);
        rig.guard->showDownloadDidStartExtractingUpdate();
        rig.guard->showExtractionReceivedProgress(0.5);
        rig.guard->showUpdateReleaseNotes("notes");
        rig.guard->showUpdateReleaseNotesFailedToDownload({});
        rig.guard->showUpdateInFocus();
        // One cancellation belongs to the check and one to the download; the two acknowledgements
        // are for "not found" and for the error.
        QCOMPARE(cancelled, 2);
        QCOMPARE(acknowledged, 2);
        QCOMPARE(answer, std::optional(UpdateChoice::End));
        QVERIFY(rig.base->calls.isEmpty());

        // The permission request is answered by the guard with everything off, and the base driver
        // does not hear of it.
        std::optional<UpdatePermissionResponse> permission;
        rig.guard->showUpdatePermissionRequest([&](UpdatePermissionResponse r) { permission = r; });
        QVERIFY(permission && !permission->automaticUpdateChecks && !permission->automaticUpdateDownloading
                && !permission->sendSystemProfile);
        // These two get through a closed guard, since they tell of an install that is under way or
        // done.
        rig.guard->showUpdateInstalledAndRelaunched(true, [] {});
        rig.guard->showInstallingUpdate(false, [&] { ++retried; });
        QCOMPARE(rig.base->calls, QStringList({ "installedAndRelaunched", "installing" }));
        rig.base->retry(); // closed: the retry does not reach the engine
        QCOMPARE(retried, 0);
    }

    void installingRetry_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("terminated");
        QTest::addColumn<bool>("retried");
        // The retry needs an open guard, a ready application and one that has not terminated yet.
        // Each of the other rows breaks exactly one of these conditions.
        QTest::newRow("open and ready") << true << true << false << true;
        QTest::newRow("not ready") << true << false << false << false;
        QTest::newRow("already terminated") << true << true << true << false;
        QTest::newRow("closed") << false << true << false << false;
    }

    void installingRetry()
    {
        QFETCH(bool, open);
        QFETCH(bool, ready);
        QFETCH(bool, terminated);
        QFETCH(bool, retried);
        Rig rig;
        if (open)
            rig.guard->beginCycle();
        rig.ready = ready;
        int count = 0;
        rig.guard->showInstallingUpdate(terminated, [&] { ++count; });
        // The base driver does get a retry action in all rows; the conditions are tested when it
        // is used, not when it is handed over.
        rig.base->retry();
        QCOMPARE(count, retried ? 1 : 0);
    }

    void updateFoundReply_data()
    {
        QTest::addColumn<UpdateChoice>("choice");
        QTest::addColumn<UpdateStage>("stage");
        QTest::addColumn<bool>("validAtClick");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<int>("answer"); // -1: held back
        QTest::newRow("install") << UpdateChoice::Install << UpdateStage::NotDownloaded << true << true << 1;
        QTest::newRow("dismiss") << UpdateChoice::Dismiss << UpdateStage::NotDownloaded << true << true << 2;
        QTest::newRow("end") << UpdateChoice::End << UpdateStage::NotDownloaded << true << true << 0;
        // Readiness does not matter yet at this stage: the application is not ready, but the
        // install is passed on, because there is a later prompt before anything is replaced.
        QTest::newRow("install downloaded") << UpdateChoice::Install << UpdateStage::Downloaded << true << false << 1;
        QTest::newRow("install while installing, ready") << UpdateChoice::Install << UpdateStage::Installing << true
                                                         << true << 1;
        // Here the choice would install at once, so it is held back until the application is
        // ready.
        QTest::newRow("install while installing, not ready") << UpdateChoice::Install << UpdateStage::Installing
                                                             << true << false << -1;
        // An install already begun cannot be put off, so the dismissal reaches the engine as End,
        // 0 and not 2.
        QTest::newRow("dismiss while installing") << UpdateChoice::Dismiss << UpdateStage::Installing << true << true
                                                  << 0;
        // A stale cycle turns either choice into End, so the engine drops the update instead of
        // going on with it.
        QTest::newRow("install, stale at the click") << UpdateChoice::Install << UpdateStage::NotDownloaded << false
                                                     << true << 0;
        QTest::newRow("dismiss, stale at the click") << UpdateChoice::Dismiss << UpdateStage::NotDownloaded << false
                                                     << true << 0;
    }

    // The update-found reply as the guard maps it, with the framework's side played by the test.
    void updateFoundReply()
    {
        QFETCH(UpdateChoice, choice);
        QFETCH(UpdateStage, stage);
        QFETCH(bool, validAtClick);
        QFETCH(bool, ready);
        QFETCH(int, answer);
        Rig rig;
        // The case bypasses check(), so it sets the feed and opens the guard itself.
        rig.delegate->feed = updateFeed(serviceOrigin());
        rig.guard->beginCycle();
        std::optional<UpdateChoice> got;
        rig.guard->showUpdateFound(TestSupport::allowedUpdateItem(), UpdateState { stage, true }, [&](UpdateChoice c) { got = c; });
        QCOMPARE(rig.base->count(QStringLiteral("updateFound")), 1);
        // The flags change after the prompt is shown, so the result depends on their state at the
        // click.
        rig.current = validAtClick;
        rig.ready = ready;
        QVERIFY(rig.base->choose(choice));
        if (answer >= 0) {
            QCOMPARE(got, std::optional(UpdateChoice(answer)));
            QVERIFY(rig.statuses.isEmpty());
            return;
        }
        // Holding back means three things together: the engine hears nothing, the user gets the
        // status line, and the window is taken down.
        QVERIFY(!got);
        QCOMPARE(rig.statuses, QStringList { kDeferred });
        QCOMPARE(rig.base->calls.last(), QStringLiteral("dismiss"));
        // Asked again once the application is ready.
        rig.scheduler.advance(100);
        // The poll at 100 ms found the application still busy, so no second prompt appeared; the
        // next one, at 200 ms, brings it.
        QCOMPARE(rig.base->count(QStringLiteral("updateFound")), 1);
        rig.ready = true;
        rig.scheduler.advance(100);
        QCOMPARE(rig.base->count(QStringLiteral("updateFound")), 2);
        QVERIFY(rig.base->choose(UpdateChoice::Install));
        // The engine's original reply is still unused and takes the answer from the second prompt.
        QCOMPARE(got, std::optional(UpdateChoice::Install));
    }

    // An item refused before the prompt gets End at once and no window.
    void refusedItemIsNeverShown()
    {
        Rig rig;
        rig.delegate->feed = updateFeed(serviceOrigin());
        rig.guard->beginCycle();
        auto item = TestSupport::allowedUpdateItem();
        // The item is otherwise allowed; pointing its file at the service's own host is enough to
        // have it refused.
        item->fileURL.setHost(serviceOrigin().host());
        std::optional<UpdateChoice> got;
        rig.guard->showUpdateFound(item, {}, [&](UpdateChoice c) { got = c; });
        QCOMPARE(got, std::optional(UpdateChoice::End));
        QCOMPARE(rig.base->count(QStringLiteral("updateFound")), 0);
    }

    // Ready to install while the pet is busy: held back, polled every 100 ms, re-offered once ready.
    void deferredInstall()
    {
        Rig rig;
        rig.ready = false;
        // The first prompt is not affected by the busy application, so the engine downloads and
        // extracts before the guard holds it.
        rig.toReadyToInstall();
        QCOMPARE(rig.base->count(QStringLiteral("readyToInstall")), 0);
        QCOMPARE(rig.statuses, QStringList { kDeferred });
        QCOMPARE(rig.scheduler.pending(), 1);
        // At 99 ms the first poll is still waiting. One more millisecond runs it, and since the
        // application is busy it schedules another, so the count is 1 both times.
        rig.scheduler.advance(99);
        QCOMPARE(rig.scheduler.pending(), 1);
        rig.scheduler.advance(1);
        QCOMPARE(rig.scheduler.pending(), 1); // polled again
        rig.ready = true;
        rig.scheduler.advance(100);
        QCOMPARE(rig.scheduler.pending(), 0);
        QCOMPARE(rig.base->count(QStringLiteral("readyToInstall")), 1);

        // Readiness lost between the prompt and the click: held back again, then installed.
        rig.ready = false;
        // Readiness is asked for again at the click, so the earlier prompt gives no lasting
        // permission.
        QVERIFY(rig.base->choose(UpdateChoice::Install));
        QCOMPARE(rig.statuses, QStringList({ kDeferred, kDeferred }));
        QCOMPARE(rig.base->calls.last(), QStringLiteral("dismiss"));
        rig.ready = true;
        rig.scheduler.advance(100);
        QCOMPARE(rig.base->count(QStringLiteral("readyToInstall")), 2);
        QVERIFY(rig.base->choose(UpdateChoice::Install));
        rig.engine->run();
        QVERIFY(rig.engine->handedOff());
        QCOMPARE(rig.engine->log.last(), QStringLiteral("shouldRelaunchApplication yes"));
    }

    // A held-back install never reappears once the cycle is invalidated, or once the guard is gone.
    void deferredInstallSilenced_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("invalidated") << "invalidate";
        QTest::newRow("stale") << "stale";
        QTest::newRow("guard gone") << "gone";
    }

    void deferredInstallSilenced()
    {
        QFETCH(QString, how);
        Rig rig;
        rig.ready = false;
        // Leaves a ready-to-install reply held by the guard and one poll scheduled, the state that
        // each row then cuts short.
        rig.toReadyToInstall();
        QCOMPARE(rig.scheduler.pending(), 1);
        std::weak_ptr<RecordingUserDriver> base = rig.base;
        if (how == QLatin1String("invalidate")) {
            rig.cancel();
            QCOMPARE(rig.engine->finishedCycles(), 1); // the pending reply was answered End
            QVERIFY(rig.engine->lastCycleError());
        } else if (how == QLatin1String("stale")) {
            // Nothing tells the guard about this; the next poll finds out, answers End and does
            // not schedule again.
            rig.current = false;
        } else {
            // The engine was built with the guard and goes first, so that the reset below can
            // destroy it. The poll is still in the scheduler and must cope with a guard that no
            // longer exists.
            rig.engine.reset();
            rig.guard.reset();
        }
        // The application becomes ready, so readiness cannot be what keeps the prompt away during
        // the 1000 ms, ten times the polling interval.
        rig.ready = true;
        rig.scheduler.advance(1000);
        QCOMPARE(rig.scheduler.pending(), 0);
        QCOMPARE(base.lock()->count(QStringLiteral("readyToInstall")), 0);
        // In the "guard gone" row there is no engine left to ask. In the other two the held reply
        // must have ended the cycle once, without an install.
        if (rig.engine) {
            QCOMPARE(rig.engine->finishedCycles(), 1);
            QVERIFY(!rig.engine->handedOff());
            QCOMPARE(rig.engine->misuse(), 0);
        }
    }

    // The default poll is a Qt timer on the application object.
    void defaultSchedulerUsesQtTimer()
    {
        int ran = 0;
        qtUpdateScheduler()(10, [&] { ++ran; });
        // Still 0 right after the call: the function is not run on the spot but needs the event
        // loop, which QTRY_COMPARE keeps turning until the count is 1.
        QCOMPARE(ran, 0);
        QTRY_COMPARE(ran, 1);
    }
};

// Creates a QCoreApplication, which the timer case needs, and no window system.
QTEST_GUILESS_MAIN(GuardedUserDriverTest)
#include "tst_guarded_user_driver.moc"
