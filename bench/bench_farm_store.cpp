// The cost of one committed farm action (revision check, encode, atomic save, directory sync)
// beside its baseline: a bare QSaveFile write of the same document bytes.
#include "FarmFixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Resolves symbolic links, as in the temporary path on macOS. The directory must already exist,
// since canonicalFilePath returns an empty string otherwise.
QString canonicalTempDir(const QTemporaryDir &dir)
{
    return QFileInfo(dir.path()).canonicalFilePath();
}

void farmActionCommit(benchmark::State &state)
{
    QTemporaryDir dir;
    // Each clock reading moves time on by 150000, so the first one returns 1,800,000,150,000. The
    // store's lambda holds a reference to now, so now is declared first and outlives the store.
    qint64 now = 1'800'000'000'000;
    FarmStore store(canonicalTempDir(dir), {}, {}, [&now] { return now += 150000; }, [] { return 0.5; });
    if (!store.healthy()) {
        state.SkipWithError("farm store unhealthy");
        return;
    }
    int plot = 0;
    for (auto _ : state) {
        if (!FarmFixtures::advancePlot(store, plot)) {
            state.SkipWithError(store.error().toUtf8().constData());
            return;
        }
        // Goes round plots 0 to 8, so successive commits change different plots of one growing
        // history.
        plot = (plot + 1) % 9;
    }
    state.SetItemsProcessed(state.iterations());
}

// The document is made and read into memory before the loop, so only the saving is timed.
void bareSaveFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString root = canonicalTempDir(dir);
    QByteArray bytes;
    {
        // The same document the farm store writes, with a few plots under way.
        qint64 now = 1'800'000'000'000;
        FarmStore store(root + QStringLiteral("/farm"), {}, {}, [&now] { return now += 150000; }, [] { return 0.5; });
        // Fourteen steps advance plots 0 to 4 twice and plots 5 to 8 once.
        for (int i = 0; i < 14; ++i)
            FarmFixtures::advancePlot(store, i % 9);
        QFile file(root + QStringLiteral("/farm/farm-v1.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("no farm document");
            return;
        }
        bytes = file.readAll();
    }
    const QString path = root + QStringLiteral("/bare.json");
    for (auto _ : state) {
        QSaveFile file(path);
        // Without the fallback, open fails when no temporary file can be made, so a plain
        // overwrite is never timed in place of an atomic save.
        file.setDirectWriteFallback(false);
        // A short write stops the chain before commit, and the QSaveFile destructor then discards
        // the temporary file.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            state.SkipWithError("bare save failed");
            return;
        }
    }
    // One item is one save here and one action in the other benchmark, so the item rates compare
    // directly.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

} // namespace

BENCHMARK(bareSaveFile)->Name("baseline/bare_qsavefile_write");
BENCHMARK(farmActionCommit)->Name("farm_store/action_commit");

BENCHMARK_MAIN();
