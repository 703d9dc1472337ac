/*
 * Drives SparkleDriver over a scripted engine, from construction to destruction, and once more
 * beneath a SoftwareUpdateController. The driver receives a factory; the factory is given the
 * guard and delegate that the driver made, and returns a ScriptedUpdater loaded with an allowed
 * item. A check starts the engine, run() plays the script up to the found-update prompt, and the
 * recording base driver shows which window calls came through. The predicates read plain bools, so
 * a test makes a running cycle stale by flipping one between two steps.
 */
#include "RecordingUserDriver.h"
#include "ScriptedUpdater.h"
#include "SoftwareUpdateController.h"
#include "SparkleDriver.h"
#include "UpdateEndpoint.h"
#include "UpdateItems.h"

#include <QtTest>

using namespace TamselSoftware;
using TestSupport::RecordingUserDriver;
using TestSupport::ScriptedUpdater;

namespace {

const QString kChecking = QStringLiteral("正在检查已签名的软件更新…");
const QString kStartFailed = QStringLiteral("软件更新配置校验失败，保留当前安装。");

// The driver over the scripted engine; the engine and the objects it was given stay reachable.
struct Rig {
    // Both flags are read through lambdas at call time, so a change in the middle of a test shows
    // in the next query without building a new driver.
    bool current = true;
    bool ready = true;
    QStringList statuses;
    std::shared_ptr<RecordingUserDriver> base = std::make_shared<RecordingUserDriver>();
    // A raw pointer into the unique_ptr that the factory gives away, so its lifetime is up to the
    // receiver. The guard and delegate below are shared and outlive the driver.
    ScriptedUpdater *engine = nullptr;
    std::shared_ptr<UserDriver> guard;
    std::shared_ptr<UpdaterDelegate> delegate;
    // Declared last and therefore destroyed first: the lambdas it holds use the members above,
    // which still exist while it is torn down.
    std::unique_ptr<SparkleDriver> driver;

    // The lambdas capture this, so a Rig has to stay where it was built; a moved one would leave
    // them pointing at the old object.
    Rig()
    {
        driver = std::make_unique<SparkleDriver>(
            [this] { return current; }, [this](const QString &text) { statuses << text; }, [this] { return ready; },
            [this](std::shared_ptr<UserDriver> g, std::shared_ptr<UpdaterDelegate> d) {
                guard = g;
                delegate = d;
                auto updater = std::make_unique<ScriptedUpdater>(g, d);
                updater->script.item = TestSupport::allowedUpdateItem();
                engine = updater.get();
                return updater;
            },
            base);
    }
};

QUrl feed() { return updateFeed(serviceOrigin()); }

} // namespace

class SparkleDriverTest : public QObject {
    Q_OBJECT

private slots:
    void nothingRunsOnItsOwn()
    {
        Rig rig;
        // These reads dereference engine before any check, so they also require the driver to call
        // its factory during construction.
        QVERIFY(!rig.engine->automaticChecks);
        QVERIFY(!rig.engine->automaticDownloads);
        QVERIFY(!rig.engine->systemProfile);
        QVERIFY(!rig.engine->started()); // started by the first check
        QVERIFY(!rig.driver->busy());
        QVERIFY(!rig.driver->canShowWindow());
        QVERIFY(!rig.driver->canInstall());
    }

    void checkRunsOneCycle()
    {
        Rig rig;
        rig.driver->check(feed());
        QVERIFY(rig.engine->started());
        QCOMPARE(rig.statuses, QStringList { kChecking });
        QVERIFY(rig.driver->busy());
        QVERIFY(rig.driver->canShowWindow());
        QVERIFY(!rig.driver->canInstall());
        rig.driver->showWindow();
        QCOMPARE(rig.base->count(QStringLiteral("inFocus")), 1);

        // A second check while the cycle runs changes nothing.
        rig.driver->check(QUrl(QStringLiteral("https://elsewhere.invalid/feed")));
        QCOMPARE(rig.statuses, QStringList { kChecking });
        rig.engine->run();
        // Read after the second check, so the feed of the first one must have survived the other
        // URL.
        QCOMPARE(rig.engine->feedUrl(), QString::fromUtf8(feed().toEncoded()));
        // The whole list is compared in order: dismiss came before showWindow() added inFocus, and
        // the check and the found update reached the base after it.
        QCOMPARE(rig.base->calls, QStringList({ "dismiss", "inFocus", "userInitiatedCheck", "updateFound" }));

        // Stale: no window, and the watch's cancel ends the cycle.
        rig.current = false;
        QVERIFY(!rig.driver->canShowWindow());
        rig.driver->cancel();
        // No event loop runs in between, so the cycle must already be over when cancel() returns.
        QVERIFY(!rig.driver->busy());
        QCOMPARE(rig.engine->finishedCycles(), 1);
        QVERIFY(!rig.driver->canInstall());
    }

