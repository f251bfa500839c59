/*
 * Times a call's trip through the library's task code beside Boost.JSON and nlohmann counterparts,
 * whole and in parts. RegisterTaskBenchmarks only enters names and functions with the benchmark
 * library; the bodies run later, when main runs the specified benchmarks. The unpaired round trips
 * and the growth series pass through MeasureRoundTrip and the single steps through MeasurePart,
 * which take inputs prepared outside the timed loop. The paired benchmarks instead hand
 * MeasurePair two closures over the same data.
 */
#include "Benchmarks.h"

#include "AllocationMeter.h"
#include "BoostJsonDom.h"
#include "CallData.h"
#include "NlohmannDom.h"
#include "PairedMeasure.h"
#include "ReadBack.h"
#include "TandrelTask.h"

#include "IPC/Task/Task.h"
#include "IPC/Version/ApiVersion.h"

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>
#include <boost/json/stream_parser.hpp>

#include <cstddef>
#include <string>
#include <utility>

namespace Kelstra::Tandrel::Bench {

namespace {

using RoundTripFunction = ReadBack (*)(const CallData &);

// Takes the result by value, so that a paired closure can pass a temporary and the compiler still
// cannot drop the work that made it.
void KeepResult(ReadBack out) { benchmark::DoNotOptimize(out); }

// The callable's type is a template parameter, so that a plain function pointer and a lambda
// holding a parser share one loop. The last iteration's text size becomes json_bytes; the data is
// the same in every iteration.
template <class RoundTrip>
void MeasureRoundTrip(benchmark::State & state, const CallData & data, RoundTrip roundTrip)
{
    std::size_t jsonBytes = 0;
    const AllocationMeter allocations;
    for (auto _ : state)
    {
        ReadBack out = roundTrip(data);
        jsonBytes = out.jsonBytes;
        benchmark::DoNotOptimize(out);
    }
    allocations.Report(state);
    state.counters["json_bytes"] = static_cast<double>(jsonBytes);
}

void RoundTrip(benchmark::State & state, RoundTripFunction roundTrip)
{
    MeasureRoundTrip(state, CallData::Typical(), roundTrip);
}

void ArenaRoundTrip(benchmark::State & state)
{
    unsigned char parserBuffer[4096];
    // Parser and stack buffer live outside the loop, so iterations reuse them. The buffer is
    // declared first because the parser keeps a pointer to it and must not outlive it.
    boost::json::stream_parser parser({}, {}, parserBuffer, sizeof parserBuffer);
    MeasureRoundTrip(state, CallData::Typical(),
                     [&parser](const CallData & data) { return BoostJsonDom::ArenaRoundTrip(data, parser); });
}

// Set on the growth series itself, these two take precedence over the benchmark flags: 3
// repetitions with a minimum time of 0.3 s replace main's 25 with 0.05 s.
constexpr int growthRepetitions = 3;
constexpr double growthSeconds = 0.3;

// The range argument is both the size given to CallData::OfSize and the N of the complexity fit,
// so the curve is time against that size.
void Growth(benchmark::State & state, RoundTripFunction roundTrip)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    MeasureRoundTrip(state, CallData::OfSize(size), roundTrip);
    state.SetComplexityN(state.range(0));
}

// Runs part on the prepared input each iteration and keeps its result alive.
template <class Input, class Part>
void MeasurePart(benchmark::State & state, const Input & input, Part part)
{
    const AllocationMeter allocations;
    for (auto _ : state)
    {
        auto result = part(input);
        benchmark::DoNotOptimize(result);
    }
    allocations.Report(state);
}

std::string TaskText() { return TandrelTask::Build(CallData::Typical()).ToJsonString(); }

// Inputs are built in each benchmark's body before the loop, so that a figure holds only the named
// step. Both text constructors parse the library's own text and so face the same bytes;
// GetTargetFunction and ToString start from documents rebuilt from that text, as a receiver would
// have them.
void RegisterParts()
{
    benchmark::RegisterBenchmark("ToJsonString/Tandrel", [](benchmark::State & state) {
        MeasurePart(state, TandrelTask::Build(CallData::Typical()),
                    [](const Task & task) { return task.ToJsonString(); });
    });
    benchmark::RegisterBenchmark("ToJsonString/BoostJson", [](benchmark::State & state) {
        MeasurePart(state, BoostJsonDom::Build(CallData::Typical()),
                    [](const boost::json::object & document) { return boost::json::serialize(document); });
    });
    benchmark::RegisterBenchmark("TextConstructor/Tandrel", [](benchmark::State & state) {
        MeasurePart(state, TaskText(), [](const std::string & text) { return Task(text); });
    });
    benchmark::RegisterBenchmark("TextConstructor/BoostJson", [](benchmark::State & state) {
        MeasurePart(state, TaskText(), [](const std::string & text) { return BoostJsonDom::Parse(text); });
    });
    benchmark::RegisterBenchmark("GetTargetFunction/Tandrel", [](benchmark::State & state) {
        MeasurePart(state, Task(TaskText()), [](const Task & task) { return task.GetTargetFunction(); });
    });
    benchmark::RegisterBenchmark("GetTargetFunction/BoostJson", [](benchmark::State & state) {
        MeasurePart(state, BoostJsonDom::Parse(TaskText()), [](const BoostJsonDom::Received & received) {
            return BoostJsonDom::ReadCall(received.document.as_object());
        });
    });
    benchmark::RegisterBenchmark("ToString/Tandrel", [](benchmark::State & state) {
        MeasurePart(state, Task(TaskText()), [](const Task & task) { return task.ToString(); });
    });
    benchmark::RegisterBenchmark("ToString/BoostJson", [](benchmark::State & state) {
        MeasurePart(state, BoostJsonDom::Parse(TaskText()), [](const BoostJsonDom::Received & received) {
            return BoostJsonDom::LogLine(received.document.as_object());
        });
    });
    benchmark::RegisterBenchmark("ApiVersionFromString", [](benchmark::State & state) {
        MeasurePart(state, ApiVersion::ToString(CallData::Typical().version),
                    [](const std::string & text) { return ApiVersion::FromString(text); });
    });
}

} // namespace

