// The router (the real `tandrel router` process) against a minimal raw ROUTER forwarder in a process of
// its own, both on the same two CPUs, with the same peers speaking the same task texts; and the router
// with 5,000 idle members against the router with 10. Each pair takes turns batch by batch.
#include "Benchmarks.h"

#include "BrokerProcess.h"
#include "CpuScope.h"
#include "Endpoints.h"
#include "RawZmq.h"
#include "SideFigures.h"
#include "ValueScan.h"

#include "IPC/Task/Task.h"
#include "common/Defaults.h"

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Kelstra::Tandrel::Bench {

namespace {

using Clock = std::chrono::steady_clock;

const ApiVersion s_version = Tools::Defaults::Version();
const std::string s_routerName = Tools::Defaults::routerName;
constexpr std::size_t s_smallPayload = 96;
constexpr std::size_t s_largePayload = 64 * 1024;
// The callers' calls are spread over this many services, each on a thread of its own, and the peers'
// sockets over as many I/O threads, so that the peers keep up with the faster broker.
constexpr int s_services = 4;
constexpr int s_peerIoThreads = 4;
// Long enough that idle members need send nothing while a benchmark runs.
const std::string s_idleInterval = "600000";
constexpr int s_timeoutMs = 5000;

// One broker process to run and what the peers know of it.
struct BrokerSetup
{
    enum class Kind
    {
        Router,
        Forwarder,
    } kind;
    int ioThreads;
    int idleMembers;
};

RawZmq::Socket Dealer(void * context, const std::string & endpoint)
{
    RawZmq::Socket socket(zmq_socket(context, ZMQ_DEALER));
    if (!socket)
        throw std::runtime_error(std::string("zmq_socket: ") + zmq_strerror(zmq_errno()));
    zmq_setsockopt(socket.get(), ZMQ_RCVTIMEO, &s_timeoutMs, sizeof s_timeoutMs);
    zmq_setsockopt(socket.get(), ZMQ_SNDTIMEO, &s_timeoutMs, sizeof s_timeoutMs);
    if (zmq_connect(socket.get(), endpoint.c_str()) != 0)
        throw std::runtime_error("zmq_connect " + endpoint + ": " + zmq_strerror(zmq_errno()));
    return socket;
}

std::string HelloText(const std::string & name)
{
    Task hello(TaskDetails::Hello, name, s_routerName, s_version);
    hello.SetPeerSupportedVersions({s_version});
    return hello.ToJsonString();
}

void Send(void * socket, const std::string & text)
{
    if (zmq_send(socket, text.data(), text.size(), 0) < 0)
        throw std::runtime_error(std::string("zmq_send: ") + zmq_strerror(zmq_errno()));
}

// Waits for the answer to a Hello sent from socket: the router's RouterOnline, or the forwarder's
// echo of the Hello.
void AwaitWelcome(void * socket, const std::string & name, const std::string & log)
{
    const std::string reply = RawZmq::Receive(socket);
    if (reply.empty() || Task(reply).HasError())
        throw std::runtime_error(name + " was not welcomed by the broker (" +
                                 (reply.empty() ? std::string("no answer") : reply.substr(0, 200)) + "); see " + log);
}

// The peers that talk through one broker: callers, each with a call of its own that it sends over
// and over, and services that answer each call with a ready-made answer to its caller (the call's
// id, its function and its value). Every text is a real task that the router checks and routes.
class Peers
{
public:
    Peers(void * context, const std::string & endpoint, int callers, std::size_t payloadBytes, const std::string & log)
    {
        const std::string payload(payloadBytes, 'p');
        for (int service = 0; service < s_services; ++service)
        {
            const std::string name = "svc-" + std::to_string(service);
            m_services.push_back(Dealer(context, endpoint));
            Send(m_services.back().get(), HelloText(name));
            AwaitWelcome(m_services.back().get(), name, log);
        }
        for (int caller = 0; caller < callers; ++caller)
        {
            const std::string name = "caller-" + std::to_string(caller);
            const std::string service = "svc-" + std::to_string(caller % s_services);
            m_callers.push_back(Dealer(context, endpoint));
            Send(m_callers.back().get(), HelloText(name));
            AwaitWelcome(m_callers.back().get(), name, log);
            Task call(TaskDetails::QueryResult, name, service, s_version);
            call.SetFunction("Echo", {"string"}, {payload});
            call.SetQueryResultNeeded(true);
            m_calls.push_back(call.ToJsonString());
            Task answer(TaskDetails::QueryResult, service, name, s_version);
            answer.SetId(call.GetId());
            answer.SetFunction("Echo", {"string"}, {payload});
            m_answers.emplace(name, answer.ToJsonString());
        }
        for (RawZmq::Socket & service : m_services)
            m_threads.emplace_back([this, socket = service.get()] { Serve(socket); });
    }

    ~Peers()
    {
        m_stopping = true;
        for (std::thread & thread : m_threads)
            thread.join();
    }

    Peers(const Peers &) = delete;
    Peers & operator=(const Peers &) = delete;

    // Every caller makes calls calls with window of them in flight, all callers released together.
    // Returns the time from the release to the last answer, and adds each call's latency to
    // latencies. Throws std::runtime_error when an answer does not come or is not the call's.
    Clock::duration Batch(int calls, int window, std::vector<double> & latencies) const
    {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::vector<double>> own(m_callers.size());
        std::vector<std::string> failures(m_callers.size());
        std::vector<Clock::time_point> ends(m_callers.size());
        std::vector<std::thread> threads;
        for (std::size_t caller = 0; caller < m_callers.size(); ++caller)
            threads.emplace_back([&, caller] {
                ++ready;
                while (!go)
                    std::this_thread::yield();
                failures[caller] = Calls(caller, calls, window, own[caller]);
                ends[caller] = Clock::now();
            });
        while (ready < static_cast<int>(threads.size()))
            std::this_thread::yield();
        const Clock::time_point start = Clock::now();
        go = true;
        for (std::thread & thread : threads)
            thread.join();
        for (const std::string & failure : failures)
            if (!failure.empty())
                throw std::runtime_error(failure);
        for (const std::vector<double> & callerLatencies : own)
            latencies.insert(latencies.end(), callerLatencies.begin(), callerLatencies.end());
        return *std::max_element(ends.begin(), ends.end()) - start;
    }

private:
    // One caller's share of a batch; what went wrong, or nothing.
    std::string Calls(std::size_t caller, int calls, int window, std::vector<double> & latencies) const
    {
        void * socket = m_callers[caller].get();
        const std::string & call = m_calls[caller];
        const std::size_t answerSize = m_answers.find("caller-" + std::to_string(caller))->second.size();
        std::deque<Clock::time_point> sent;
        latencies.reserve(static_cast<std::size_t>(calls));
        zmq_msg_t answer;
        zmq_msg_init(&answer);
        std::string failure;
        for (int received = 0; received < calls && failure.empty(); ++received)
        {
            while (static_cast<int>(sent.size()) < window && received + static_cast<int>(sent.size()) < calls)
            {
                sent.push_back(Clock::now());
                zmq_send(socket, call.data(), call.size(), 0);
            }
            if (zmq_msg_recv(&answer, socket, 0) < 0)
                failure = "a call was not answered within " + std::to_string(s_timeoutMs) + " ms";
            else if (zmq_msg_size(&answer) != answerSize)
                failure = "a call came back with something else than its answer: " +
                    std::string(static_cast<const char *>(zmq_msg_data(&answer)),
                                std::min<std::size_t>(zmq_msg_size(&answer), 300));
            latencies.push_back(std::chrono::duration<double, std::nano>(Clock::now() - sent.front()).count());
            sent.pop_front();
        }
        zmq_msg_close(&answer);
        return failure;
    }

    void Serve(void * socket) const
    {
        const int timeout = 100;
        zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
        zmq_msg_t call;
        zmq_msg_init(&call);
        while (!m_stopping)
        {
            if (zmq_msg_recv(&call, socket, 0) < 0)
                continue;
            const std::string_view text(static_cast<const char *>(zmq_msg_data(&call)), zmq_msg_size(&call));
            const auto answer = m_answers.find(ValueScan::Find(text, m_senderPattern));
            if (answer != m_answers.end())
                zmq_send(socket, answer->second.data(), answer->second.size(), 0);
        }
        zmq_msg_close(&call);
    }

    std::vector<RawZmq::Socket> m_services;
    std::vector<RawZmq::Socket> m_callers;
    std::vector<std::string> m_calls;
    std::map<std::string, std::string, std::less<>> m_answers;
    const std::string m_senderPattern = ValueScan::Pattern(Task::s_keySender);
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_threads;
};

// Members that said Hello and then nothing, each on a connection of its own.
class IdleMembers
{
public:
    IdleMembers(const std::string & endpoint, int count, const std::string & log)
        : m_context(RawZmq::MakeContext())
    {
        zmq_ctx_set(m_context.get(), ZMQ_MAX_SOCKETS, count + 16);
        for (int member = 0; member < count; ++member)
        {
            m_sockets.push_back(Dealer(m_context.get(), endpoint));
            Send(m_sockets.back().get(), HelloText("idle-" + std::to_string(member)));
        }
        for (int member = 0; member < count; ++member)
            AwaitWelcome(m_sockets[static_cast<std::size_t>(member)].get(), "idle-" + std::to_string(member), log);
    }

private:
    RawZmq::Context m_context;
    std::vector<RawZmq::Socket> m_sockets;
};

// A broker process on the brokers' CPUs, its idle members and its active peers (on the peers' CPUs,
// the calling thread's), warmed by one batch.
class Broker
{
public:
    Broker(const BrokerSetup & setup, const CpuScope::Split & cpus, int callers, std::size_t payloadBytes)
        : m_endpoint(Endpoints::Make(Endpoints::Transport::Ipc))
        , m_process(Start(setup, cpus, m_endpoint))
        , m_context(RawZmq::MakeContext())
    {
        if (setup.idleMembers > 0)
            m_idle.emplace(m_endpoint, setup.idleMembers, m_process.GetLog());
        zmq_ctx_set(m_context.get(), ZMQ_IO_THREADS, s_peerIoThreads);
        m_peers = std::make_unique<Peers>(m_context.get(), m_endpoint, callers, payloadBytes, m_process.GetLog());
    }

    ~Broker()
    {
        // The peers' sockets close before their context ends.
        m_peers.reset();
    }

    const BrokerProcess & Process() const noexcept { return m_process; }
    const Peers & GetPeers() const noexcept { return *m_peers; }

private:
    static BrokerProcess Start(const BrokerSetup & setup, const CpuScope::Split & cpus, const std::string & endpoint)
    {
        const bool router = setup.kind == BrokerSetup::Kind::Router;
        const std::string name = router ? "router" : "forwarder";
        const std::string log = (std::filesystem::temp_directory_path() / ("tandrel-bench-" + name + ".log")).string();
        const std::string ioThreads = std::to_string(setup.ioThreads);
        std::vector<std::string> arguments{endpoint, ioThreads, Task::s_keySender, Task::s_keyTarget};
        if (router)
        {
            arguments = {"router", "--bind", endpoint, "--io-threads", ioThreads};
            if (setup.idleMembers > 0)
                arguments.insert(arguments.end(), {"--interval", s_idleInterval});
        }
        return BrokerProcess(router ? TANDREL_CLI : TANDREL_BENCH_FORWARDER, arguments, cpus.brokers, log);
    }

    std::string m_endpoint;
    BrokerProcess m_process;
    std::optional<IdleMembers> m_idle;
    RawZmq::Context m_context;
    std::unique_ptr<Peers> m_peers;
};

struct Load
{
    int callers;
    int window;
    int callsPerCaller;
    std::size_t payloadBytes;
};

void RunBatch(const Broker & broker, const Load & load, SideFigures & side)
{
    const std::chrono::nanoseconds cpuBefore = broker.Process().CpuTime();
    side.elapsed += broker.GetPeers().Batch(load.callsPerCaller, load.window, side.latenciesNs);
    side.cpu += broker.Process().CpuTime() - cpuBefore;
    side.calls += static_cast<double>(load.callers) * load.callsPerCaller;
}

// Both brokers side by side, their batches in turns, each first in turn. Reports each side's calls
// per second, its CPU time per call and its p50 and p99 latency, and the library's over the baseline's.
void MeasureBrokers(benchmark::State & state, const BrokerSetup & library, const BrokerSetup & baseline,
                    const Load & load)
{
    const CpuScope::Split cpus = CpuScope::SplitForBrokers();
    const CpuScope onPeers(cpus.peers);
    SideFigures librarySide;
    SideFigures baselineSide;
    try
    {
        const Broker libraryBroker(library, cpus, load.callers, load.payloadBytes);
        const Broker baselineBroker(baseline, cpus, load.callers, load.payloadBytes);
        std::vector<double> warmUp;
        libraryBroker.GetPeers().Batch(load.callsPerCaller, load.window, warmUp);
        baselineBroker.GetPeers().Batch(load.callsPerCaller, load.window, warmUp);
        bool libraryFirst = true;
        for (auto _ : state)
        {
            RunBatch(libraryFirst ? libraryBroker : baselineBroker, load, libraryFirst ? librarySide : baselineSide);
            RunBatch(libraryFirst ? baselineBroker : libraryBroker, load, libraryFirst ? baselineSide : librarySide);
            libraryFirst = !libraryFirst;
        }
    }
    catch (const std::exception & error)
    {
        state.SkipWithError(error.what());
        return;
    }
    SideFigures::Report(state, librarySide, baselineSide);
}

void Register(const std::string & name, const BrokerSetup & library, const BrokerSetup & baseline, const Load & load,
              int batches)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State & state) { MeasureBrokers(state, library, baseline, load); })
        ->Iterations(batches)
        ->Repetitions(5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

void RegisterRouterBenchmarks()
{
    using Kind = BrokerSetup::Kind;
    const BrokerSetup forwarder{Kind::Forwarder, 1, 0};
    // One caller, one call at a time; 16 callers with 8 calls each in flight; 64 KiB calls, answered
    // with their payload, from 4 callers with 4 each in flight.
    const Load latency{1, 1, 200, s_smallPayload};
    const Load throughput{16, 8, 600, s_smallPayload};
    const Load large{4, 4, 400, s_largePayload};
    for (int ioThreads : {1, 2, 4})
    {
        const BrokerSetup router{Kind::Router, ioThreads, 0};
        const std::string threads = std::to_string(ioThreads);
        Register("Paired/Router/Latency/" + threads, router, forwarder, latency, 10);
        Register("Paired/Router/Throughput/" + threads, router, forwarder, throughput, 10);
        Register("Paired/Router/Large/" + threads, router, forwarder, large, 10);
    }
    Register("Paired/Router/IdleMembers", BrokerSetup{Kind::Router, 1, 5000}, BrokerSetup{Kind::Router, 1, 10},
             throughput, 10);
}

} // namespace Kelstra::Tandrel::Bench
