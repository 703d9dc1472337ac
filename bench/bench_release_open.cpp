// Opening a verified content release (every listed file read and hashed, every page and room image
// decoded once) beside the floor it cannot beat: a plain read plus SHA-256 of the same files,
// measured in the same run. The counter "x_plain" is the opening's time over the floor's.
#include "ContentSnapshot.h"
#include "ContentUpdateStore.h"
#include "ReleaseKey.h"
#include "ReleasePacker.h"
#include "ReleaseStaging.h"
#include "ResourceGateway.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

const QString bundleRoot = QStringLiteral(TAMSEL_BUNDLE_DIR);
const QString scope = QString(64, QLatin1Char('b'));

// A signed release laid out in a temporary cache directory that lives as long as this object. The
// constructor's order matters: the key comes before the document it signs, and the document before
// the release directory, whose name is derived from it.
struct PackedRelease {
    QTemporaryDir temporary;
    QString cacheRoot;
    QString directory;
    QByteArray document;
    QStringList files; // every listed file, as paths
    QString error;

    PackedRelease()
    {
        const TamselRelease::ReleaseKey key = TamselRelease::ReleaseKey::generate();
        // The key pair is new in every run, so the matching public key is published through the
        // process environment before any snapshot is opened.
        qputenv("TAMSEL_TEST_CONTENT_KEY", key.publicKey().toBase64());
        document = TamselRelease::signedDocument(TamselRelease::releasePayload(bundleRoot, 7, 17), key);
        // The canonical path resolves symbolic links in the temporary directory's location, so the
        // paths built from it contain none from there.
        cacheRoot = QDir(temporary.path()).canonicalPath() + QStringLiteral("/cache");
        // The 7 repeats the one given to releasePayload above; change both together.
        directory = cacheRoot + QStringLiteral("/releases/") + TamselUpdates::makeReleaseID(document, 7);
        QDir().mkpath(cacheRoot + QStringLiteral("/.readers"));
        QDir().mkpath(directory);
        // The written bytes are flushed at the latest when this local file object is destroyed at
        // the end of the constructor, before packed() hands the release out.
        QFile release(directory + QStringLiteral("/release.json"));
        release.open(QIODevice::WriteOnly);
        release.write(document);
        for (const QString module : {QStringLiteral("H3"), QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")}) {
            // QFile::copy does not create missing directories, so the module's directory has to
            // exist first.
            QDir().mkpath(directory + QLatin1Char('/') + module);
            for (const QString &name : QDir(bundleRoot + QLatin1Char('/') + module).entryList(QDir::Files)) {
                const QString target = directory + QLatin1Char('/') + module + QLatin1Char('/') + name;
                QFile::copy(bundleRoot + QLatin1Char('/') + module + QLatin1Char('/') + name, target);
                // Only the module files are recorded. release.json is left out, so the floor does
                // not read it.
                files.append(target);
            }
        }
    }
};

// Built on the first call and then shared, so both benchmarks work on the same files. The callers
// make that first call before their timed loops.
PackedRelease &packed()
{
    static PackedRelease release;
    return release;
}

// Times itself and returns seconds, so openContentSnapshot can use the result for its ratio while
// the library's own timer is paused.
double plainReadAndHashSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    for (const QString &path : packed().files) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void openContentSnapshot(benchmark::State &state)
{
    PackedRelease &release = packed();
    TamselUpdates::ResourceGateway gateway(scope);
    const TamselUpdates::ContentUpdateStore::Context store{{release.cacheRoot, scope, 17, 1},
                                                           QUuid::createUuid().toString(QUuid::WithoutBraces)};
    double opening = 0;
    double floor = 0;
    for (auto _ : state) {
        // Timed by hand as well as by the library, because the ratio needs the opening's total as
        // a number. The snapshot dies at the end of the try block, so its destruction is counted
        // in both.
        const auto start = std::chrono::steady_clock::now();
        try {
            const auto snapshot =
                TamselUpdates::openContentSnapshot(store, release.directory, release.document, gateway.begin());
            benchmark::DoNotOptimize(snapshot.get());
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            return;
        }
        opening += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The floor is measured right after each opening, so both sums cover the same number of
        // passes under similar conditions, while the pause keeps it out of the reported time.
        state.PauseTiming();
        floor += plainReadAndHashSeconds();
        state.ResumeTiming();
    }
    // With 1.2 s of openings and 0.4 s of plain reads this reports 3. The guard avoids a division
    // by zero.
    state.counters["x_plain"] = floor > 0 ? opening / floor : 0;
}
BENCHMARK(openContentSnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

void baselinePlainReadAndHash(benchmark::State &state)
{
    // Builds the release up front, so that packing and signing do not land in the first timed
    // pass.
    packed();
    for (auto _ : state)
        benchmark::DoNotOptimize(plainReadAndHashSeconds());
}
BENCHMARK(baselinePlainReadAndHash)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // Created first, so Qt removes its own options from argc and argv before the benchmark library
    // parses what remains. It keeps referring to both, and it must outlive the benchmarks.
    QGuiApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