    void failedStart()
    {
        Rig rig;
        rig.engine->startError = UpdateError { QStringLiteral("config"), 1, QStringLiteral("unusable") };
        rig.driver->check(feed());
        // Comparing the whole list also rules out that the checking text was reported before the
        // start failed.
        QCOMPARE(rig.statuses, QStringList { kStartFailed });
        QVERIFY(!rig.driver->busy());
        // static_cast checks nothing at run time; it relies on the driver passing its factory a
        // TamselQtUpdaterDelegate.
        auto *delegate = static_cast<TamselQtUpdaterDelegate *>(rig.delegate.get());
        QVERIFY(!delegate->permit);
        QVERIFY(delegate->feed.isEmpty());
        // The next check tries again.
        rig.engine->startError.reset();
        rig.driver->check(feed());
        // starts() includes the failed attempt: one failure and one success make 2.
        QCOMPARE(rig.engine->starts(), 2);
        QCOMPARE(rig.statuses.last(), kChecking);
        QVERIFY(rig.driver->busy());
    }

    // Once the driver is gone, whatever the engine still holds reaches nothing.
    void lateCallbacksAfterDestruction()
    {
        Rig rig;
        rig.driver->check(feed());
        std::shared_ptr<UserDriver> guard = rig.guard;
        std::shared_ptr<UpdaterDelegate> delegate = rig.delegate;
        // The shared pointers keep the guard and delegate alive past this point. The raw engine
        // pointer is not used again.
        rig.driver.reset();
        // Counted after the destruction, so the comparison at the end covers just the late
        // callbacks.
        const int reports = rig.statuses.size();
        delegate->didFinishUpdateCycle(UpdateCheck::UserInitiated, nullptr);
        QVERIFY(!delegate->mayPerformUpdateCheck(UpdateCheck::UserInitiated, nullptr));
        QVERIFY(!delegate->shouldRelaunchApplication());
        std::optional<UpdateChoice> answer;
        guard->showUpdateFound(TestSupport::allowedUpdateItem(), {}, [&](UpdateChoice c) { answer = c; });
        // A guard without a driver still has to answer: had the reply been dropped, the optional
        // would be empty and the comparison would fail. The download below is cancelled through
        // its callback for the same reason.
        QCOMPARE(answer, std::optional(UpdateChoice::End));
        bool cancelled = false;
        guard->showDownloadInitiated([&] { cancelled = true; });
        QVERIFY(cancelled);
        QCOMPARE(rig.statuses.size(), reports);
    }

    // The whole chain: controller, driver, delegate, guard and engine.
    void withTheController()
    {
        // The locals captured by reference are declared before the controller, so they outlive it
        // and the driver it creates.
        bool safe = true;
        std::shared_ptr<RecordingUserDriver> base = std::make_shared<RecordingUserDriver>();
        ScriptedUpdater *engine = nullptr;
        SoftwareUpdateController controller(
            serviceOrigin(), SoftwareDriverOptions {}, [&] { return safe; }, nullptr,
            [&](std::function<bool()> current, std::function<void(QString)> status, SoftwareDriverOptions options) {
                return std::make_unique<SparkleDriver>(
                    std::move(current), std::move(status), std::move(options.relaunchAllowed),
                    [&](std::shared_ptr<UserDriver> g, std::shared_ptr<UpdaterDelegate> d) {
                        auto updater = std::make_unique<ScriptedUpdater>(g, d);
                        updater->script.item = TestSupport::allowedUpdateItem();
                        engine = updater.get();
                        return updater;
                    },
                    base);
            });
        controller.check();
        QCOMPARE(controller.status(), kChecking);
        QVERIFY(controller.busy());
        engine->run();
        QCOMPARE(base->calls.last(), QStringLiteral("updateFound"));

        // Unsafe at the prompt: the cycle ends at once and the controller's text stays.
        safe = false;
        // No event loop runs here, so the controller is told by hand to look at the changed flag.
        controller.observeState();
        QVERIFY(!controller.busy());
        QCOMPARE(engine->finishedCycles(), 1);
        QCOMPARE(controller.status(), QStringLiteral("授权或当前互动状态已变化，可重新检查软件更新。"));

        // The same build is offered again by the next check.
        safe = true;
        controller.check();
        engine->run();
        QCOMPARE(base->count(QStringLiteral("updateFound")), 2);
        QCOMPARE(base->item->build, 18);

        // Cancelled: the engine's end-of-cycle text does not replace the controller's.
        controller.cancel();
        QCOMPARE(controller.status(), QStringLiteral("已取消软件更新，当前版本继续运行。"));
        // One cycle ended by the unsafe state and one by this cancel.
        QCOMPARE(engine->finishedCycles(), 2);
        QCOMPARE(engine->misuse(), 0);
    }
};

QTEST_GUILESS_MAIN(SparkleDriverTest)
#include "tst_sparkle_driver.moc"
