// The built-in snapshot's opening and one verified page read, each beside the floor it cannot
// beat: a plain read plus SHA-256 of the same files, measured in the same run.
#include "ProtectedSnapshot.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

const QString bundleRoot = QStringLiteral(TAMSEL_BUNDLE_DIR);

// Loads the whole file into memory and hashes it in one call, with no parsing or comparison, which
// keeps it a lower bound for the verified paths.
QByteArray plainReadAndHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The largest listed page of "H3": the costliest read the frame store makes.
QString largestPage()
{
    QFile index(bundleRoot + "/protected-index.json");
    if (!index.open(QIODevice::ReadOnly))
        return {};
    // Sizes come from the index entries, not from the files on disk.
    const QJsonObject files = QJsonDocument::fromJson(index.readAll()).object().value("files").toObject();
    QString best;
    // Starting below zero lets a page listed with 0 bytes, or with no size at all (which reads as
    // 0), still be chosen over having none.
    qint64 bestBytes = -1;
    for (auto it = files.begin(); it != files.end(); ++it) {
        const qint64 bytes = it.value().toObject().value("bytes").toInteger();
        // The strict comparison keeps the first of equally large pages.
        if (it.key().startsWith("H3/") && it.key().endsWith(".png") && bytes > bestBytes) {
            // Drops the "H3/" prefix, so "H3/a.png" becomes "a.png": read() takes the module as a
            // separate argument, and the baseline puts the prefix back.
            best = it.key().mid(3);
            bestBytes = bytes;
        }
    }
    return best;
}

// What the opening reads and hashes: the index and the three metadata files.
const QStringList openedFiles{"protected-index.json", "H3/manifest.json", "OriginalVideo/manifest.json",
                              "Rooms/scene.json"};

void openBundled(benchmark::State &state)
{
    // Each pass opens a new snapshot and destroys it at the end of the pass, so its teardown is
    // part of the measured time.
    for (auto _ : state) {
        const auto snapshot = TamselResources::ProtectedSnapshot::openBundled(bundleRoot);
        if (!snapshot->valid()) {
            state.SkipWithError(qPrintable(snapshot->error()));
            return;
        }
        benchmark::DoNotOptimize(snapshot.get());
    }
}
BENCHMARK(openBundled)->Unit(benchmark::kMicrosecond);

void openBaselinePlainReadAndHash(benchmark::State &state)
{
    for (auto _ : state) {
        for (const QString &file : openedFiles)
            benchmark::DoNotOptimize(plainReadAndHash(bundleRoot + "/" + file));
    }
}
BENCHMARK(openBaselinePlainReadAndHash)->Unit(benchmark::kMicrosecond);

void verifiedPageRead(benchmark::State &state)
{
    // Opened once outside the loop, so only the page read is timed.
    const auto snapshot = TamselResources::ProtectedSnapshot::openBundled(bundleRoot);
    const QString page = largestPage();
    // An empty page name means that the index could not be opened or lists no H3 page.
    if (!snapshot->valid() || page.isEmpty()) {
        state.SkipWithError("shipped bundle does not open");
        return;
    }
    qint64 bytes = 0;
    for (auto _ : state) {
        const PetPlayback::ReadResult result = snapshot->read("H3", page, 33554432);
        if (!result.ok()) {
            state.SkipWithError(qPrintable(result.error));
            return;
        }
        // Adds up what the reads really returned, so the reported throughput does not depend on
        // the size given in the index.
        bytes += result.bytes.size();
        benchmark::DoNotOptimize(result.bytes.constData());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(verifiedPageRead)->Unit(benchmark::kMicrosecond);

void pageBaselinePlainReadAndHash(benchmark::State &state)
{
    // Picks the same page as verifiedPageRead, which makes the two throughputs directly
    // comparable.
    const QString path = bundleRoot + "/H3/" + largestPage();
    const qint64 size = QFile(path).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(plainReadAndHash(path));
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(pageBaselinePlainReadAndHash)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
