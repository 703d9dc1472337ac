/*
 * Drives the pet playback controller through its public calls and checks status, signals and the
 * picture on show. Rig ties a generated pack, a frame store and a player to a clock that stands
 * still until a test moves it, so which frame is due follows from plain arithmetic. A typical test
 * starts an action, sets the clock to a point of the run and lets the event loop spin until the
 * player has caught up. Page loading still happens in real time, so waits are bounded by the hang
 * limits and not by clip lengths. Further tests damage pages, shrink the budget, take the store
 * away, or hide windows.
 */
#include "HangLimits.h"
#include "PetPackFixture.h"
#include "PetPlaybackController.h"
#include "SharedFrameStore.h"

#include <QJsonArray>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

using namespace PetPlayback;
using PetTest::ClipRecipe;
using PetTest::clipSpec;
using PetTest::PetPackFixture;

namespace {

// The player's clock counts nanoseconds while the tests think in milliseconds; this converts
// between them.
constexpr qint64 kMs = 1'000'000;
// 80 MiB, the decode budget of the stores here, except where a test wants a store that refuses.
constexpr qint64 kAppBudget = 83'886'080;

// The clips every test plays, in this order (the clip number a frame shows).
PetPackFixture standardPack()
{
    PetPackFixture pack(32);
    pack.addClip(clipSpec("idle", 4, 4, true, 2));         // 0: two pages, loops every second
    pack.addClip(clipSpec("wave", 6, 10, false, 4));        // 1: 0.6 s over two pages
    pack.addClip(clipSpec("spin", 24, 12, true, 8, 2.0));   // 2: three pages, loops every 2 s
    pack.addClip(clipSpec("dash", 10, 30, false, 0, 1.0));  // 3: a whole atlas; 30 fps, 10 frames
    pack.addClip(clipSpec("drink", 2, 10, false, 2));       // 4
    ClipRecipe sing = clipSpec("sing", 4, 10, false, 4);      // 5: with a sound
    sing.audio = "sing.wav";
    pack.addClip(sing);
    return pack;
}

// A store and a player over a pack, on a clock the test moves.
struct Rig {
    // The clock lambda captures this, so a Rig must stay where it was built: a copied or moved one
    // would leave the player reading the old object's time. Passing a catalog replaces the pack's
    // own, while pages still come from the pack. Store and reader are made from the Rig's copy of
    // the pack, so files have to be altered before the Rig is built.
    explicit Rig(const PetPackFixture &fixture, std::optional<Catalog> catalog = std::nullopt)
        : pack(fixture)
        , store(std::make_unique<SharedFrameStore>(pack.reader(), "fixture", nullptr, kAppBudget))
        , player(std::make_unique<PetPlaybackController>(store.get(), catalog.value_or(pack.catalog()), "pet",
                                                         nullptr, [this] { return nowNs; }))
    {
    }

    // Plays the action and waits until its first frame is up and its clock runs.
    bool start(const QString &id)
    {
        // False covers three outcomes: the action was refused, it was still loading at the limit,
        // or it ended in some state other than playing, such as error.
        if (!player->playAction(id))
            return false;
        if (!QTest::qWaitFor([&] { return player->status() != QLatin1String("loading"); }, TestSupport::kWorkerLimitMs))
            return false;
        // Test time does not move during the wait, so this is the very instant at which the run
        // began, however long loading really took.
        runStart = nowNs;
        return player->status() == QLatin1String("playing");
    }
    // Counts from the start of the run and not from the last call: at(100) followed by at(400)
    // stands at 400 ms. Time spent paused or suspended is not taken off, so tests that resume a
    // run must allow for it or advance nowNs directly.
    void at(qint64 ms) { nowNs = runStart + ms * kMs; }
    // The number is read back from the picture itself, which makes it an independent check on
    // displayedFrame(), the player's own account of what it shows.
    int shown() const { return PetPackFixture::frameNumber(player->currentFrame()); }
    int shownClip() const { return PetPackFixture::clipNumber(player->currentFrame()); }
    QJsonObject stats() const { return store->statistics(); }

    // Starts at one second and not at zero, so a player that took the clock's reading for the
    // elapsed time of a run would show the wrong frame. Members are built in this order and
    // destroyed in reverse: the time exists before the player can ask for it, and the player goes
    // before the store it points to.
    qint64 nowNs = 1'000 * kMs;
    qint64 runStart = 0;
    PetPackFixture pack;
    std::unique_ptr<SharedFrameStore> store;
    std::unique_ptr<PetPlaybackController> player;
};

} // namespace

