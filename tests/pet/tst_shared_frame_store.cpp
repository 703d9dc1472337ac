/*
 * Exercises the frame store from the outside: each test builds a pack or a stub reader, registers
 * instances, states which atlases they want, and then checks signals, statistics and the cut
 * frames. The pack fixture logs the paths that are read, so tests can prove the order of reads or
 * that a read never happened. Decoding runs on a worker thread and its results need the test's
 * event loop, hence the waiting macros. Where a test must act in the middle of a job, a semaphore
 * gate stops the worker inside a chosen read.
 */
#include "PetPackFixture.h"
#include "SharedFrameStore.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

using namespace PetPlayback;
using PetTest::ClipRecipe;
using PetTest::PetPackFixture;

namespace {

// 32 MiB, the input share of every reservation checked here. It is added to the pixel cost of an
// atlas, and a sound request is refused when the budget is even one byte below it.
constexpr qint64 kInput = 33'554'432;

// Holds the worker inside the read of one path until the test opens it.
struct Gate {
    // Compared on the worker thread without a lock, so it has to be set before the first job can
    // start.
    QString path;
    // Starts with no permits, so the first read of the gated path blocks until the test releases
    // one.
    QSemaphore permits;
    // Written by the worker and polled by the test thread, which is why it is atomic.
    std::atomic<bool> reached{false};
};

// Opens the gate for good when the test ends early, so the store's destructor can finish its wait.
struct GateGuard {
    // Shared with the reader lambda, so the semaphore outlives whichever of the two goes away
    // first.
    std::shared_ptr<Gate> gate;
    ~GateGuard() { gate->permits.release(1000); }
};

// Wraps a reader so that one path waits for a permit and the others pass straight through. Each
// read of the gated path uses up one permit, so a second read of it would block again.
ReaderFunction gated(ReaderFunction inner, const std::shared_ptr<Gate> &gate)
{
    return [inner, gate](const QString &path, qint64 max) {
        if (path == gate->path) {
            // Raised before blocking: once a test sees it, the worker is committed to this read
            // and its result cannot have been delivered yet.
            gate->reached = true;
            gate->permits.acquire();
        }
        return inner(path, max);
    };
}

// Reads one number from the statistics JSON, where numbers are doubles. A missing key also yields
// 0, so a misspelt name would satisfy a comparison with 0; statisticsShape pins the real names.
qint64 stat(const SharedFrameStore &store, const char *key)
{
    return qint64(store.statistics().value(QLatin1String(key)).toDouble());
}

// Waits until no job holds a reservation. A timeout is recorded as a failure but by default
// returns from this helper only, so the calling test carries on.
void waitIdle(const SharedFrameStore &store)
{
    QTRY_COMPARE(stat(store, "activeReservationBytes"), qint64(0));
    // Delivering queued events may let the store start another job, so a single zero reading is
    // not enough and the check is repeated.
    QCoreApplication::processEvents();
    QTRY_COMPARE(stat(store, "activeReservationBytes"), qint64(0));
}

// A pack of 1 MiB pages: 64-pixel frames, 8 columns, 64 frames per page (512 x 512).
PetPackFixture megabytePages(int clips, int pagesPerClip)
{
    // Clips are named c0, c1 and so on. With pagesPerClip 3 a clip has 192 frames: page 0 holds 0
    // to 63, page 1 holds 64 to 127 and page 2 holds 128 to 191.
    PetPackFixture pack(64);
    for (int c = 0; c < clips; ++c) {
        ClipRecipe recipe;
        recipe.id = QStringLiteral("c%1").arg(c);
        recipe.frameCount = 64 * pagesPerClip;
        recipe.framesPerPage = 64;
        recipe.columns = 8;
        pack.addClip(recipe);
    }
    return pack;
}

// Decoded size of one page at 4 bytes per pixel: 1,048,576.
constexpr qint64 kPageBytes = 512 * 512 * 4;
// Reservation for decoding one such page: 8 bytes per pixel plus the input share, 2,097,152 +
// 33,554,432 = 35,651,584. Budgets below are built from this sum, so they shift if the store
// changes its formula.
constexpr qint64 kPageRoom = 512 * 512 * 8 + kInput;

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the test of the same name, which then runs once per row.
class TestSharedFrameStore : public QObject {
    Q_OBJECT
private slots:
    void constructorArguments_data();
    void constructorArguments();
    void registration();
    void wantsAtMostTwoAtlases();
    void servesCurrentAtlasesThenSoundThenNextAtlases();
    void decodesAndReadsOffTheGuiThread();
    void audioOutcomes_data();
    void audioOutcomes();
    void audioBudgetTooSmall();
    void wholeAtlasNeedsLessRoomThanPage();
    void budgetFailureWhenEveryResidentIsWanted();
    void evictsLeastRecentlyUsedUnwantedAtlas();
    void frameBounds_data();
    void frameBounds();
    void releasingLastInstanceDropsResidents();
    void revokeMakesRunningJobStale();
    void resultNobodyWantsIsDiscarded();
    void statisticsShape();
};

void TestSharedFrameStore::constructorArguments_data()
{
    // Column names and types must match the QFETCH calls in the test, or the fetch aborts at run
    // time.
    QTest::addColumn<bool>("withReader");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("accepted");
    // Both upper limits at once: 256 characters of identity and 512 MiB of budget. The rows
    // further down step one past each limit.
    QTest::newRow("all valid at the limits") << true << QString(256, 'x') << qint64(536'870'912) << true;
    QTest::newRow("smallest budget") << true << "id" << qint64(1) << true;
    QTest::newRow("no reader") << false << "id" << qint64(1000) << false;
    QTest::newRow("empty identity") << true << "" << qint64(1000) << false;
    QTest::newRow("identity of 257") << true << QString(257, 'x') << qint64(1000) << false;
    QTest::newRow("budget 0") << true << "id" << qint64(0) << false;
    QTest::newRow("budget above 512 MiB") << true << "id" << qint64(536'870'913) << false;
}

void TestSharedFrameStore::constructorArguments()
{
    QFETCH(bool, withReader);
    QFETCH(QString, identity);
    QFETCH(qint64, budget);
    QFETCH(bool, accepted);
    // The fixture is a temporary that is gone after this statement; this test never asks the store
    // to read.
    const ReaderFunction reader = withReader ? PetPackFixture().reader() : ReaderFunction();
    try {
        SharedFrameStore store(reader, identity, nullptr, budget);
        // Reached when the constructor did not throw, so a row that expects a refusal fails here.
        QVERIFY(accepted);
        QCOMPARE(store.statistics().value("residentBudgetBytes").toDouble(), double(budget));
    } catch (const std::invalid_argument &e) {
        QVERIFY(!accepted);
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Verified reader, content identity and finite budget required"));
    }
}

// Covers the rules for instance names, the limit on their number and the effect of revoking. Names
// must hold something other than white space, be at most 256 characters long and be unique.
void TestSharedFrameStore::registration()
{
    SharedFrameStore store(PetPackFixture().reader(), "id", nullptr, 1 << 20);
    QVERIFY(!store.registerInstance(QStringLiteral(" \t ")));
    QVERIFY(!store.registerInstance(QString(257, 'i')));
    QVERIFY(store.registerInstance(QString(256, 'i')));
    QVERIFY(store.registerInstance(QStringLiteral(" padded ")));
    QVERIFY(!store.registerInstance(QStringLiteral(" padded ")));
    QVERIFY(store.registerInstance(QStringLiteral("padded"))); // stored untrimmed, so distinct
    // Three names are already in: the 256-character one and the two spellings of padded. Five more
    // fill all eight places, so the ninth is refused until p0 is released.
    for (int i = 0; i < 5; ++i)
        QVERIFY(store.registerInstance(QStringLiteral("p%1").arg(i)));
    QCOMPARE(stat(store, "instances"), qint64(8));
    QVERIFY(!store.registerInstance(QStringLiteral("ninth")));
    store.releaseInstance(QStringLiteral("p0"));
    QVERIFY(store.registerInstance(QStringLiteral("ninth")));
    store.revoke();
    QVERIFY(!store.registerInstance(QStringLiteral("late")));
}

void TestSharedFrameStore::wantsAtMostTwoAtlases()
{
    // Three pages are offered so that the last one can be shown to stay untouched.
    PetPackFixture pack = megabytePages(1, 3);
    const Clip clip = pack.catalog().clips.value("c0");
    SharedFrameStore store(pack.reader(), "id", nullptr, 256 << 20);
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);

