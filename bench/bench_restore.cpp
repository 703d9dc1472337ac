// The start-up recovery of a full-size restore intent (shortcuts and schedule near their 1 MiB bound)
// beside its baseline, measured in the same run: one QJsonDocument decode of the intent plus the
// atomic writes of the same files (the previous safe backup and every module). Recovery adds the
// intent's checks, the module locks, the reads of every live file and of the intent before each
// step, and the read-back of each write; it should stay within 5 times the baseline.
#include "BackupPrimitives.h"
#include "FakeModules.h"
#include "Session.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

using namespace TamselBackup;

namespace {

// Live files, the intent, and the files the intent writes, all prepared once.
struct Fixture {
    QTemporaryDir dir;
    QString root;
    QMap<QString, QByteArray> before;
    QByteArray intent;
    QList<QPair<QString, QByteArray>> writes; // path, bytes: the previous backup, then the modules

    Fixture()
    {
        root = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/root");
        QDir().mkpath(root);
        const Owner owner = FakeModules::owner();
        const QList<Module> modules = FakeModules::storeModules();
        for (const Module &m : modules) {
            // Just under the bound once wrapped in the live document.
            const int payload = m.maxBytes - 512;
            const QByteArray bytes = canonical(FakeModules::localDocument(owner, QString(payload, QLatin1Char('b'))));
            before.insert(m.filename, bytes);
        }
        reset();
        Session session(root, owner.device, modules);
        const Snapshot preview = session.capture(owner, {});
        QJsonObject package = preview.package;
        QJsonObject packaged = package.value(QStringLiteral("modules")).toObject();
        for (const QString &key : packaged.keys()) {
            QJsonObject m = packaged.value(key).toObject();
            m.insert(QStringLiteral("payload"), QString(m.value(QStringLiteral("payload")).toString().size(), QLatin1Char('a')));
            packaged.insert(key, m);
        }
        package.insert(QStringLiteral("modules"), packaged);
        if (!session.prepareRestore(package, owner, QStringLiteral("restore"), preview))
            throw std::runtime_error(session.error().toStdString());
        intent = readFile(root + QStringLiteral("/backup-pending-v1.json"), int(MaxDocumentBytes));
        const QJsonObject decoded = decodeCanonical(intent);
        writes.append({ root + QStringLiteral("/backup-previous-v1.json"),
                        canonical(decoded.value(QStringLiteral("previous")).toObject()) });
        for (const QJsonValue &e : decoded.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject entry = e.toObject();
            writes.append({ root + QLatin1Char('/') + entry.value(QStringLiteral("file")).toString(),
                            canonical(entry.value(QStringLiteral("after")).toObject()) });
        }
    }

    // The live files back in their state before, no intent.
    void reset() const
    {
        for (auto it = before.begin(); it != before.end(); ++it)
            writeAtomically(root + QLatin1Char('/') + it.key(), it.value());
        QFile::remove(root + QStringLiteral("/backup-pending-v1.json"));
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void recoverPending(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        writeAtomically(f.root + QStringLiteral("/backup-pending-v1.json"), f.intent);
        auto session = std::make_unique<Session>(f.root, FakeModules::owner().device, FakeModules::storeModules());
        state.ResumeTiming();
        if (!session->recoverPending()) {
            state.SkipWithError(session->error().toUtf8().constData());
            return;
        }
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * f.intent.size());
}

void decodeAndWrite(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
        const QJsonDocument document = QJsonDocument::fromJson(f.intent);
        benchmark::DoNotOptimize(document);
        for (const auto &[path, bytes] : f.writes) {
            if (!writeAtomically(path, bytes)) {
                state.SkipWithError("write failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * f.intent.size());
}

// Prints every run as usual and remembers its time per iteration, for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

} // namespace

BENCHMARK(decodeAndWrite)->Name("baseline/decode_and_write_same_files")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(recoverPending)->Name("restore/recover_pending_full_intent")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto baseline = reporter.times.find("baseline/decode_and_write_same_files/real_time");
    const auto recovery = reporter.times.find("restore/recover_pending_full_intent/real_time");
    if (baseline != reporter.times.end() && recovery != reporter.times.end() && baseline->second > 0) {
        std::printf("recoverPending / baseline: %.2fx (target at most 5x), intent %lld bytes\n",
                    recovery->second / baseline->second, qlonglong(fixture().intent.size()));
    }
    benchmark::Shutdown();
    return 0;
}
