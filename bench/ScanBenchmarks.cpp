#include "Benchmarks.h"

#include "AllocationMeter.h"
#include "CallData.h"
#include "PairedMeasure.h"
#include "TandrelTask.h"

#include "IPC/Task/Task.h"
#include "Protocol/TaskCheck.h"
#include "Router/detail/TaskScan.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Bench {

namespace {

using Protocol::TaskCheck;
using Routing::TaskScan;

// The router's limits.
const TaskCheck::Limits s_limits{256, 64};

std::string TypicalText() { return TandrelTask::Build(CallData::Typical()).ToJsonString(); }

// A call as the router benchmark's callers send it: Echo of 96 bytes, a result needed (444 bytes).
std::string RouterCallText()
{
    Task call(TaskDetails::QueryResult, "caller-1", "svc-1", ApiVersion(1, 0, 0, 0, "tandrel"));
    call.SetFunction("Echo", {"string"}, {std::string(96, 'p')});
    call.SetQueryResultNeeded(true);
    return call.ToJsonString();
}

// The typical call with its first value grown to 64 KiB.
std::string LargeText()
{
    constexpr std::size_t valueBytes = 64 * 1024;
    CallData data = CallData::Typical();
    data.paramValues.front().assign(valueBytes, 'v');
    return TandrelTask::Build(data).ToJsonString();
}

void Scan(const std::string & text)
{
    TaskScan::Fields fields = TaskScan::Read(text, s_limits);
    benchmark::DoNotOptimize(fields);
}

void Check(const std::string & text)
{
    Task task = TaskCheck::Parse(text, s_limits);
    benchmark::DoNotOptimize(task);
}

template <void (*Read)(const std::string &)>
void Measure(benchmark::State & state, const std::string & text)
{
    const AllocationMeter allocations;
    for (auto _ : state)
        Read(text);
    allocations.Report(state);
    state.counters["json_bytes"] = static_cast<double>(text.size());
}

} // namespace

void RegisterScanBenchmarks()
{
    for (const auto & sized : {std::pair{"RouterCall", RouterCallText()}, std::pair{"Typical", TypicalText()},
                               std::pair{"64KiB", LargeText()}})
    {
        const std::string suffix = std::string("/") + sized.first;
        const std::string & text = sized.second;
        benchmark::RegisterBenchmark(("TaskScan" + suffix).c_str(), Measure<Scan>, text);
        benchmark::RegisterBenchmark(("TaskCheck" + suffix).c_str(), Measure<Check>, text);
        // A large text takes long enough per read to need no batch.
        const int batch = text.size() > 4096 ? 1 : 4;
        benchmark::RegisterBenchmark(("Paired/TaskScan" + suffix).c_str(), [text, batch](benchmark::State & state) {
            MeasurePair(
                state, batch, [&] { Scan(text); }, [&] { Check(text); });
        });
    }
    // The call in five shapes in turn, more than the scan keeps, so that none is read by its shape.
    std::vector<std::string> shapes;
    for (int shape = 1; shape <= 5; ++shape)
    {
        std::string text = RouterCallText();
        shapes.push_back(text.insert(text.size() - 1, R"(,"x":)" + std::to_string(shape)));
    }
    benchmark::RegisterBenchmark("Paired/TaskScan/RouterCallInFiveShapes", [shapes](benchmark::State & state) {
        std::size_t scanned = 0;
        std::size_t checked = 0;
        MeasurePair(
            state, 5, [&] { Scan(shapes[scanned++ % shapes.size()]); },
            [&] { Check(shapes[checked++ % shapes.size()]); });
    });
}

} // namespace Kelstra::Tandrel::Bench
