// Benchmarks of our JSON readers and checks measure beside QJsonDocument::fromJson of the same bytes,
// the least any JSON reading can cost, and report "ratio": their mean time over that baseline's mean,
// taken again right after in the same run so that both see the same machine.
#pragma once

#include <QByteArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace BenchSupport {

inline void fromJsonBaseline(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    state.counters["bytes"] = double(bytes.size());
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Times op() for every iteration, then the baseline for as many runs (at least 3).
template <typename F>
void timeBesideFromJson(benchmark::State &state, const QByteArray &bytes, F &&op)
{
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double opMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(op());
        opMs += ms(Clock::now() - start);
    }
    opMs /= double(state.iterations());
    const int runs = int(std::max<benchmark::IterationCount>(3, state.iterations()));
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    const double baselineMs = ms(Clock::now() - start) / runs;
    state.counters["bytes"] = double(bytes.size());
    state.counters["baseline_ms"] = baselineMs;
    state.counters["ratio"] = opMs / baselineMs;
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

} // namespace BenchSupport
