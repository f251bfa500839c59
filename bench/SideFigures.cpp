/*
 * Turns the latencies, times and call counts gathered for two sides into benchmark counters,
 * picking percentiles by partial sorting and dividing the library's figures by the baseline's.
 */
#include "SideFigures.h"

#include <algorithm>

namespace Kelstra::Tandrel::Bench {

double SideFigures::Percentile(double fraction)
{
    // The product is cut to a whole index, with no interpolation: 200 latencies at 0.99 give
    // 197.01, so index 197.
    const auto at = latenciesNs.begin() +
        static_cast<std::ptrdiff_t>(fraction * static_cast<double>(latenciesNs.size() - 1));
    // Puts in place just the element a full sort would have here; the values themselves stay, so
    // later calls with another fraction still hold.
    std::nth_element(latenciesNs.begin(), at, latenciesNs.end());
    return *at;
}

void SideFigures::Report(benchmark::State & state, SideFigures & library, SideFigures & baseline)
{
    const auto rate = [](const SideFigures & side) {
        return side.calls / std::chrono::duration<double>(side.elapsed).count();
    };
    const auto cpuUs = [](const SideFigures & side) {
        return static_cast<double>(side.cpu.count()) / 1e3 / side.calls;
    };
    const double libraryP50 = library.Percentile(0.5);
    const double baselineP50 = baseline.Percentile(0.5);
    const double libraryP99 = library.Percentile(0.99);
    const double baselineP99 = baseline.Percentile(0.99);
    state.counters["library_calls_per_s"] = rate(library);
    state.counters["baseline_calls_per_s"] = rate(baseline);
    // Above 1 favours the library here; for the CPU and latency ratios, below 1 does.
    state.counters["throughput_ratio"] = rate(library) / rate(baseline);
    state.counters["library_cpu_us_per_call"] = cpuUs(library);
    state.counters["baseline_cpu_us_per_call"] = cpuUs(baseline);
    state.counters["cpu_ratio"] = cpuUs(library) / cpuUs(baseline);
    state.counters["library_p50_ns"] = libraryP50;
    state.counters["baseline_p50_ns"] = baselineP50;
    state.counters["library_p99_ns"] = libraryP99;
    state.counters["baseline_p99_ns"] = baselineP99;
    state.counters["p50_ratio"] = libraryP50 / baselineP50;
    state.counters["p99_ratio"] = libraryP99 / baselineP99;
}

} // namespace Kelstra::Tandrel::Bench