// Qt Test runs the private slots in the order of declaration, initTestCase first. A slot ending in
// _data fills the table for the slot of the same name, which then runs once per row. Each test
// builds its own store and player, so none depends on what an earlier one left behind.
class TestPlaybackController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void constructionRefusals_data();
    void constructionRefusals();
    void framesFollowTheRunClock();
    void playsCatalogParsedFromManifest();
    void completionReturnsToIdle_data();
    void completionReturnsToIdle();
    void receiverOfCompletionMayStartAnotherAction();
    void loopingClipWrapsAround();
    void timeFrameStopsAtLastFrame();
    void pauseFreezesTheRunClock();
    void seekTo();
    void holdFrame();
    void clearAndStop();
    void corruptedPageEndsInError_data();
    void corruptedPageEndsInError();
    void failureOfNextPageWaitsUntilItIsShown();
    void frameDescriptorMissing();
    void budgetRefusalOfFirstPage();
    void revokedOrDestroyedStoreClears();
    void audioSeam();
    void everyActionInTurnStaysWithinBudget();
    void minimizedWindowsSuspend();
    void mainWindowAloneWaitsForItsNextEvent();
    void diagnosticsShape();
};

void TestPlaybackController::initTestCase()
{
    // The scene graph backend has to be chosen before the first QQuickWindow exists, which is why
    // this happens here and not in the window tests. The software backend needs no GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void TestPlaybackController::constructionRefusals_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::newRow("catalog without idle") << "no-idle";
    QTest::newRow("no store") << "no-store";
    QTest::newRow("instance already registered") << "duplicate";
    QTest::newRow("revoked store") << "revoked";
}

void TestPlaybackController::constructionRefusals()
{
    QFETCH(QString, refusal);
    PetPackFixture pack = standardPack();
    Catalog catalog = pack.catalog();
    SharedFrameStore store(pack.reader(), "fixture", nullptr, kAppBudget);
    SharedFrameStore *given = &store;
    // Each row spoils exactly one precondition and leaves the others in order, so a refusal can
    // only come from the one named in the row.
    if (refusal == "no-idle")
        catalog.clips.remove("idle");
    else if (refusal == "no-store")
        given = nullptr;
    else if (refusal == "duplicate")
        QVERIFY(store.registerInstance("pet"));
    else
        store.revoke();
    // All four causes share a single message, so callers cannot tell them apart by its text. QFAIL
    // leaves the function when construction succeeds, and an exception of another type would
    // escape and fail the test as well.
    try {
        PetPlaybackController player(given, catalog, "pet");
        QFAIL("constructed");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Valid catalog, unique pet instance and live frame store required"));
    }
    // A refused player must not leave its name registered in the store. The duplicate row is left
    // out because there the test itself registered "pet", and that entry rightly remains.
    if (refusal != "duplicate")
        QCOMPARE(store.statistics().value("instances").toInt(), 0);
}

void TestPlaybackController::framesFollowTheRunClock()
{
    Rig rig(standardPack());
    QCOMPARE(rig.player->status(), QStringLiteral("cleared"));
    QSignalSpy frames(rig.player.get(), &PetPlaybackController::frameChanged);
    // The call only begins the work: status is "loading" as soon as it returns, and the first
    // picture arrives later through the event loop.
    QVERIFY(rig.player->playAction("wave"));
    QCOMPARE(rig.player->status(), QStringLiteral("loading"));
    QVERIFY(rig.start("wave") || rig.player->status() == QLatin1String("playing"));
    QCOMPARE(rig.player->action(), QStringLiteral("wave"));
    QVERIFY(rig.player->playing());
    QCOMPARE(rig.player->displayedFrame(), 0);
    QCOMPARE(rig.shownClip(), 1);
    // Taken after frame 0 is up, so the difference below counts only the changes caused by moving
    // the clock.
    const int framesAtStart = frames.size();

    // At 10 fps the due frame is the whole part of ms / 100: 399 ms still gives 3 and 400 ms gives
    // 4, which is also the first frame of the second page. The step at 50 ms changes nothing, and
    // the jump from 100 to 399 passes over frame 2, which is never shown.
    const QList<QPair<int, int>> steps{{50, 0}, {100, 1}, {399, 3}, {400, 4}, {599, 5}};
    for (const auto &[ms, expected] : steps) {
        rig.at(ms);
        QTRY_COMPARE(rig.player->displayedFrame(), expected);
        QCOMPARE(rig.shown(), expected);
        QCOMPARE(rig.shownClip(), 1);
    }
    // One frameChanged per shown frame: 1, 3, 4, 5.
    QCOMPARE(frames.size() - framesAtStart, 4);
    QCOMPARE(rig.player->frameSerial(), quint64(5)); // frames 0, 1, 3, 4, 5
    // Reading and decoding pages must stay off the GUI thread, or loading an action would stall
    // the windows.
    QVERIFY(!rig.pack.log()->readOnGuiThread.load());
}

void TestPlaybackController::playsCatalogParsedFromManifest()
{
    const PetPackFixture pack = standardPack();
    QString message;
    const std::optional<Catalog> parsed = Catalog::parse(pack.manifest(), &message);
    QVERIFY2(parsed, qPrintable(message));
    Rig rig(pack, parsed);
    QVERIFY(rig.start("spin"));
    // Frames 0, 8 and 16 open the three pages of eight, and 23 closes the last, so each page is
    // loaded from the parsed description.
    for (const int frame : {0, 8, 16, 23}) {
        // The division rounds down, and the added millisecond makes up for it: frame 8 begins at
        // 666.67 ms, so 666 would still show frame 7, while 667 gives 667 * 12 / 1000 = 8.004 and
        // so frame 8.
        rig.at(qint64(frame) * 1000 / 12 + 1);
        QTRY_COMPARE(rig.player->displayedFrame(), frame);
        QCOMPARE(rig.shown(), frame);
        QCOMPARE(rig.shownClip(), 2);
    }
    QCOMPARE(rig.player->actions().size(), 5);
}

