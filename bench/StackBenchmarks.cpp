// The whole stack against what a user would otherwise write by hand. Each side is three processes on
// the same CPUs: the library's a Peer::Client caller process, the `tandrel router` process and a
// Peer::Service process with a typed Echo handler; the baseline's a raw caller process (a DEALER per
// caller thread), a raw ROUTER forwarder routing by a destination frame and a raw DEALER echo (no
// JSON). The two sides take turns batch by batch, each first in turn.
#include "Benchmarks.h"

#include "BrokerProcess.h"
#include "Endpoints.h"
#include "RawZmq.h"
#include "SideFigures.h"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Bench {

namespace {

// The first batch waits for the processes to start and meet; later ones take well under a second.
constexpr int s_controlTimeoutMs = 60000;

struct Load
{
    std::string mode; // how the library's callers keep calls in flight: blocking, futures, callbacks
    int callers;
    int window;
    int callsPerCaller;
    std::size_t payloadBytes;
};

std::string LogPath(const std::string & name)
{
    return (std::filesystem::temp_directory_path() / ("tandrel-bench-stack-" + name + ".log")).string();
}

// One side's three processes, started on the CPUs of the calling thread, and the control socket of
// its caller process.
class StackSide
{
public:
    StackSide(bool library, const Load & load, void * context)
        : m_name(library ? "library" : "raw")
        , m_endpoint(Endpoints::Make(Endpoints::Transport::Ipc))
        , m_control(Endpoints::Make(Endpoints::Transport::Ipc))
    {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        sched_getaffinity(0, sizeof cpus, &cpus);
        const std::string callers = std::to_string(load.callers);
        if (library)
        {
            m_processes.push_back(std::make_unique<BrokerProcess>(
                TANDREL_CLI, std::vector<std::string>{"router", "--bind", m_endpoint}, cpus, LogPath("router")));
            m_processes.push_back(std::make_unique<BrokerProcess>(
                TANDREL_BENCH_STACK, std::vector<std::string>{"service", m_endpoint}, cpus, LogPath("service")));
            m_processes.push_back(std::make_unique<BrokerProcess>(
                TANDREL_BENCH_STACK, std::vector<std::string>{"client", m_endpoint, m_control, callers, load.mode},
                cpus, LogPath("client")));
        }
        else
        {
            m_processes.push_back(std::make_unique<BrokerProcess>(
                TANDREL_BENCH_STACK, std::vector<std::string>{"forwarder", m_endpoint}, cpus, LogPath("forwarder")));
            m_processes.push_back(std::make_unique<BrokerProcess>(
                TANDREL_BENCH_STACK, std::vector<std::string>{"echo", m_endpoint}, cpus, LogPath("echo")));
            m_processes.push_back(std::make_unique<BrokerProcess>(
                TANDREL_BENCH_STACK, std::vector<std::string>{"raw-client", m_endpoint, m_control, callers}, cpus,
                LogPath("raw-client")));
        }
        m_socket.reset(zmq_socket(context, ZMQ_REQ));
        zmq_setsockopt(m_socket.get(), ZMQ_RCVTIMEO, &s_controlTimeoutMs, sizeof s_controlTimeoutMs);
        zmq_connect(m_socket.get(), m_control.c_str());
    }

    std::chrono::nanoseconds CpuTime() const
    {
        std::chrono::nanoseconds total{};
        for (const std::unique_ptr<BrokerProcess> & process : m_processes)
            total += process->CpuTime();
        return total;
    }

    // Runs one batch; its time from release to the last answer, each call's latency added to latencies.
    // Throws std::runtime_error when the caller process reports a failure or does not answer.
    std::chrono::nanoseconds Batch(const Load & load, std::vector<double> & latencies)
    {
        const std::string request = std::to_string(load.window) + " " + std::to_string(load.callsPerCaller) + " " +
            std::to_string(load.payloadBytes);
        zmq_send(m_socket.get(), request.data(), request.size(), 0);
        const std::string status = RawZmq::Receive(m_socket.get());
        if (status != "ok")
            throw std::runtime_error(m_name + " side: " + (status.empty() ? "no answer; see its logs" : status) +
                                     " (logs in " + LogPath("*") + ")");
        const std::string figures = RawZmq::Receive(m_socket.get());
        std::vector<double> values(figures.size() / sizeof(double));
        std::memcpy(values.data(), figures.data(), values.size() * sizeof(double));
        if (values.empty())
            throw std::runtime_error(m_name + " side: no figures");
        latencies.insert(latencies.end(), values.begin() + 1, values.end());
        return std::chrono::nanoseconds(static_cast<std::int64_t>(values.front()));
    }

private:
    std::string m_name;
    std::string m_endpoint;
    std::string m_control;
    std::vector<std::unique_ptr<BrokerProcess>> m_processes;
    RawZmq::Socket m_socket;
};

void RunBatch(StackSide & stack, const Load & load, SideFigures & side)
{
    const std::chrono::nanoseconds cpuBefore = stack.CpuTime();
    side.elapsed += stack.Batch(load, side.latenciesNs);
    side.cpu += stack.CpuTime() - cpuBefore;
    side.calls += static_cast<double>(load.callers) * load.callsPerCaller;
}

void MeasureStacks(benchmark::State & state, const Load & load)
{
    SideFigures librarySide;
    SideFigures baselineSide;
    {
        const RawZmq::Context context = RawZmq::MakeContext();
        try
        {
            StackSide library(true, load, context.get());
            StackSide baseline(false, load, context.get());
            std::vector<double> warmUp;
            library.Batch(load, warmUp);
            baseline.Batch(load, warmUp);
            bool libraryFirst = true;
            for (auto _ : state)
            {
                RunBatch(libraryFirst ? library : baseline, load, libraryFirst ? librarySide : baselineSide);
                RunBatch(libraryFirst ? baseline : library, load, libraryFirst ? baselineSide : librarySide);
                libraryFirst = !libraryFirst;
            }
        }
        catch (const std::exception & error)
        {
            state.SkipWithError(error.what());
            return;
        }
    }
    SideFigures::Report(state, librarySide, baselineSide);
}

void Register(const std::string & name, const Load & load)
{
    benchmark::RegisterBenchmark(("Paired/Stack/" + name).c_str(),
                                 [=](benchmark::State & state) { MeasureStacks(state, load); })
        ->Iterations(10)
        ->Repetitions(5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

void RegisterStackBenchmarks()
{
    constexpr std::size_t small = 16;
    constexpr std::size_t large = 64 * 1024;
    for (const std::size_t bytes : {small, std::size_t{1024}, large})
        Register("Latency/" + std::to_string(bytes), Load{"blocking", 1, 1, 200, bytes});
    for (const int callers : {1, 4, 16})
    {
        const std::string count = std::to_string(callers);
        Register("Blocking/" + count, Load{"blocking", callers, 1, 200, small});
        Register("Futures/" + count, Load{"futures", callers, 8, 400, small});
        Register("Callbacks/" + count, Load{"callbacks", callers, 8, 400, small});
    }
    Register("Large/Blocking", Load{"blocking", 4, 1, 100, large});
    Register("Large/InFlight", Load{"futures", 4, 8, 100, large});
}

} // namespace Kelstra::Tandrel::Bench