    // An instance that was never registered has no say: its wish starts no decode.
    store.setWanted("stranger", clip.atlases);
    QCoreApplication::processEvents();
    QCOMPARE(stat(store, "decodes"), qint64(0));

    QVERIFY(store.registerInstance("a"));
    store.setWanted("a", clip.atlases);
    QTRY_COMPARE(ready.size(), 2);
    // Let the store settle first; otherwise a late read of the third page could slip past the
    // checks below.
    waitIdle(store);
    QCOMPARE(stat(store, "decodes"), qint64(2));
    QCOMPARE(ready.at(0).at(0).toString(), clip.atlases.at(0).key());
    QCOMPARE(ready.at(1).at(0).toString(), clip.atlases.at(1).key());
    QVERIFY(!pack.log()->snapshot().contains(clip.atlases.at(2).file));
}

// Checks the order in which the single worker serves waiting requests: the first atlas of each
// instance, then sounds, then the second atlases.
void TestSharedFrameStore::servesCurrentAtlasesThenSoundThenNextAtlases()
{
    PetPackFixture pack(16);
    for (const QString id : {"a", "b", "z"}) {
        ClipRecipe recipe;
        recipe.id = id;
        recipe.frameCount = 8;
        recipe.framesPerPage = 4;
        recipe.audio = id + ".wav";
        pack.addClip(recipe);
    }
    const auto catalog = pack.catalog();
    auto gate = std::make_shared<Gate>();
    // Blocking z's page keeps the worker busy, so the requests of a and b pile up and the store
    // has to choose between them.
    gate->path = "z-p0.png";
    SharedFrameStore store(gated(pack.reader(), gate), "id", nullptr, 256 << 20);
    // Declared after the store so that it is destroyed before it; the permits are then released
    // before the store's destructor starts waiting.
    GateGuard guard{gate};
    QSignalSpy audio(&store, &SharedFrameStore::audioReady);
    for (const QString id : {"a", "b", "z"})
        QVERIFY(store.registerInstance(id));

    // z wants its first page only, which is why z-p1.png is absent from the expected log.
    store.setWanted("z", catalog.clips["z"].atlases.mid(0, 1));
    QTRY_VERIFY(gate->reached.load());
    // While z's page is being read, a and b state what they need and a asks for its sound.
    store.setWanted("b", catalog.clips["b"].atlases);
    // Stated after b, yet a's page is expected first, so the order of these calls does not decide
    // who is served first.
    store.setWanted("a", catalog.clips["a"].atlases);
    store.requestAudio("a", "a.wav", 7);
    gate->permits.release();

    // One page for z and two each for a and b. The sound is not counted as a decode, although it
    // does appear among the six logged reads.
    QTRY_COMPARE(stat(store, "decodes"), qint64(5));
    waitIdle(store);
    QCOMPARE(pack.log()->snapshot(),
             QStringList({"z-p0.png", "a-p0.png", "b-p0.png", "a.wav", "a-p1.png", "b-p1.png"}));
    QCOMPARE(audio.size(), 1);
    // The signal carries the instance, the caller's request number, the bytes and an error text
    // that is empty on success.
    QCOMPARE(audio.at(0).at(0).toString(), QStringLiteral("a"));
    QCOMPARE(audio.at(0).at(1).toULongLong(), 7ull);
    QCOMPARE(audio.at(0).at(2).toByteArray(), pack.files().value("a.wav"));
    QCOMPARE(audio.at(0).at(3).toString(), QString());
}