void TestPlaybackController::completionReturnsToIdle_data()
{
    QTest::addColumn<bool>("showLastFrame");
    QTest::newRow("last frame shown") << true;
    QTest::newRow("last frame never shown") << false;
}

void TestPlaybackController::completionReturnsToIdle()
{
    QFETCH(bool, showLastFrame);
    Rig rig(standardPack());
    QVERIFY(rig.start("wave"));
    // Noted before the end, because the return to idle starts another run and the signal must
    // carry the number of the one that finished.
    const quint64 run = rig.player->playbackGeneration();
    // "wave" has six frames of 100 ms each: 550 ms puts the last one, 5, on show, while 450 ms
    // stops at frame 4. In the second row the clock then jumps from 450 straight to the end, so
    // frame 5 is never seen.
    rig.at(showLastFrame ? 550 : 450);
    QTRY_COMPARE(rig.player->displayedFrame(), showLastFrame ? 5 : 4);
    QStringList order;
    QSignalSpy completed(rig.player.get(), &PetPlaybackController::playbackCompleted);
    connect(rig.player.get(), &PetPlaybackController::playbackCompleted, this, [&] { order << "completed"; });
    connect(rig.player.get(), &PetPlaybackController::actionFinished, this,
            [&](const QString &id) { order << "finished:" + id; });
    // Gives the player's own wake-ups a chance to end the run too early; with the clock standing
    // short of 600 ms nothing may complete.
    QTest::qWait(30);
    QCOMPARE(completed.size(), 0);
    rig.at(600);
    QTRY_COMPARE(completed.size(), 1);
    QCOMPARE(completed.at(0).at(0).toString(), QStringLiteral("wave"));
    QCOMPARE(completed.at(0).at(1).toULongLong(), run);
    // The third argument tells whether the run counts as successful. Reaching the end in time is
    // not enough: the last frame must have been on show.
    QCOMPARE(completed.at(0).at(2).toBool(), showLastFrame);
    // Receivers may rely on this order: playbackCompleted with its details comes first, then
    // actionFinished.
    QCOMPARE(order, QStringList({"completed", "finished:wave"}));
    QCOMPARE(rig.player->action(), QStringLiteral("idle"));
    // Idle has to load its own page before it plays, so the picture can be checked only after this
    // wait.
    QTRY_COMPARE(rig.player->status(), QStringLiteral("playing"));
    QCOMPARE(rig.shownClip(), 0);
}

void TestPlaybackController::receiverOfCompletionMayStartAnotherAction()
{
    Rig rig(standardPack());
    QVERIFY(rig.start("wave"));
    // The receiver calls back into the player while it is still finishing "wave". The new action
    // must survive the rest of that work: no return to idle may replace it, and actionFinished
    // must still name the old one.
    connect(rig.player.get(), &PetPlaybackController::playbackCompleted, this,
            [&] { rig.player->playAction("drink"); });
    QSignalSpy finished(rig.player.get(), &PetPlaybackController::actionFinished);
    rig.at(600);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("wave"));
    QCOMPARE(rig.player->action(), QStringLiteral("drink"));
    QTRY_COMPARE(rig.shownClip(), 4);
}

void TestPlaybackController::loopingClipWrapsAround()
{
    Rig rig(standardPack());
    QVERIFY(rig.start("spin"));
    // At 12 fps over 2 s the frame is (ms mod 2000) * 12 / 1000, rounded down: 1950 gives 23, 2000
    // wraps to 0, 2100 gives 1 and 5999 gives 23 again. The jump from 2100 to 4000 lands exactly
    // on a loop boundary.
    const QList<QPair<int, int>> steps{{700, 8}, {1950, 23}, {2000, 0}, {2100, 1}, {4000, 0}, {5999, 23}};
    for (const auto &[ms, expected] : steps) {
        rig.at(ms);
        QTRY_COMPARE(rig.player->displayedFrame(), expected);
        QCOMPARE(rig.shown(), expected);
    }
    QCOMPARE(rig.player->status(), QStringLiteral("playing"));
    QCOMPARE(rig.player->action(), QStringLiteral("spin"));
}

void TestPlaybackController::timeFrameStopsAtLastFrame()
{
    Rig rig(standardPack());
    QVERIFY(rig.start("dash"));
    // Ten frames at 30 fps are used up after 333 ms, but the clip is declared to last 1 s. At 500
    // ms the plain calculation would give frame 15, which must be held to the last one, 9, and the
    // run goes on until its full second is over.
    rig.at(500);
    QTRY_COMPARE(rig.player->displayedFrame(), 9);
    rig.at(999);
    QTest::qWait(30);
    QCOMPARE(rig.player->displayedFrame(), 9);
    QCOMPARE(rig.player->action(), QStringLiteral("dash"));
}

