// Playback latency and frame-store memory, each beside a baseline measured in the same run:
//  - BM_FirstFrameOfUncachedAction: playAction on a fresh store until the first frame is shown,
//    beside BM_PlainPngDecode, a plain QImage decode of the same first page.
//  - BM_PeakDecodedBytesAcrossPack: every action of the pack played in turn through every page
//    within the application's budget; the counters set the store's peaks beside the bytes that
//    decoding every page of the pack would take without eviction.
//  - BM_TickWithoutChange and BM_TickDeliveringFrame: one playback tick of the idle loop with all
//    its pages decoded, once when the frame to show is the one shown and once when the clock has
//    moved on a frame (cut, copied and handed to three sprites, as the application's pet window
//    and farm window hold), beside BM_CopyOneFrameBytes, a bare copy of one frame's bytes.
// The pack is the shipped H3 pack when the bundle has been generated, otherwise a generated one.

#include "Catalog.h"
#include "PetPackFixture.h"
#include "PetPlaybackController.h"
#include "PetSpriteItem.h"
#include "SharedFrameStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

using namespace PetPlayback;

namespace {

constexpr qint64 kAppBudget = 83'886'080;

struct Pack {
    QString origin;
    Catalog catalog;
    ReaderFunction reader;
    QStringList actions; // every clip, "idle" last
};

std::optional<Pack> bundledPack()
{
    const QString module = QStringLiteral(TAMSEL_BUNDLE_DIR) + QStringLiteral("/H3");
    QFile manifest(module + QStringLiteral("/manifest.json"));
    if (!manifest.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString message;
    const std::optional<Catalog> catalog = Catalog::parse(manifest.read(262'144 + 1), &message);
    if (!catalog) {
        std::fprintf(stderr, "shipped H3 manifest refused (%s); using a generated pack\n", qPrintable(message));
        return std::nullopt;
    }
    Pack pack;
    pack.origin = module;
    pack.catalog = *catalog;
    pack.reader = [module](const QString &path, qint64 maxBytes) -> ReadResult {
        QFile file(module + QLatin1Char('/') + path);
        if (!file.open(QIODevice::ReadOnly))
            return ReadResult::failure(QStringLiteral("Resource missing"));
        if (file.size() > maxBytes)
            return ReadResult::failure(QStringLiteral("Resource too large"));
        return ReadResult::success(file.readAll());
    };
    return pack;
}

Pack generatedPack()
{
    // Sixteen actions of 48 frames of 192 pixels, 16 to a page (768 x 768): three pages each.
    PetTest::PetPackFixture fixture(192);
    PetTest::ClipRecipe idle;
    idle.id = QStringLiteral("idle");
    idle.frameCount = 48;
    idle.fps = 12;
    idle.loop = true;
    idle.framesPerPage = 16;
    fixture.addClip(idle);
    for (int i = 0; i < 15; ++i) {
        PetTest::ClipRecipe recipe = idle;
        recipe.id = QStringLiteral("action%1").arg(i, 2, 10, QLatin1Char('0'));
        recipe.loop = false;
        fixture.addClip(recipe);
    }
    Pack pack;
    pack.origin = QStringLiteral("generated");
    pack.catalog = fixture.catalog();
    pack.reader = fixture.reader();
    return pack;
}

const Pack &thePack()
{
    static const Pack pack = [] {
        Pack p = bundledPack().value_or(generatedPack());
        for (auto it = p.catalog.clips.cbegin(); it != p.catalog.clips.cend(); ++it) {
            if (it.key() != QLatin1String("idle"))
                p.actions.append(it.key());
        }
        p.actions.append(QStringLiteral("idle"));
        std::fprintf(stderr, "pack: %s, %lld actions\n", qPrintable(p.origin), static_cast<long long>(p.actions.size()));
        return p;
    }();
    return pack;
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void BM_FirstFrameOfUncachedAction(benchmark::State &state)
{
    const Pack &pack = thePack();
    const QString action = pack.actions.at(state.range(0) % pack.actions.size());
    for (auto _ : state) {
        SharedFrameStore store(pack.reader, QStringLiteral("bench"), nullptr, kAppBudget);
        PetPlaybackController player(&store, pack.catalog, QStringLiteral("bench"));
        QElapsedTimer timer;
        timer.start();
        player.playAction(action);
        if (!waitFor([&] { return player.displayedFrame() >= 0 || player.status() == QLatin1String("error"); })) {
            state.SkipWithError("no first frame");
            break;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (player.status() == QLatin1String("error")) {
            state.SkipWithError(qPrintable(player.error()));
            break;
        }
    }
    state.SetLabel(qPrintable(action));
}

void BM_PlainPngDecode(benchmark::State &state)
{
    const Pack &pack = thePack();
    const QString action = pack.actions.at(state.range(0) % pack.actions.size());
    const Atlas first = pack.catalog.clips.value(action).atlases.value(0);
    const ReadResult read = pack.reader(first.file, 33'554'432);
    if (!read.ok()) {
        state.SkipWithError(qPrintable(read.error));
        return;
    }
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QImage image = QImage::fromData(read.bytes, "PNG").convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        benchmark::DoNotOptimize(image.constBits());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.SetLabel(qPrintable(action));
}

void BM_PeakDecodedBytesAcrossPack(benchmark::State &state)
{
    const Pack &pack = thePack();
    double allPages = 0;
    for (const Clip &clip : pack.catalog.clips) {
        for (const Atlas &atlas : clip.atlases)
            allPages += double(atlas.width) * atlas.height * 4;
    }
    QJsonObject stats;
    for (auto _ : state) {
        qint64 nowNs = 0;
        SharedFrameStore store(pack.reader, QStringLiteral("bench"), nullptr, kAppBudget);
        PetPlaybackController player(&store, pack.catalog, QStringLiteral("bench"), nullptr, [&] { return nowNs; });
        for (const QString &action : pack.actions) {
            const Clip clip = pack.catalog.clips.value(action);
            player.playAction(action);
            if (!waitFor([&] { return player.status() != QLatin1String("loading"); })) {
                state.SkipWithError("action did not start");
                return;
            }
            const qint64 start = nowNs;
            // Show the first frame of every page, then run past the end.
            for (const Atlas &atlas : clip.atlases) {
                nowNs = start + qint64(atlas.startFrame / clip.fps * 1e9) + 1'000'000;
                const int expected = qMin(atlas.startFrame, clip.frameCount - 1);
                if (!waitFor([&] { return player.displayedFrame() >= expected || !player.error().isEmpty(); })) {
                    state.SkipWithError("page not shown");
                    return;
                }
            }
            if (!player.error().isEmpty()) {
                state.SkipWithError(qPrintable(action + QStringLiteral(": ") + player.error()));
                return;
            }
            nowNs = start + qint64(clip.duration * 1e9) + 1'000'000;
        }
        stats = store.statistics();
    }
    state.counters["budgetBytes"] = double(kAppBudget);
    state.counters["allPagesDecodedBytes"] = allPages;
    state.counters["peakResidentBytes"] = stats.value(QStringLiteral("peakResidentBytes")).toDouble();
    state.counters["peakStoreReservationBytes"] = stats.value(QStringLiteral("peakStoreReservationBytes")).toDouble();
    state.counters["decodes"] = stats.value(QStringLiteral("decodes")).toDouble();
    state.SetLabel(qPrintable(thePack().origin));
}

// A player of the pack's idle loop whose pages are all decoded, on a clock the benchmark moves.
struct IdleRig {
    qint64 nowNs = 0;
    SharedFrameStore store{thePack().reader, QStringLiteral("bench"), nullptr, kAppBudget};
    PetPlaybackController player{&store, thePack().catalog, QStringLiteral("bench"), nullptr, [this] { return nowNs; }};
    PetSpriteItem sprites[3];
    Clip idle = thePack().catalog.clips.value(QStringLiteral("idle"));

    // Plays the loop once through, frame by frame; false when a frame never came.
    bool warm()
    {
        for (PetSpriteItem &sprite : sprites)
            sprite.setController(&player);
        player.playAction(QStringLiteral("idle"));
        if (!waitFor([&] { return player.status() == QLatin1String("playing"); }))
            return false;
        for (int frame = 0; frame < idle.frameCount; ++frame) {
            nowNs = frameTime(frame);
            if (!waitFor([&] { return player.displayedFrame() == frame || !player.error().isEmpty(); }))
                return false;
        }
        return player.error().isEmpty();
    }
    qint64 frameTime(qint64 frame) const { return qint64((double(frame) + 0.5) * 1e9 / idle.fps); }
    // One tick, as the store's ready signal runs it.
    void tick() { emit store.resourceReady(QString()); }
};

void BM_TickWithoutChange(benchmark::State &state)
{
    IdleRig rig;
    if (!rig.warm()) {
        state.SkipWithError("idle loop did not play");
        return;
    }
    const quint64 serial = rig.player.frameSerial();
    for (auto _ : state)
        rig.tick();
    if (rig.player.frameSerial() != serial)
        state.SkipWithError("a tick without change delivered a frame");
    state.counters["decodes"] = rig.store.statistics().value(QStringLiteral("decodes")).toDouble();
}

void BM_TickDeliveringFrame(benchmark::State &state)
{
    IdleRig rig;
    if (!rig.warm()) {
        state.SkipWithError("idle loop did not play");
        return;
    }
    const quint64 serial = rig.player.frameSerial();
    const qint64 decodes = rig.store.statistics().value(QStringLiteral("decodes")).toInteger();
    qint64 frame = rig.idle.frameCount;
    for (auto _ : state) {
        rig.nowNs = rig.frameTime(++frame);
        rig.tick();
    }
    if (rig.player.frameSerial() - serial != state.iterations())
        state.SkipWithError("not every tick delivered a frame");
    state.counters["decodesWhilePlaying"] =
        double(rig.store.statistics().value(QStringLiteral("decodes")).toInteger() - decodes);
}

void BM_CopyOneFrameBytes(benchmark::State &state)
{
    const int side = thePack().catalog.frameSize;
    QImage frame(side, side, QImage::Format_RGBA8888_Premultiplied);
    frame.fill(Qt::transparent);
    QImage copy(frame.size(), frame.format());
    for (auto _ : state) {
        std::memcpy(copy.bits(), frame.constBits(), std::size_t(frame.sizeInBytes()));
        benchmark::DoNotOptimize(copy.constBits());
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_TickWithoutChange);
BENCHMARK(BM_TickDeliveringFrame);
BENCHMARK(BM_CopyOneFrameBytes);
BENCHMARK(BM_FirstFrameOfUncachedAction)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPngDecode)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakDecodedBytesAcrossPack)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