void TestSharedFrameStore::decodesAndReadsOffTheGuiThread()
{
    PetPackFixture pack(16);
    ClipRecipe recipe;
    recipe.id = "a";
    recipe.frameCount = 8;
    recipe.framesPerPage = 4;
    recipe.audio = "a.wav";
    const Clip clip = pack.addClip(recipe);
    SharedFrameStore store(pack.reader(), "id", nullptr, 256 << 20);
    QSignalSpy audio(&store, &SharedFrameStore::audioReady);
    QVERIFY(store.registerInstance("a"));
    store.setWanted("a", clip.atlases);
    store.requestAudio("a", "a.wav", 1);
    QTRY_COMPARE(stat(store, "entries"), qint64(2));
    QTRY_COMPARE(audio.size(), 1);
    // Two pages and one sound. Without this count, the thread check below would also pass if
    // nothing had been read.
    QCOMPARE(pack.log()->snapshot().size(), 3);
    QVERIFY(!pack.log()->readOnGuiThread.load());
}

void TestSharedFrameStore::audioOutcomes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    // True where the name itself is refused, so the answer arrives inside requestAudio and the
    // reader is not needed.
    QTest::addColumn<bool>("atOnce");
    // The upper-case extension is accepted.
    QTest::newRow("read") << "sound.WAV" << "" << false;
    QTest::newRow("basename with a path") << "dir/sound.wav" << "Audio basename invalid" << true;
    QTest::newRow("unknown extension") << "sound.mp3" << "Audio basename invalid" << true;
    QTest::newRow("trailing line break") << "sound.wav\n" << "Audio basename invalid" << true;
    QTest::newRow("reader fails") << "missing.wav" << "Resource missing" << false;
    QTest::newRow("zero bytes") << "empty.m4a" << "Audio read size invalid" << false;
    QTest::newRow("reader throws") << "throws.caf" << "Audio resource read failed" << false;
}

