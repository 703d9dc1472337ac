// One idle poll of the clipboard history (recording on, the application's clipboard backend,
// nothing copied) beside a bare read of that backend's change counter, in the same run; and, for
// contrast, a poll that finds a changed 16000-unit text and reads it.
#include "ClipboardBackend.h"
#include "ClipboardHistory.h"

#include <QClipboard>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations { 0 };

} // namespace

// Counts heap allocations, so an idle poll can show it makes none.
void *operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

// Baseline: the counter read every poll starts with.
void BM_BareChangeCount(benchmark::State &state)
{
    const std::unique_ptr<ClipboardBackend> backend = makeClipboardBackend();
    for (auto _ : state)
        benchmark::DoNotOptimize(backend->changeCount());
}

void BM_IdlePoll(benchmark::State &state)
{
    ClipboardHistory history(makeClipboardBackend(), false);
    history.setEnabled(true);
    long emitted = 0;
    QObject::connect(&history, &ClipboardHistory::changed, [&emitted] { ++emitted; });
    const long allocationsBefore = g_allocations.load();
    for (auto _ : state)
        history.poll();
    state.counters["allocations"] = double(g_allocations.load() - allocationsBefore);
    state.counters["signals"] = double(emitted);
    if (!history.entries().isEmpty())
        state.SkipWithError("an idle poll recorded something");
}

// Every iteration another program's copy (outside the timing) and the poll that reads it.
void BM_PollReadingChangedText(benchmark::State &state)
{
    ClipboardHistory history(makeClipboardBackend(), false);
    history.setEnabled(true);
    const QString texts[2] = { QString(ClipboardHistory::MaximumTextLength, QLatin1Char('a')),
                               QString(ClipboardHistory::MaximumTextLength, QLatin1Char('b')) };
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QGuiApplication::clipboard()->setText(texts[next]);
        next = 1 - next;
        state.ResumeTiming();
        history.poll();
    }
    const QString last = texts[1 - next];
    if (history.entries().isEmpty()
        || history.entries().first().toMap().value(QStringLiteral("text")).toString() != last)
        state.SkipWithError("the changed text was not recorded");
}

} // namespace

BENCHMARK(BM_BareChangeCount);
BENCHMARK(BM_IdlePoll);
BENCHMARK(BM_PollReadingChangedText);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