void TestPlaybackController::pauseFreezesTheRunClock()
{
    Rig rig(standardPack());
    QVERIFY(rig.start("wave"));
    rig.at(100);
    QTRY_COMPARE(rig.player->displayedFrame(), 1);
    rig.player->pause();
    QCOMPARE(rig.player->status(), QStringLiteral("paused"));
    QVERIFY(rig.player->paused());
    QVERIFY(!rig.player->playing());
    // Five seconds pass while paused, far beyond the clip's 600 ms. Had they counted, the run
    // would have ended; elapsedNs must still read 100 ms.
    rig.at(5100);
    QTest::qWait(30);
    QCOMPARE(rig.player->displayedFrame(), 1);
    QCOMPARE(rig.player->action(), QStringLiteral("wave"));
    QCOMPARE(rig.player->diagnostics().value("elapsedNs").toDouble(), double(100 * kMs));
    rig.player->resume();
    QCOMPARE(rig.player->status(), QStringLiteral("playing"));
    // Only 200 ms have passed since resume() at 5100, and with the 100 ms from before the pause
    // that makes 300 ms, hence frame 3.
    rig.at(5300);
    QTRY_COMPARE(rig.player->displayedFrame(), 3);
    QCOMPARE(rig.player->diagnostics().value("elapsedNs").toDouble(), double(300 * kMs));
}

void TestPlaybackController::seekTo()
{
    Rig rig(standardPack());
    QVERIFY(rig.player->playAction("wave"));
    QVERIFY(!rig.player->seekTo(100)); // the run has not started
    QVERIFY(rig.start("wave"));
    // The accepted range runs from 0 up to but not including the clip's length, so for "wave" 599
    // is the last valid position and 600 is refused.
    QVERIFY(!rig.player->seekTo(-1));
    QVERIFY(!rig.player->seekTo(600));
    QVERIFY(rig.player->seekTo(599));
    QTRY_COMPARE(rig.player->displayedFrame(), 5);
    // Seeking backwards works while the run is alive. The clock goes on from the new position: 150
    // ms plus the 200 ms added below is 350 ms, which shows frame 3.
    QVERIFY(rig.player->seekTo(150));
    QTRY_COMPARE(rig.player->displayedFrame(), 1);
    rig.nowNs += 200 * kMs;
    QTRY_COMPARE(rig.player->displayedFrame(), 3);
}

void TestPlaybackController::holdFrame()
{
    Rig rig(standardPack());
    QVERIFY(rig.start("idle"));
    // "idle" has four frames, so 3 is the highest that can be held. A refused call must also leave
    // the run alone, which the generation check after the next hold confirms.
    QVERIFY(!rig.player->holdFrame("idle", 4));
    QVERIFY(!rig.player->holdFrame("idle", -1));
    QVERIFY(!rig.player->holdFrame("nope", 0));
    const quint64 run = rig.player->playbackGeneration();

    // Holding a frame of another action starts a new run, so the generation goes up by one;
    // holding a second frame of the same action further down does not.
    QVERIFY(rig.player->holdFrame("wave", 4));
    QCOMPARE(rig.player->playbackGeneration(), run + 1);
    QTRY_COMPARE(rig.player->displayedFrame(), 4);
    QCOMPARE(rig.player->status(), QStringLiteral("paused")); // the fresh hold's start rule
    QVERIFY(rig.player->userPaused());
    // Ten seconds, many times the length of "wave", must neither move the held frame nor end the
    // run.
    rig.nowNs += 10'000 * kMs;
    QTest::qWait(30);
    QCOMPARE(rig.player->displayedFrame(), 4);

    QSignalSpy state(rig.player.get(), &PetPlaybackController::stateChanged);
    QVERIFY(rig.player->holdFrame("wave", 1));
    QCOMPARE(rig.player->playbackGeneration(), run + 1); // same run, the frame just moves
    QCOMPARE(rig.player->status(), QStringLiteral("held"));
    QVERIFY(state.size() >= 1);
    QTRY_COMPARE(rig.player->displayedFrame(), 1);
    QSignalSpy completed(rig.player.get(), &PetPlaybackController::playbackCompleted);
    rig.nowNs += 10'000 * kMs;
    QTest::qWait(30);
    QCOMPARE(completed.size(), 0); // a held run never completes

    // stop() also lifts the user's pause. If that stayed set, idle would come up frozen.
    rig.player->stop();
    QCOMPARE(rig.player->action(), QStringLiteral("idle"));
    QVERIFY(!rig.player->userPaused());
    QTRY_COMPARE(rig.player->status(), QStringLiteral("playing"));

    // Holding a new action asks for no sound even with audio on.
    rig.player->setAudioEnabled(true);
    // The check on the reader's log comes after the frame is up, so a request for the sound made
    // along with the pages would have had time to appear there.
    QVERIFY(rig.player->holdFrame("sing", 2));
    QTRY_COMPARE(rig.player->displayedFrame(), 2);
    QCOMPARE(rig.shownClip(), 5);
    QVERIFY(!rig.pack.log()->snapshot().contains("sing.wav"));
}