void TestSharedFrameStore::audioOutcomes()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    QFETCH(bool, atOnce);
    // Not a playable sound, yet the read row expects it back unchanged: the store passes the bytes
    // on without judging their content.
    const QByteArray sound("RIFF....WAVE");
    const ReaderFunction reader = [sound](const QString &path, qint64) -> ReadResult {
        if (path == "sound.WAV")
            return ReadResult::success(sound);
        if (path == "empty.m4a")
            return ReadResult::success({});
        // An exception on the worker must become an ordinary error answer. The expected text is
        // the store's own, and "boom" does not reach the receiver.
        if (path == "throws.caf")
            throw std::runtime_error("boom");
        return ReadResult::failure("Resource missing");
    };
    SharedFrameStore store(reader, "id", nullptr, 64 << 20);
    QSignalSpy audio(&store, &SharedFrameStore::audioReady);
    // Must produce no answer at all; if it did, the counts below would be off by one.
    store.requestAudio("unregistered", file, 3);
    QVERIFY(store.registerInstance("i"));
    store.requestAudio("i", file, 3);
    // No events have been processed since the request, so an answer seen here was emitted directly
    // and not queued from the worker.
    QCOMPARE(audio.size(), atOnce ? 1 : 0);
    QTRY_COMPARE(audio.size(), 1);
    const QList<QVariant> answer = audio.at(0);
    QCOMPARE(answer.at(0).toString(), QStringLiteral("i"));
    QCOMPARE(answer.at(1).toULongLong(), 3ull);
    QCOMPARE(answer.at(3).toString(), error);
    QCOMPARE(answer.at(2).toByteArray(), error.isEmpty() ? sound : QByteArray());
}

void TestSharedFrameStore::audioBudgetTooSmall()
{
    PetPackFixture pack(16);
    ClipRecipe recipe;
    recipe.id = "a";
    recipe.audio = "a.wav";
    pack.addClip(recipe);
    // One byte below the input share, 33,554,431, so the request is refused at once and the file
    // is never read.
    SharedFrameStore store(pack.reader(), "id", nullptr, kInput - 1);
    QSignalSpy audio(&store, &SharedFrameStore::audioReady);
    QVERIFY(store.registerInstance("i"));
    store.requestAudio("i", "a.wav", 9);
    QCOMPARE(audio.size(), 1);
    QCOMPARE(audio.at(0).at(3).toString(), QStringLiteral("Scene audio input budget exceeded"));
    QVERIFY(pack.log()->snapshot().isEmpty());
}

