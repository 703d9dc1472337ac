// The backup controller's prepare and confirm of a full-size package, beside their baseline measured
// in the same run: a capture of the live stores plus the export of that package, for the same
// profile. The profile's shortcuts are 200 websites with the longest addresses and names and its
// schedule the largest plan its rules allow (see bench_restore). Prepare reads, decodes and checks
// the package and captures the stores once more; it should stay within 3 times the baseline.
// Confirm reads the source again, captures twice (its own check and the session's) and writes the
// restore intent, which carries the live package and every module's new document; within 5 times.
#include "BackupBenchFixtures.h"
#include "BackupController.h"
#include "Session.h"
#include "StoreModules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace TamselBackup;
using namespace BackupBench;

namespace {

// A full-size profile with its session, and an export of it outside the storage root.
struct Fixture {
    QTemporaryDir dir;
    QString root;
    QString exported;
    QString target;
    Owner owner;
    Revisions revisions;
    std::unique_ptr<Session> session;

    Fixture()
    {
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        root = base + QStringLiteral("/root");
        exported = base + QStringLiteral("/backup.json");
        target = base + QStringLiteral("/export.json");
        QDir().mkpath(root);
        owner = writeSmallStores(root);
        writeLarge(root, owner, QLatin1Char('a'), 60);
        session = std::make_unique<Session>(root, owner.device, coreModules());
        for (const Module &m : session->modules())
            revisions.insert(m.key, digest(readFile(root + QLatin1Char('/') + m.filename, m.maxBytes)));
        if (!session->exportFile(exported, session->capture(owner, revisions)))
            throw std::runtime_error(session->error().toStdString());
    }

    std::unique_ptr<Controller> controller() const
    {
        const Revisions live = revisions;
        return std::make_unique<Controller>(session.get(), owner, [live] { return live; }, [] { return true; },
                                            Controller::Clock {});
    }

    bool prepare(Controller &c) const
    {
        const QString path = exported;
        return c.prepare([path] { return readFile(path, Controller::sourceLimit); }, QStringLiteral("backup.json"),
                         QStringLiteral("restore"));
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void captureAndExport(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        const Snapshot snapshot = f.session->capture(f.owner, f.revisions);
        if (!f.session->exportFile(f.target, snapshot)) {
            state.SkipWithError(f.session->error().toUtf8().constData());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(f.target).size());
}

void prepare(benchmark::State &state)
{
    Fixture &f = fixture();
    const std::unique_ptr<Controller> controller = f.controller();
    for (auto _ : state) {
        if (!f.prepare(*controller)) {
            state.SkipWithError(controller->message().toUtf8().constData());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(f.exported).size());
}

void confirm(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(f.session->pendingPath());
        // A queued restore is final for its controller: every round has a fresh one.
        const std::unique_ptr<Controller> controller = f.controller();
        if (!f.prepare(*controller)) {
            state.SkipWithError(controller->message().toUtf8().constData());
            return;
        }
        const QString token = controller->preview().value(QStringLiteral("id")).toString();
        state.ResumeTiming();
        if (!controller->confirm(token)) {
            state.SkipWithError(controller->message().toUtf8().constData());
            return;
        }
    }
    QFile::remove(f.session->pendingPath());
    state.SetBytesProcessed(state.iterations() * QFileInfo(f.exported).size());
}

} // namespace

BENCHMARK(captureAndExport)->Name("baseline/capture_and_export")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(prepare)->Name("controller/prepare_full_package")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(confirm)->Name("controller/confirm_full_package")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the controller is a QObject
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto time = [&](const char *name) {
        const auto it = reporter.times.find(std::string(name) + "/real_time");
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    const double baseline = time("baseline/capture_and_export");
    if (baseline > 0) {
        std::printf("prepare / baseline: %.2fx (target at most 3x); confirm / baseline: %.2fx (target at most 5x); "
                    "package %lld bytes\n",
                    time("controller/prepare_full_package") / baseline,
                    time("controller/confirm_full_package") / baseline,
                    qlonglong(QFileInfo(fixture().exported).size()));
    }
    benchmark::Shutdown();
    return 0;
}
