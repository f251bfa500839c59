#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace Kelstra::Tandrel::Bench {

// Times the library's operation and its baseline's in alternating batches of one loop, each batch
// on the steady clock and the two in turns first, so that both meet the same moments of a noisy
// machine. Reports each one's time per operation and the ratio of the library's to the baseline's.
// An operation that calls SkipWithError ends the run after its batch.
template <class Library, class Baseline>
void MeasurePair(benchmark::State & state, int batch, Library library, Baseline baseline)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration libraryTime{};
    Clock::duration baselineTime{};
    auto timed = [batch](auto & operation, Clock::duration & total) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < batch; ++i)
            operation();
        total += Clock::now() - start;
    };
    bool libraryFirst = true;
    for (auto _ : state)
    {
        if (libraryFirst)
        {
            timed(library, libraryTime);
            timed(baseline, baselineTime);
        }
        else
        {
            timed(baseline, baselineTime);
            timed(library, libraryTime);
        }
        libraryFirst = !libraryFirst;
        if (state.error_occurred())
            break;
    }
    const double operations = static_cast<double>(state.iterations()) * batch;
    const auto nanoseconds = [](Clock::duration time) {
        return std::chrono::duration<double, std::nano>(time).count();
    };
    state.counters["library_ns"] = nanoseconds(libraryTime) / operations;
    state.counters["baseline_ns"] = nanoseconds(baselineTime) / operations;
    state.counters["ratio"] = nanoseconds(libraryTime) / nanoseconds(baselineTime);
}

} // namespace Kelstra::Tandrel::Bench