// Compares an unpaged atlas with a paged one of the same dimensions. The unpaged one may exceed
// the budget while decoding, and the excess is reported as a separate allowance; the page has to
// fit its whole reservation into the budget.
void TestSharedFrameStore::wholeAtlasNeedsLessRoomThanPage()
{
    // 128-pixel frames, 8 columns, 64 frames: 1024 x 1024, 4,194,304 bytes decoded.
    PetPackFixture pack(128);
    ClipRecipe whole;
    whole.id = "whole";
    // Leaving framesPerPage unset gives the clip a single atlas in one file, whole.png.
    whole.frameCount = 64;
    whole.columns = 8;
    const Clip wholeClip = pack.addClip(whole);
    ClipRecipe paged = whole;
    paged.id = "paged";
    paged.framesPerPage = 64;
    const Clip pagedClip = pack.addClip(paged);
    constexpr qint64 decoded = 1024 * 1024 * 4;
    constexpr qint64 charge = 1024 * 1024 * 8 + kInput;
    QCOMPARE(charge, qint64(41'943'040));

    {
        auto gate = std::make_shared<Gate>();
        gate->path = "whole.png";
        // The budget covers the decoded pixels and nothing more, about a tenth of the reservation,
        // and the decode must still go ahead.
        SharedFrameStore store(gated(pack.reader(), gate), "id", nullptr, decoded);
        GateGuard guard{gate};
        QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
        QVERIFY(store.registerInstance("i"));
        store.setWanted("i", wholeClip.atlases);
        QTRY_VERIFY(gate->reached.load());
        // Read while the worker is held at the gate; once the job ends, the active reservation
        // falls away.
        QCOMPARE(stat(store, "activeReservationBytes"), charge);
        QCOMPARE(stat(store, "peakStoreReservationBytes"), charge);
        // 41,943,040 - 4,194,304 = 37,748,736. Budget and decoded size are equal here, so this is
        // also the amount by which the reservation exceeds the budget.
        QCOMPARE(stat(store, "peakLegacyTransientAllowanceBytes"), charge - decoded);
        QVERIFY(stat(store, "peakLegacyTransientAllowanceBytes") >= 37'748'736);
        gate->permits.release();
        QTRY_COMPARE(ready.size(), 1);
        QCOMPARE(stat(store, "residentBytes"), decoded);
        QCOMPARE(stat(store, "peakResidentBytes"), decoded);
    }
    // The limit is inclusive: a page is refused at 41,943,039 and decoded at 41,943,040.
    for (const qint64 budget : {charge - 1, charge}) {
        SharedFrameStore store(pack.reader(), "id", nullptr, budget);
        QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
        QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);
        QVERIFY(store.registerInstance("i"));
        store.setWanted("i", pagedClip.atlases);
        if (budget < charge) {
            // Checked without waiting, because the refusal is signalled from within setWanted.
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("Scene decode budget exceeded"));
            QCOMPARE(stat(store, "decodes"), qint64(0));
        } else {
            QTRY_COMPARE(ready.size(), 1);
            QCOMPARE(stat(store, "peakStoreReservationBytes"), charge);
            QCOMPARE(stat(store, "peakLegacyTransientAllowanceBytes"), qint64(0));
        }
    }
}

