#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace Kelstra::Tandrel::Bench {

// What one side of a benchmark between processes (the router's, the whole stack's) did over its
// batches: each call's latency, the batches' time, the CPU time of its processes and the calls.
struct SideFigures
{
    std::vector<double> latenciesNs;
    std::chrono::nanoseconds elapsed{};
    std::chrono::nanoseconds cpu{};
    double calls = 0;

    // Reorders the latencies.
    double Percentile(double fraction);

    // Reports both sides' calls per second, CPU time per call and p50 and p99 latency, and the
    // library's over the baseline's (throughput_ratio, cpu_ratio, p50_ratio, p99_ratio).
    static void Report(benchmark::State & state, SideFigures & library, SideFigures & baseline);
};

} // namespace Kelstra::Tandrel::Bench
