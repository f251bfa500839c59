#include "Benchmarks.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <iostream>
#include <vector>

// Repetitions interleaved at random, so that a figure and its baseline share the machine's ups and
// downs; medians of them are what the ratios compare. Flags on the command line come later and win.
int main(int argc, char ** argv)
{
    // The large trees and texts of the growth benchmarks would otherwise be mapped and unmapped by
    // glibc, or the heap trimmed, on every iteration, and page faults would grow the time per
    // parameter at the largest sizes for every contender alike.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);

    static char repetitions[] = "--benchmark_repetitions=25";
    static char minTime[] = "--benchmark_min_time=0.05";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    std::vector<char *> arguments{argv[0], repetitions, minTime, interleave, aggregatesOnly};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());

    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    if (!Kelstra::Tandrel::Bench::RoundTripsAgree(std::cerr))
        return 1;
    Kelstra::Tandrel::Bench::RegisterTaskBenchmarks();
    Kelstra::Tandrel::Bench::RegisterTransportBenchmarks();
    Kelstra::Tandrel::Bench::RegisterScanBenchmarks();
#if defined(TANDREL_BENCH_PEER)
    Kelstra::Tandrel::Bench::RegisterPeerBenchmarks();
    Kelstra::Tandrel::Bench::RegisterCurveBenchmarks();
    Kelstra::Tandrel::Bench::RegisterGroupBenchmarks();
#endif
#if defined(TANDREL_BENCH_ROUTER)
    Kelstra::Tandrel::Bench::RegisterRouterBenchmarks();
    Kelstra::Tandrel::Bench::RegisterStackBenchmarks();
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