void RegisterTaskBenchmarks()
{
    benchmark::RegisterBenchmark("RoundTrip/Tandrel", RoundTrip, &TandrelTask::RoundTrip);
    benchmark::RegisterBenchmark("RoundTrip/BoostJson", RoundTrip, &BoostJsonDom::RoundTrip);
    benchmark::RegisterBenchmark("RoundTrip/BoostJsonArena", ArenaRoundTrip);
    benchmark::RegisterBenchmark("RoundTrip/Nlohmann", RoundTrip, &NlohmannDom::RoundTrip);

    // Each round trip against a baseline in alternating batches of one loop.
    constexpr int batch = 4;
    benchmark::RegisterBenchmark("Paired/RoundTrip/BoostJson", [](benchmark::State & state) {
        const CallData data = CallData::Typical();
        MeasurePair(
            state, batch, [&] { KeepResult(TandrelTask::RoundTrip(data)); },
            [&] { KeepResult(BoostJsonDom::RoundTrip(data)); });
    });
    // Only the Boost.JSON side gets the reused parser. The library's side is the same as in the
    // other two pairs, which gives their ratios a common base.
    benchmark::RegisterBenchmark("Paired/RoundTrip/BoostJsonArena", [](benchmark::State & state) {
        const CallData data = CallData::Typical();
        unsigned char parserBuffer[4096];
        boost::json::stream_parser parser({}, {}, parserBuffer, sizeof parserBuffer);
        MeasurePair(
            state, batch, [&] { KeepResult(TandrelTask::RoundTrip(data)); },
            [&] { KeepResult(BoostJsonDom::ArenaRoundTrip(data, parser)); });
    });
    benchmark::RegisterBenchmark("Paired/RoundTrip/Nlohmann", [](benchmark::State & state) {
        const CallData data = CallData::Typical();
        MeasurePair(
            state, batch, [&] { KeepResult(TandrelTask::RoundTrip(data)); },
            [&] { KeepResult(NlohmannDom::RoundTrip(data)); });
    });

    RegisterParts();

    // Both functions share one signature, so the two pairs have one type and fit in one list. The
    // sizes step by a factor of 16: 1, 16, 256 and 4096. With oAuto the benchmark library picks
    // the best-fitting curve.
    for (const auto & [name, roundTrip] : {std::pair{"Growth/Tandrel", &TandrelTask::RoundTrip},
                                           std::pair{"Growth/BoostJson", &BoostJsonDom::RoundTrip}})
        benchmark::RegisterBenchmark(name, Growth, roundTrip)
            ->RangeMultiplier(16)
            ->Range(1, 4096)
            // The fit takes every repetition as a point, so a few long ones keep a moment of load on
            // the machine from bending the curve.
            ->Repetitions(growthRepetitions)
            ->MinTime(growthSeconds)
            ->Complexity(benchmark::oAuto);
}

} // namespace Kelstra::Tandrel::Bench