void TestPlaybackController::clearAndStop()
{
    Rig rig(standardPack());
    QVERIFY(rig.start("wave"));
    QSignalSpy frames(rig.player.get(), &PetPlaybackController::frameChanged);
    rig.player->clear();
    // Taking the picture away is itself a frame change, reported once, so that views know to drop
    // it.
    QCOMPARE(frames.size(), 1);
    QCOMPARE(rig.player->status(), QStringLiteral("cleared"));
    QCOMPARE(rig.player->action(), QString());
    QVERIFY(rig.player->currentFrame().isNull());
    QCOMPARE(rig.player->displayedFrame(), -1);
    // After clear() there is nothing to stop, so stop() must not bring idle up as it does for a
    // running action.
    rig.player->stop();
    QCOMPARE(rig.player->status(), QStringLiteral("cleared"));
    QCOMPARE(rig.player->action(), QString());
    QVERIFY(rig.start("drink"));
    QCOMPARE(rig.shownClip(), 4);
    // The player keeps its one registration through clear() and the next start, neither losing it
    // nor adding a second.
    QCOMPARE(rig.store->statistics().value("instances").toInt(), 1);
}

void TestPlaybackController::corruptedPageEndsInError_data()
{
    QTest::addColumn<QString>("corruption");
    QTest::addColumn<QString>("error");
    QTest::newRow("digest mismatch") << "digest" << "Page plaintext digest mismatch";
    QTest::newRow("truncated PNG") << "truncated" << "PNG decode failed";
    QTest::newRow("animated PNG") << "acTL" << "PNG dimensions or image count invalid";
    QTest::newRow("page missing") << "missing" << "Resource missing";
}

void TestPlaybackController::corruptedPageEndsInError()
{
    QFETCH(QString, corruption);
    QFETCH(QString, error);
    PetPackFixture pack = standardPack();
    Catalog catalog = pack.catalog();
    // A reference into the local catalog copy. The digests edited through it reach the player only
    // when the copy is put back into the pack below, and that must happen before the Rig takes its
    // own copy.
    Clip &wave = catalog.clips["wave"];
    const QByteArray original = pack.files().value("wave-p0.png");
    QByteArray served;
    if (corruption == "digest") {
        // The catalog keeps the digest of the original page, so the digest check has to reject
        // this picture although it would decode without trouble.
        served = PetPackFixture::png(PetPackFixture::drawAtlas(9, 0, 4, 4, 32)); // a valid PNG, other bytes
    } else if (corruption == "truncated") {
        served = original.left(original.size() - 30);
        // The digest is computed again for the shortened bytes. Otherwise the digest check would
        // reject them first and the decoder's own error would never be reached; the same holds for
        // the animated page below.
        wave.atlases[0].sha256 = QString::fromLatin1(PetPackFixture::sha256Hex(served));
    } else if (corruption == "acTL") {
        served = PetPackFixture::withChunkAfterHeader(original, "acTL", QByteArray::fromHex("0000000100000000"));
        wave.atlases[0].sha256 = QString::fromLatin1(PetPackFixture::sha256Hex(served));
    }
    // Only the "missing" row leaves served empty, and that row removes the file from the pack
    // altogether.
    if (served.isEmpty())
        pack.files().remove("wave-p0.png");
    else
        pack.files()["wave-p0.png"] = served;
    pack.mutableCatalog() = catalog;

    Rig rig(pack);
    QVERIFY(rig.start("idle"));
    QSignalSpy state(rig.player.get(), &PetPlaybackController::stateChanged);
    QVERIFY(rig.player->playAction("wave"));
    QTRY_COMPARE(rig.player->status(), QStringLiteral("error"));
    QCOMPARE(rig.player->error(), error);
    QCOMPARE(rig.player->action(), QStringLiteral("wave"));
    QVERIFY(!rig.player->playing());
    QCOMPARE(rig.shownClip(), 0); // the previous picture stays
    // The store keeps the failure under the page's description, so the same reason can be asked
    // for without the player.
    QCOMPARE(rig.store->failure(wave.atlases[0]), error);

    // Other clips still play, and so does the broken one's neighbour on the same store.
    QVERIFY(rig.start("drink"));
    // Starting another action clears the error left by the failed one.
    QCOMPARE(rig.player->error(), QString());
    QCOMPARE(rig.shownClip(), 4);
    rig.at(100);
    QTRY_COMPARE(rig.player->displayedFrame(), 1);
    QVERIFY(rig.start("spin"));
    QCOMPARE(rig.shownClip(), 2);
}