void TestSharedFrameStore::budgetFailureWhenEveryResidentIsWanted()
{
    PetPackFixture pack = megabytePages(2, 1);
    const auto catalog = pack.catalog();
    const Atlas first = catalog.clips["c0"].atlases.at(0);
    const Atlas second = catalog.clips["c1"].atlases.at(0);
    // 36,700,159 bytes, one short of a decode beside one resident page. The second page would fit
    // only if the first were evicted, and instance a still wants that one.
    SharedFrameStore store(pack.reader(), "id", nullptr, kPageRoom + kPageBytes - 1);
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);
    QVERIFY(store.registerInstance("a"));
    QVERIFY(store.registerInstance("b"));
    store.setWanted("a", {first});
    QTRY_COMPARE(ready.size(), 1);
    store.setWanted("b", {second});
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), second.key());
    QCOMPARE(store.failure(second), QStringLiteral("Scene decode budget exceeded"));
    QVERIFY(!store.frame(first, 0, 64).isNull()); // the wanted resident survived

    // Once refused, never tried again by this store, even with room to spare.
    store.setWanted("a", {});
    // With a's wish withdrawn the first page could be evicted, but the recorded failure stands: no
    // decode is started and no second signal is sent.
    store.setWanted("b", {second});
    waitIdle(store);
    QCOMPARE(stat(store, "decodes"), qint64(1));
    QCOMPARE(failed.size(), 1);
}

void TestSharedFrameStore::evictsLeastRecentlyUsedUnwantedAtlas()
{
    PetPackFixture pack = megabytePages(1, 3);
    const QList<Atlas> pages = pack.catalog().clips["c0"].atlases;
    // Room for one decode beside one resident page, but not beside two.
    constexpr qint64 budget = kPageRoom + 2 * kPageBytes - 1;
    // The budget is 37,748,735. A decode beside one resident page needs 36,700,160 and fits;
    // beside two it needs 37,748,736, one byte too many, so loading page 2 forces exactly one
    // eviction.
    SharedFrameStore store(pack.reader(), "id", nullptr, budget);
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QVERIFY(store.registerInstance("i"));
    store.setWanted("i", {pages[0]});
    QTRY_COMPARE(ready.size(), 1);
    store.setWanted("i", {pages[1]});
    QTRY_COMPARE(ready.size(), 2);
    QCOMPARE(stat(store, "entries"), qint64(2));
    // Page 0 is used again, so page 1 is now the older one; a refused cut changes nothing.
    QVERIFY(!store.frame(pages[0], 5, 64).isNull());
    QVERIFY(store.frame(pages[1], 64, 0).isNull());
    // Neither resident is wanted any more, so both may go and the last use decides between them.
    store.setWanted("i", {pages[2]});
    QTRY_COMPARE(ready.size(), 3);
    QCOMPARE(stat(store, "entries"), qint64(2));
    QVERIFY(!store.frame(pages[0], 0, 64).isNull());
    // Frame numbers count through the whole clip, so 64 is the first frame of page 1. The request
    // is valid and returns null because that page was evicted.
    QVERIFY(store.frame(pages[1], 64, 64).isNull());
    QVERIFY(!store.frame(pages[2], 128, 64).isNull());
    QVERIFY(stat(store, "peakStoreReservationBytes") <= budget);
    // At no time were three pages resident: the old one went before the new one was added.
    QCOMPARE(stat(store, "peakResidentBytes"), 2 * kPageBytes);
}

void TestSharedFrameStore::frameBounds_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("frameSize");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("expected"); // frame number shown, -1 for a null image
    // The page holds frames 4..7 of a clip, 16-pixel frames in 2 columns (32 x 32).
    QTest::newRow("first frame of the page") << 4 << 16 << 2 << 4;
    QTest::newRow("last frame of the page") << 7 << 16 << 2 << 7;
    QTest::newRow("before the page") << 3 << 16 << 2 << -1;
    QTest::newRow("after the page") << 8 << 16 << 2 << -1;
    QTest::newRow("frame size 0") << 4 << 0 << 2 << -1;
    QTest::newRow("frame size 513") << 4 << 513 << 2 << -1;
    // Frame 7 is the fourth on its page, in column 1 and row 1. At 17 pixels it would cover 17 to
    // 33 in each direction, beyond the 32-pixel image.
    QTest::newRow("rectangle past the image") << 7 << 17 << 2 << -1;
    QTest::newRow("no columns") << 4 << 16 << 0 << -1;
}

