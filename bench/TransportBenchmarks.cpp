/*
 * Times ping-pongs over three transports, and poller wake-ups, for the library and for a raw
 * ZeroMQ counterpart. The templates ask only a common shape of the contenders: Exchange() for a
 * ping-pong, WakeAndWait() for a wake-up. The single benchmarks set up one contender each, while
 * the Pair functions set up both and let MeasurePair time them. A context is declared before the
 * sockets made on it, so that it is destroyed after them.
 */
#include "Benchmarks.h"

#include "AllocationMeter.h"
#include "CallData.h"
#include "CpuPin.h"
#include "Endpoints.h"
#include "PairedMeasure.h"
#include "RawPingPong.h"
#include "RawWakeUp.h"
#include "RawZmq.h"
#include "TandrelPingPong.h"
#include "TandrelTask.h"
#include "TandrelWakeUp.h"

#include <benchmark/benchmark.h>
#include <zmqpp/zmqpp.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Kelstra::Tandrel::Bench {

namespace {

using Endpoints::Transport;

std::string TaskText() { return TandrelTask::Build(CallData::Typical()).ToJsonString(); }

// Exchanges of one timed batch in the paired ping-pong: enough that the clock's cost vanishes.
int PingPongBatch(Transport transport) { return transport == Transport::Inproc ? 32 : 1; }

// TandrelPingPong returns an empty string after a timeout, which cannot match the size of the JSON
// text, so comparing sizes finds a lost answer without comparing bytes.
template <class PingPong>
void Exchange(benchmark::State & state, PingPong & pingPong, const std::string & text)
{
    if (pingPong.Exchange().size() != text.size())
        state.SkipWithError("an answer did not come back within the socket timeout");
}

template <class PingPong, class Context>
void MeasurePingPong(benchmark::State & state, Transport transport, const Context & context)
{
    const std::string text = TaskText();
    PingPong pingPong(transport, text, context);
    const AllocationMeter allocations;
    for (auto _ : state)
    {
        Exchange(state, pingPong, text);
        // SkipWithError does not leave a range-based loop by itself; without the break, further
        // exchanges could each wait out a timeout.
        if (state.error_occurred())
            break;
    }
    allocations.Report(state);
    // The text travels there and back, so it counts twice: 1000 iterations of a 500-byte text make
    // 1,000,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * text.size()));
    state.counters["json_bytes"] = static_cast<double>(text.size());
}

void PingPongTandrel(benchmark::State & state, Transport transport)
{
    const zmqpp::context context;
    MeasurePingPong<TandrelPingPong>(state, transport, context);
}

void PingPongRawZmq(benchmark::State & state, Transport transport)
{
    const RawZmq::Context context = RawZmq::MakeContext();
    MeasurePingPong<RawPingPong>(state, transport, context.get());
}

// Both ping-pongs on one context, so that their messages pass the same I/O thread.
void PairPingPong(benchmark::State & state, Transport transport)
{
    const std::string text = TaskText();
    const zmqpp::context context;
    TandrelPingPong library(transport, text, context);
    // The cast yields the ZeroMQ handle inside the zmqpp context, which keeps ownership of it.
    RawPingPong baseline(transport, text, static_cast<void *>(context));
    MeasurePair(
        state, PingPongBatch(transport), [&] { Exchange(state, library, text); },
        [&] { Exchange(state, baseline, text); });
}

template <class WakeUp>
void MeasureWakeUp(benchmark::State & state)
{
    // When TwoCpus finds a pair, the calling thread takes the first CPU and the owner the second;
    // otherwise neither is given one.
    const auto cpus = CpuPin::TwoCpus();
    const CpuPin waker(cpus ? std::optional<int>((*cpus)[0]) : std::nullopt);
    WakeUp wakeUp(cpus ? std::optional<int>((*cpus)[1]) : std::nullopt);
    const AllocationMeter allocations;
    for (auto _ : state)
        wakeUp.WakeAndWait();
    allocations.Report(state);
}

void PairWakeUp(benchmark::State & state)
{
    const auto cpus = CpuPin::TwoCpus();
    const CpuPin waker(cpus ? std::optional<int>((*cpus)[0]) : std::nullopt);
    // Both contenders get the same owner CPU, so their wake-ups cross between the same two CPUs.
    const std::optional<int> owner = cpus ? std::optional<int>((*cpus)[1]) : std::nullopt;
    TandrelWakeUp library(owner);
    RawWakeUp baseline(owner);
    constexpr int batch = 4;
    MeasurePair(
        state, batch, [&] { library.WakeAndWait(); }, [&] { baseline.WakeAndWait(); });
}

} // namespace

void RegisterTransportBenchmarks()
{
    for (Transport transport : {Transport::Inproc, Transport::Ipc, Transport::Tcp})
    {
        const std::string name = Endpoints::Name(transport);
        // UseRealTime makes wall-clock time the measure, since the benchmark thread's CPU time
        // leaves out waiting and the work of other threads.
        benchmark::RegisterBenchmark(("PingPong/Tandrel/" + name).c_str(), PingPongTandrel, transport)->UseRealTime();
        benchmark::RegisterBenchmark(("PingPong/RawZmq/" + name).c_str(), PingPongRawZmq, transport)->UseRealTime();
        benchmark::RegisterBenchmark(("Paired/PingPong/" + name).c_str(), PairPingPong, transport)->UseRealTime();
    }
    benchmark::RegisterBenchmark("PollerWakeUp/Tandrel", MeasureWakeUp<TandrelWakeUp>)->UseRealTime();
    benchmark::RegisterBenchmark("PollerWakeUp/RawZmq", MeasureWakeUp<RawWakeUp>)->UseRealTime();
    benchmark::RegisterBenchmark("Paired/PollerWakeUp", PairWakeUp)->UseRealTime();
}

} // namespace Kelstra::Tandrel::Bench