void TestPlaybackController::failureOfNextPageWaitsUntilItIsShown()
{
    PetPackFixture pack = standardPack();
    // The catalog still lists the digest of the real second page, so these bytes fail the digest
    // check before any decoding.
    pack.files()["wave-p1.png"] = "not a png";
    Rig rig(pack);
    QSignalSpy failed(rig.store.get(), &SharedFrameStore::resourceFailed);
    QVERIFY(rig.start("wave"));
    QTRY_COMPARE(failed.size(), 1); // the next page was fetched in advance and failed
    // Frame 3 is the last on the first page, so the run is still sound here although the failure
    // is already known to the store. At 400 ms frame 4 is due from the broken page, and only then
    // does the player report the error, with frame 3 left on show.
    rig.at(300);
    QTRY_COMPARE(rig.player->displayedFrame(), 3);
    QCOMPARE(rig.player->status(), QStringLiteral("playing"));
    rig.at(400);
    QTRY_COMPARE(rig.player->status(), QStringLiteral("error"));
    QCOMPARE(rig.player->error(), QStringLiteral("Page plaintext digest mismatch"));
    QCOMPARE(rig.player->displayedFrame(), 3);
}

void TestPlaybackController::frameDescriptorMissing()
{
    PetPackFixture pack = standardPack();
    Clip wave = pack.catalog().clips.value("wave");
    // The clip still claims six frames, so time runs on past frame 3 and the gap is met only when
    // frame 4 falls due at 400 ms.
    wave.atlases.removeLast(); // frames 4 and 5 belong to no atlas
    pack.mutableCatalog().clips.insert("wave", wave);
    Rig rig(pack);
    QVERIFY(rig.start("wave"));
    rig.at(350);
    QTRY_COMPARE(rig.player->displayedFrame(), 3);
    rig.at(400);
    QTRY_COMPARE(rig.player->status(), QStringLiteral("error"));
    QCOMPARE(rig.player->error(), QStringLiteral("Frame descriptor missing"));
}

void TestPlaybackController::budgetRefusalOfFirstPage()
{
    // Too small for any page's decode room: the store refuses inside playAction itself.
    const PetPackFixture pack = standardPack();
    SharedFrameStore store(pack.reader(), "fixture", nullptr, 1 << 20);
    PetPlaybackController player(&store, pack.catalog(), "pet");
    QSignalSpy state(&player, &PetPlaybackController::stateChanged);
    // True means the action was accepted, not that it will play: the refusal has already arrived
    // by the time the call returns and is to be read from status() and error().
    QVERIFY(player.playAction("wave"));
    QCOMPARE(player.status(), QStringLiteral("error"));
    QCOMPARE(player.error(), QStringLiteral("Scene decode budget exceeded"));
    // The whole passage from start to error is announced by one stateChanged, and the wait below
    // makes sure that no second one follows later.
    QCOMPARE(state.size(), 1);
    QTest::qWait(30);
    QCOMPARE(player.status(), QStringLiteral("error"));
    QCOMPARE(state.size(), 1);
    // The budget is checked before any file is read, so the reader's log stays empty.
    QVERIFY(pack.log()->snapshot().isEmpty());
}

void TestPlaybackController::revokedOrDestroyedStoreClears()
{
    Rig rig(standardPack());
    QVERIFY(rig.start("wave"));
    // The player reacts within the call itself: no event loop runs before the checks. A revoked
    // store must leave neither a picture on show nor a way to start another action.
    rig.store->revoke();
    QCOMPARE(rig.player->status(), QStringLiteral("cleared"));
    QVERIFY(rig.player->currentFrame().isNull());
    QVERIFY(!rig.player->playAction("idle"));
    QVERIFY(!rig.player->holdFrame("idle", 0));

    Rig second(standardPack());
    QVERIFY(second.start("spin"));
    // Reverses the usual order of destruction: the store goes while the player still points to it.
    // The player has to notice, clear itself and refuse further actions.
    second.store.reset();
    QCOMPARE(second.player->status(), QStringLiteral("cleared"));
    QVERIFY(!second.player->playAction("idle"));
    second.player.reset(); // no store left to release from
}

void TestPlaybackController::audioSeam()
{
    PetPackFixture pack = standardPack();
    // Without this file each request for the sound fails, which lets the test follow the warning
    // without needing a sound device.
    pack.files().remove("sing.wav");
    Rig rig(pack);
    // Audio off: no sound is asked for and the run starts with its first frame.
    QVERIFY(rig.start("sing"));
    QVERIFY(!rig.pack.log()->snapshot().contains("sing.wav"));

    QSignalSpy state(rig.player.get(), &PetPlaybackController::stateChanged);
    rig.player->setAudioEnabled(true);
    // Setting the same value again must be silent, hence the single stateChanged.
    rig.player->setAudioEnabled(true);
    QCOMPARE(state.size(), 1);
    QVERIFY(rig.player->audioEnabled());
    // Turned on mid-run: the sound is requested; its failure leaves a warning and the picture goes on.
    QTRY_COMPARE(rig.player->diagnostics().value("audioWarning").toString(), QStringLiteral("Resource missing"));
    QCOMPARE(rig.player->status(), QStringLiteral("playing"));

    // A new run asks again; a late answer of an older generation changes nothing.
    const quint64 before = quint64(rig.player->diagnostics().value("audioGeneration").toDouble());
    QVERIFY(rig.start("sing"));
    // There is no waiting here: with sound on, the run leaves "loading" only after the answer
    // about the sound has come, so the warning must already be set.
    QCOMPARE(rig.player->diagnostics().value("audioWarning").toString(), QStringLiteral("Resource missing"));
    const quint64 current = quint64(rig.player->diagnostics().value("audioGeneration").toDouble());
    QVERIFY(current > before);
    // One read for switching sound on in the middle of the first run and one for the new run; the
    // failed result is not reused.
    QCOMPARE(rig.pack.log()->snapshot().count("sing.wav"), 2);

    QSignalSpy completed(rig.player.get(), &PetPlaybackController::playbackCompleted);
    // Sends the store's signal by hand with a generation one too low. The player must compare that
    // number with its current request and drop the answer, or "stale answer" would replace the
    // warning.
    emit rig.store->audioReady("pet", current - 1, QByteArray(), "stale answer");
    QCOMPARE(rig.player->diagnostics().value("audioWarning").toString(), QStringLiteral("Resource missing"));
    rig.at(350);
    QTRY_COMPARE(rig.player->displayedFrame(), 3);
    rig.at(400);
    QTRY_COMPARE(completed.size(), 1);
    // The last frame, 3, was on show, so by the picture alone this run would have been a success.
    QCOMPARE(completed.at(0).at(2).toBool(), false); // a run whose sound failed is not a success

    rig.player->setVolume(1.5f);
    rig.player->setVolume(-1.0f);
    rig.player->setAudioEnabled(false);
    QCOMPARE(rig.player->diagnostics().value("audioEnabled").toBool(), false);
}