void TestSharedFrameStore::frameBounds()
{
    QFETCH(int, frame);
    QFETCH(int, frameSize);
    QFETCH(int, columns);
    QFETCH(int, expected);
    PetPackFixture pack(16);
    ClipRecipe recipe;
    recipe.id = "a";
    recipe.frameCount = 8;
    recipe.framesPerPage = 4;
    recipe.columns = 2;
    const Atlas page = pack.addClip(recipe).atlases.at(1);
    SharedFrameStore store(pack.reader(), "id", nullptr, 64 << 20);
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QVERIFY(store.registerInstance("i"));
    store.setWanted("i", {page});
    QTRY_COMPARE(ready.size(), 1);
    // Altering a copy leaves the loaded page as it is and varies only the layout passed in with
    // the request.
    Atlas asked = page;
    asked.columns = columns;
    QImage image = store.frame(asked, frame, frameSize);
    // The fixture reads the number back from the pixels, so this proves that the right cell was
    // cut and not merely that some image came back.
    QCOMPARE(PetPackFixture::frameNumber(image), expected);
    if (expected >= 0) {
        QCOMPARE(image.size(), QSize(frameSize, frameSize));
        // A detached copy: painting over it leaves the resident atlas alone.
        image.fill(Qt::black);
        QCOMPARE(PetPackFixture::frameNumber(store.frame(asked, frame, frameSize)), expected);
    }
    // The display cut answers for the same frames with the same pixels, in the format Qt Quick draws
    // without converting, and is as detached.
    QImage display = store.displayFrame(asked, frame, frameSize);
    QCOMPARE(PetPackFixture::frameNumber(display), expected);
    if (expected >= 0) {
        QCOMPARE(display.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(display, store.frame(asked, frame, frameSize).convertToFormat(QImage::Format_ARGB32_Premultiplied));
        display.fill(Qt::black);
        QCOMPARE(PetPackFixture::frameNumber(store.displayFrame(asked, frame, frameSize)), expected);
    }
}

void TestSharedFrameStore::releasingLastInstanceDropsResidents()
{
    PetPackFixture pack(16);
    ClipRecipe recipe;
    recipe.id = "a";
    recipe.frameCount = 8;
    recipe.framesPerPage = 4;
    const Clip clip = pack.addClip(recipe);
    // Replaced after addClip, so the catalog still expects the original content and the page fails
    // its digest check.
    pack.files()["a-p1.png"] = "broken";
    SharedFrameStore store(pack.reader(), "id", nullptr, 64 << 20);
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);
    QVERIFY(store.registerInstance("a"));
    QVERIFY(store.registerInstance("b"));
    store.setWanted("a", clip.atlases);
    QTRY_COMPARE(failed.size(), 1);
    // Page 0 is served before the broken page 1, so its success has already arrived when the
    // failure is seen.
    QCOMPARE(ready.size(), 1);
    store.releaseInstance("a");
    // Nobody wants page 0 now, but it stays resident as long as b is registered.
    QCOMPARE(stat(store, "entries"), qint64(1));
    store.releaseInstance("b");
    QCOMPARE(stat(store, "entries"), qint64(0));
    QCOMPARE(stat(store, "instances"), qint64(0));
    // The failure text outlives the residents and the instances.
    QCOMPARE(store.failure(clip.atlases.at(1)), QStringLiteral("Page plaintext digest mismatch"));
}

