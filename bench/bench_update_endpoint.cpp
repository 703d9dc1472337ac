// authorizedArchive against its floor: parsing the same two URLs with QUrl in the same run. The
// ratio shows that the archive pattern is compiled once, not per call.
#include "UpdateEndpoint.h"

#include <QRegularExpression>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

QString feedText() { return TamselSoftware::updateFeed(TamselSoftware::serviceOrigin()).toString(); }

QString archiveText()
{
    return TamselSoftware::downloadOrigin().toString() + QStringLiteral("/app/qt/macos/tamsel-qt-0.2.2.zip");
}

void BM_ParseBothUrls(benchmark::State &state)
{
    const QString feed = feedText(), archive = archiveText();
    for (auto _ : state) {
        QUrl f(feed), a(archive);
        benchmark::DoNotOptimize(f.isValid() && a.isValid());
    }
}
BENCHMARK(BM_ParseBothUrls);

void BM_AuthorizedArchive(benchmark::State &state)
{
    const QString feed = feedText(), archive = archiveText();
    for (auto _ : state) {
        const QUrl result = TamselSoftware::authorizedArchive(QUrl(feed), QUrl(archive));
        benchmark::DoNotOptimize(result.isEmpty());
    }
}
BENCHMARK(BM_AuthorizedArchive);

// What it would cost to compile the pattern on every call, for comparison.
void BM_PatternCompiledPerCall(benchmark::State &state)
{
    const QString path = QStringLiteral("/app/qt/macos/tamsel-qt-0.2.2.zip");
    for (auto _ : state) {
        const QRegularExpression pattern(QStringLiteral("\\A/app/qt/macos/tamsel-qt-[A-Za-z0-9][A-Za-z0-9_.-]*\\.zip\\z"));
        benchmark::DoNotOptimize(pattern.match(path).hasMatch());
    }
}
BENCHMARK(BM_PatternCompiledPerCall);

} // namespace

BENCHMARK_MAIN();
