// The start-up recovery of a full-size restore intent over the real store modules, beside its
// baseline measured in the same run: one QJsonDocument decode of the intent plus the atomic writes
// of the same files (the previous safe backup and every module). Shortcuts are 200 websites with
// the longest addresses and names, just under 1 MiB; the schedule is the largest plan its rules
// allow (5000 periods, 3660 dated days; a valid plan cannot come nearer its 1 MiB read bound).
// Recovery adds the intent's and every module's checks, the module locks, the reads of the live
// files and of the intent before each step, and the read-back of each write; it should stay within
// 5 times the baseline.
#include "BackupBenchFixtures.h"
#include "BackupPrimitives.h"
#include "Session.h"
#include "StoreModules.h"

#include "FarmStore.h"
#include "LocalTools.h"
#include "ScheduleStore.h"
#include "ShortcutStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

using namespace TamselBackup;
using namespace BackupBench;

namespace {

// Live files, the intent, and the files the intent writes, all prepared once.
struct Fixture {
    QTemporaryDir dir;
    QString root;
    Owner owner;
    QMap<QString, QByteArray> before;
    QByteArray intent;
    QList<QPair<QString, QByteArray>> writes; // path, bytes: the previous backup, then the modules

    Fixture()
    {
        root = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/root");
        QDir().mkpath(root);
        owner = writeSmallStores(root);
        // The package holds one state; the live profile has moved on to another since.
        writeLarge(root, owner, QLatin1Char('a'), 60);
        QJsonObject package;
        {
            Session session(root, owner.device, coreModules());
            package = session.capture(owner, {}).package;
        }
        writeLarge(root, owner, QLatin1Char('b'), 120);
        for (const Module &m : coreModules())
            before.insert(m.filename, readFile(root + QLatin1Char('/') + m.filename, m.maxBytes));
        {
            Session session(root, owner.device, coreModules());
            const Snapshot preview = session.capture(owner, {});
            if (!session.prepareRestore(package, owner, QStringLiteral("restore"), preview))
                throw std::runtime_error(session.error().toStdString());
        }
        intent = readFile(root + QStringLiteral("/backup-pending-v1.json"), MaxDocumentBytes);
        const QJsonObject decoded = decodeCanonical(intent);
        writes.append({ root + QStringLiteral("/backup-previous-v1.json"),
                        canonical(decoded.value(QStringLiteral("previous")).toObject()) });
        for (const QJsonValue &e : decoded.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject entry = e.toObject();
            writes.append({ root + QLatin1Char('/') + entry.value(QStringLiteral("file")).toString(),
                            canonical(entry.value(QStringLiteral("after")).toObject()) });
        }
        reset();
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
        auto session = std::make_unique<Session>(f.root, f.owner.device, coreModules());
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
        const Fixture &f = fixture();
        std::printf("recoverPending / baseline: %.2fx (target at most 5x), intent %lld bytes, shortcuts %lld, "
                    "schedule %lld\n",
                    recovery->second / baseline->second, qlonglong(f.intent.size()),
                    qlonglong(f.before.value(ShortcutStore::documentName()).size()),
                    qlonglong(f.before.value(QStringLiteral("schedule-local-v1.json")).size()));
    }
    benchmark::Shutdown();
    return 0;
}