// Revokes the store while the worker is inside a read. The state must be cleared at once, and the
// late result must vanish without a success or failure signal.
void TestSharedFrameStore::revokeMakesRunningJobStale()
{
    PetPackFixture pack(16);
    ClipRecipe recipe;
    recipe.id = "a";
    recipe.frameCount = 4;
    recipe.framesPerPage = 4;
    recipe.audio = "a.wav";
    const Clip clip = pack.addClip(recipe);
    auto gate = std::make_shared<Gate>();
    gate->path = "a-p0.png";
    SharedFrameStore store(gated(pack.reader(), gate), "id", nullptr, 64 << 20);
    GateGuard guard{gate};
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QSignalSpy failed(&store, &SharedFrameStore::resourceFailed);
    QSignalSpy audio(&store, &SharedFrameStore::audioReady);
    QSignalSpy revoked(&store, &SharedFrameStore::revoked);
    QVERIFY(store.registerInstance("a"));
    store.setWanted("a", clip.atlases);
    QTRY_VERIFY(gate->reached.load());

    store.revoke();
    // A repeated call changes nothing and emits no second signal.
    store.revoke();
    QCOMPARE(revoked.size(), 1);
    QVERIFY(store.isRevoked());
    // Taken while the worker is still blocked: instances and residents are dropped without waiting
    // for the job.
    const QJsonObject stats = store.statistics();
    QCOMPARE(stats.value("revoked").toBool(), true);
    QCOMPARE(stats.value("instances").toInt(), 0);
    QCOMPARE(stats.value("entries").toInt(), 0);

    gate->permits.release();
    QTRY_COMPARE(stat(store, "staleResultsDiscarded"), qint64(1));
    QCOMPARE(ready.size(), 0);
    QCOMPARE(failed.size(), 0);
    QVERIFY(!store.registerInstance("b"));
    store.requestAudio("a", "a.wav", 1);
    // Gives a queued answer the chance to arrive, so that the zero below means none was sent.
    QCoreApplication::processEvents();
    QCOMPARE(audio.size(), 0);
    QVERIFY(store.frame(clip.atlases.at(0), 0, 16).isNull());
    // The job counts as a decode even though its result was thrown away.
    QCOMPARE(stat(store, "decodes"), qint64(1));
}

// Changes the wish during the read. The finished page 0 must not become resident or be announced,
// and the worker has to move on to page 1.
void TestSharedFrameStore::resultNobodyWantsIsDiscarded()
{
    PetPackFixture pack(16);
    ClipRecipe recipe;
    recipe.id = "a";
    recipe.frameCount = 8;
    recipe.framesPerPage = 4;
    const Clip clip = pack.addClip(recipe);
    auto gate = std::make_shared<Gate>();
    gate->path = "a-p0.png";
    SharedFrameStore store(gated(pack.reader(), gate), "id", nullptr, 64 << 20);
    GateGuard guard{gate};
    QSignalSpy ready(&store, &SharedFrameStore::resourceReady);
    QVERIFY(store.registerInstance("i"));
    store.setWanted("i", {clip.atlases.at(0)});
    QTRY_VERIFY(gate->reached.load());
    store.setWanted("i", {clip.atlases.at(1)});
    gate->permits.release();
    QTRY_COMPARE(ready.size(), 1);
    QCOMPARE(ready.at(0).at(0).toString(), clip.atlases.at(1).key());
    QCOMPARE(stat(store, "staleResultsDiscarded"), qint64(1));
    QCOMPARE(stat(store, "entries"), qint64(1));
}

void TestSharedFrameStore::statisticsShape()
{
    SharedFrameStore store(PetPackFixture().reader(), "content-identity", nullptr, 83'886'080);
    QVERIFY(store.registerInstance("i"));
    const QJsonObject stats = store.statistics();
    const QStringList keys = stats.keys();
    // Compared as sets, so the order of keys does not matter, but a missing key fails as surely as
    // an additional one.
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()),
             QSet<QString>({"schema", "contentIdentity", "instances", "entries", "residentBytes",
                            "residentBudgetBytes", "activeReservationBytes", "peakResidentBytes",
                            "peakStoreReservationBytes", "peakLegacyTransientAllowanceBytes", "decodes",
                            "staleResultsDiscarded", "decodeWorkers", "revoked", "accounting"}));
    QCOMPARE(stats.value("schema").toString(), QStringLiteral("pet-frame-store/v1"));
    QCOMPARE(stats.value("contentIdentity").toString(), QStringLiteral("content-identity"));
    QCOMPARE(stats.value("instances").toInt(), 1);
    QCOMPARE(stats.value("residentBudgetBytes").toDouble(), 83'886'080.0);
    QCOMPARE(stats.value("decodeWorkers").toInt(), 1);
    QCOMPARE(stats.value("revoked").toBool(), false);
    QVERIFY(!stats.value("accounting").toString().isEmpty());
}

// Supplies main with an application object, which the event processing in these tests relies on.
// The moc output is included below because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_MAIN(TestSharedFrameStore)
#include "tst_shared_frame_store.moc"