void TestPlaybackController::everyActionInTurnStaysWithinBudget()
{
    // 256-pixel frames, 4 x 4 per page: 1024 x 1024 pages of 4 MiB, each decode needing 40 MiB of
    // room. Eight clips of two pages are 64 MiB of decoded pages: more than the budget can hold.
    PetPackFixture pack(256);
    // 32 frames at 16 per page make two pages, and at 16 fps the clip lasts 2 s. Keeping all 64
    // MiB of pages while making 40 MiB of room for a decode would take 104 MiB against a budget of
    // 80, so the store has to drop pages along the way.
    pack.addClip(clipSpec("idle", 32, 16, true, 16));
    QStringList actions;
    for (int i = 1; i < 8; ++i) {
        const QString id = QStringLiteral("act%1").arg(i);
        ClipRecipe recipe = clipSpec(id, 32, 16, false, 16);
        pack.addClip(recipe);
        actions << id;
    }
    Rig rig(pack);
    int clipNumber = 1;
    for (const QString &id : std::as_const(actions)) {
        QVERIFY2(rig.start(id), qPrintable(id + ": " + rig.player->error()));
        QCOMPARE(rig.shownClip(), clipNumber);
        // 1.99 s * 16 fps = 31.84, so the last frame is due, and it lies on the second page, which
        // must be loaded by then. The longer limit allows for decoding on a slow machine.
        rig.at(1990);
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->displayedFrame(), 31, TestSupport::kWorkerLimitMs);
        QCOMPARE(rig.shownClip(), clipNumber);
        // Set up before the clock reaches the end at 2 s, so the signal cannot slip past unseen.
        QSignalSpy finished(rig.player.get(), &PetPlaybackController::actionFinished);
        rig.at(2000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, TestSupport::kWorkerLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->status(), QStringLiteral("playing"), TestSupport::kWorkerLimitMs);
        QCOMPARE(rig.player->action(), QStringLiteral("idle"));
        // Checked after each action and not just at the end, so a failure points to the action
        // that broke the limit.
        const QJsonObject stats = rig.stats();
        QVERIFY(stats.value("peakStoreReservationBytes").toDouble() <= double(kAppBudget));
        QVERIFY(stats.value("peakResidentBytes").toDouble() <= double(kAppBudget));
        QVERIFY(stats.value("residentBytes").toDouble() <= double(kAppBudget));
        ++clipNumber;
    }
    const QJsonObject stats = rig.stats();
    QVERIFY(stats.value("decodes").toDouble() >= 16); // every page of every action, idle again and again
    QVERIFY(stats.value("entries").toInt() < 16);       // so some had to give way
    // A peak above the 40 MiB that one decode needs shows that decodes were run while other memory
    // was held too, so the limit was really put to use.
    QVERIFY(stats.value("peakStoreReservationBytes").toDouble() > 40.0 * 1024 * 1024);
    QCOMPARE(rig.player->error(), QString());
}

void TestPlaybackController::minimizedWindowsSuspend()
{
    Rig rig(standardPack());
    QQuickWindow main;
    QQuickWindow pet;
    main.show();
    pet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QVERIFY(QTest::qWaitForWindowExposed(&pet));
    rig.player->attachWindow(&main);
    rig.player->attachAdditionalWindow(&pet);
    QVERIFY(rig.start("spin"));

    // One minimized window is not enough: as long as another attached window can be seen, the pet
    // keeps playing. It is suspended once "pet" is minimized as well.
    main.showMinimized();
    QTest::qWait(20);
    QCOMPARE(rig.player->status(), QStringLiteral("playing"));
    pet.showMinimized();
    QTRY_COMPARE(rig.player->status(), QStringLiteral("paused"));
    QVERIFY(rig.player->presentationSuspended());
    rig.at(1000);
    QTest::qWait(30);
    QCOMPARE(rig.player->displayedFrame(), 0);

    pet.showNormal();
    QTRY_COMPARE(rig.player->status(), QStringLiteral("playing"));
    QVERIFY(!rig.player->presentationSuspended());
    // Half a second at 12 fps is frame 6. Had the suspended second counted too, 1.5 s would give
    // frame 18.
    rig.nowNs += 500 * kMs;
    QTRY_COMPARE(rig.player->displayedFrame(), 6); // only the unsuspended 500 ms count

    // A destroyed window stops counting.
    QQuickWindow *temporary = new QQuickWindow;
    temporary->show();
    QVERIFY(QTest::qWaitForWindowExposed(temporary));
    rig.player->attachAdditionalWindow(temporary);
    pet.hide();
    // "main" is still minimized and "pet" is hidden, so this window was the last one that kept the
    // player running. Its destruction must lead to a new evaluation, without a hide event being
    // relied on.
    delete temporary;
    QTRY_COMPARE(rig.player->status(), QStringLiteral("paused"));
}

void TestPlaybackController::mainWindowAloneWaitsForItsNextEvent()
{
    Rig rig(standardPack());
    QVERIFY(rig.start("spin"));
    QQuickWindow main; // never shown: it does not count
    rig.player->attachWindow(&main);
    QTest::qWait(20);
    QCOMPARE(rig.player->status(), QStringLiteral("playing"));
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // Having been shown once, the window now counts, and hiding it suspends the player, unlike the
    // time before its first show().
    main.hide();
    QTRY_COMPARE(rig.player->status(), QStringLiteral("paused"));
    main.show();
    QTRY_COMPARE(rig.player->status(), QStringLiteral("playing"));

    // Attaching the window again re-attaches the lifecycle observer for a new observation.
    rig.player->attachWindow(&main);
    const QJsonObject lifecycle = rig.player->diagnostics().value("lifecycle").toObject();
    QCOMPARE(lifecycle.value("attached").toBool(), true);
    QCOMPARE(lifecycle.value("detached").toBool(), false);
    QStringList events;
    for (const QJsonValue &record : lifecycle.value("events").toArray())
        events << record.toObject().value("event").toString();
    // Each attachWindow() call adds the same pair of events, and two calls make four. The expected
    // names apply to a platform for which the observer has no native support, yet "attached" is
    // true there as well.
    QCOMPARE(events, QStringList({"observer-detached", "unsupported-native-platform", "observer-detached",
                                  "unsupported-native-platform"}));
}

void TestPlaybackController::diagnosticsShape()
{
    Rig rig(standardPack());
    QVERIFY(rig.start("wave"));
    rig.at(100);
    QTRY_COMPARE(rig.player->displayedFrame(), 1);
    const QJsonObject diagnostics = rig.player->diagnostics();
    const QStringList keys = diagnostics.keys();
    // The keys are compared as a complete set, so an added key fails just as a missing one does.
    // Whoever changes the report has to change this list with it.
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
             QSet<QString>({"schema", "instanceID", "action", "generation", "status", "frame", "frameSerial",
                            "frameBytes", "elapsedNs", "audioEnabled", "audioInMemory", "audioWarning",
                            "audioGeneration", "audioRoute", "lifecycle", "audioAcceptance"}));
    QCOMPARE(diagnostics.value("schema").toString(), QStringLiteral("pet-playback-instance/v1"));
    QCOMPARE(diagnostics.value("instanceID").toString(), QStringLiteral("pet"));
    QCOMPARE(diagnostics.value("action").toString(), QStringLiteral("wave"));
    QCOMPARE(diagnostics.value("generation").toDouble(), double(rig.player->playbackGeneration()));
    QCOMPARE(diagnostics.value("status").toString(), QStringLiteral("playing"));
    QCOMPARE(diagnostics.value("frame").toInt(), 1);
    // One 32 x 32 frame at four bytes per pixel is 4096 bytes: the size of the frame on show, not
    // of the page it comes from.
    QCOMPARE(diagnostics.value("frameBytes").toDouble(), 32.0 * 32 * 4);
    QCOMPARE(diagnostics.value("elapsedNs").toDouble(), double(100 * kMs));
    QCOMPARE(diagnostics.value("audioInMemory").toBool(), false);
    QVERIFY(diagnostics.value("audioRoute").isObject());
    QCOMPARE(diagnostics.value("lifecycle").toObject().value("schema").toString(),
             QStringLiteral("qt-window-lifecycle-observation/v1"));
    QCOMPARE(diagnostics.value("audioAcceptance").toString(),
             QStringLiteral("Backend lifecycle only; physical audibility and AV timing require platform acceptance"));
    QCOMPARE(rig.player->actions(), rig.pack.catalog().actions());
}

// The test class is declared in this source file, so its generated meta-object code has to be
// included at the end; without it the Q_OBJECT class would not link.
QTEST_MAIN(TestPlaybackController)
#include "tst_playback_controller.moc"
