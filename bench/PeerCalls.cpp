// One remote call with the peer library's client and service, against two baselines in the same run:
// hand-written peers on raw libzmq through the same router (the client's and service's own cost), and
// raw libzmq through a minimal ROUTER forwarder that reads no JSON (the whole stack's cost).
#include "Benchmarks.h"

#include "Endpoints.h"
#include "RawZmq.h"

#include "IPC/Task/Task.h"
#include "Peer/Client.h"
#include "Peer/Service.h"
#include "Router/Router.h"

#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Kelstra::Tandrel::Bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const ApiVersion version(1, 0, 0, 0, "tandrel");
// A value of the size of a typical call's parameters.
const std::string payload(96, 'p');
// Calls each caller makes in one timed batch.
constexpr int callsPerBatch = 20;
// Latencies each side gathers in one repetition at least, so that its p99 is the tenth-slowest call
// or later, not (as 0.05 s of one caller's calls gave) the second-slowest of about a hundred.
constexpr int latenciesPerRepetition = 1000;

// Latencies and throughput of one side of a pair, gathered over its batches.
struct Figures
{
    std::vector<double> latenciesNs;
    double calls = 0;
    double seconds = 0;

    double Percentile(double fraction)
    {
        if (latenciesNs.empty())
            return 0;
        const auto at = latenciesNs.begin() +
            static_cast<std::ptrdiff_t>(fraction * static_cast<double>(latenciesNs.size() - 1));
        std::nth_element(latenciesNs.begin(), at, latenciesNs.end());
        return *at;
    }
};

// How a pair is run: the caller threads, and how many calls each round of a caller makes (1 for a
// blocking call; the calls in flight at once for the asynchronous ones, whose latency is the round's).
struct Shape
{
    int callers = 1;
    int callsPerRound = 1;
};

// Runs one batch: every caller makes callsPerBatch rounds at once, released together; a round is a
// function of the caller's index that says whether its answers were right.
void RunBatch(const Shape & shape, const std::function<bool(int)> & call, Figures & figures, benchmark::State & state)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    const int callers = shape.callers;
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(callers));
    std::vector<Clock::time_point> ends(static_cast<std::size_t>(callers));
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller)
        threads.emplace_back([&, caller] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < callsPerBatch; ++i)
            {
                const Clock::time_point start = Clock::now();
                if (!call(caller))
                    failed = true;
                latencies[static_cast<std::size_t>(caller)].push_back(
                    std::chrono::duration<double, std::nano>(Clock::now() - start).count());
            }
            ends[static_cast<std::size_t>(caller)] = Clock::now();
        });
    while (ready < callers)
        std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    go = true;
    for (std::thread & thread : threads)
        thread.join();
    const Clock::time_point end = *std::max_element(ends.begin(), ends.end());
    for (const auto & own : latencies)
        figures.latenciesNs.insert(figures.latenciesNs.end(), own.begin(), own.end());
    figures.calls += static_cast<double>(callers) * callsPerBatch * shape.callsPerRound;
    figures.seconds += std::chrono::duration<double>(end - start).count();
    if (failed)
        state.SkipWithError("a call did not come back with its own answer");
}

// Alternates the two sides' batches, each first in turn, and reports each side's p50, p99 and calls
// per second, and the library's over the baseline's (for throughput, the ratio is library / baseline).
void MeasureCallPair(benchmark::State & state, const Shape & shape, const std::function<bool(int)> & library,
                     const std::function<bool(int)> & baseline)
{
    Figures libraryFigures;
    Figures baselineFigures;
    bool libraryFirst = true;
    for (auto _ : state)
    {
        RunBatch(shape, libraryFirst ? library : baseline, libraryFirst ? libraryFigures : baselineFigures, state);
        RunBatch(shape, libraryFirst ? baseline : library, libraryFirst ? baselineFigures : libraryFigures, state);
        libraryFirst = !libraryFirst;
        if (state.error_occurred())
            return;
    }
    const double libraryP50 = libraryFigures.Percentile(0.5);
    const double baselineP50 = baselineFigures.Percentile(0.5);
    const double libraryP99 = libraryFigures.Percentile(0.99);
    const double baselineP99 = baselineFigures.Percentile(0.99);
    const double libraryRate = libraryFigures.calls / libraryFigures.seconds;
    const double baselineRate = baselineFigures.calls / baselineFigures.seconds;
    state.counters["library_p50_ns"] = libraryP50;
    state.counters["baseline_p50_ns"] = baselineP50;
    state.counters["library_p99_ns"] = libraryP99;
    state.counters["baseline_p99_ns"] = baselineP99;
    state.counters["library_calls_per_s"] = libraryRate;
    state.counters["baseline_calls_per_s"] = baselineRate;
    state.counters["p50_ratio"] = libraryP50 / baselineP50;
    state.counters["p99_ratio"] = libraryP99 / baselineP99;
    state.counters["throughput_ratio"] = libraryRate / baselineRate;
}

// The reference router on a thread of its own.
class RouterThread
{
public:
    RouterThread(const std::shared_ptr<zmqpp::context> & context, const std::string & endpoint)
        : m_router(context, Settings(endpoint))
        , m_thread([this] { m_router.Run(); })
    {
    }

    // The raw peers never check in, so no member is dropped for silence while the benchmark runs.
    static Router::Settings Settings(const std::string & endpoint)
    {
        Router::Settings settings;
        settings.endpoint = endpoint;
        settings.checkInterval = std::chrono::hours(1);
        return settings;
    }

    ~RouterThread()
    {
        m_router.Stop();
        m_thread.join();
    }

private:
    Router m_router;
    std::thread m_thread;
};

// The library's side: one service with one handler thread, and clients: one shared by every caller,
// or one per caller.
class LibraryPeers
{
public:
    LibraryPeers(const std::shared_ptr<zmqpp::context> & context, const std::string & endpoint, int clients)
        : m_service(Settings(context, endpoint, "svc"))
    {
        m_service.Add("Echo", [](const std::string & text) { return text; });
        m_thread = std::thread([this] { m_service.Run(); });
        for (int client = 0; client < clients; ++client)
        {
            m_clients.push_back(
                std::make_unique<Peer::Client>(Settings(context, endpoint, "caller-" + std::to_string(client))));
            if (!m_clients.back()->Call("svc", "Echo", Peer::Values::Of(payload), 20s))
                throw std::runtime_error("the library's service did not come up");
        }
    }

    ~LibraryPeers()
    {
        m_clients.clear();
        m_service.Stop();
        m_thread.join();
    }

    bool Call(int caller) const
    {
        const Peer::Outcome outcome = ClientOf(caller).Call("svc", "Echo", Peer::Values::Of(payload), 5s);
        return IsEcho(outcome);
    }

    // calls calls in flight at once from one thread.
    bool CallAsync(int caller, int calls) const
    {
        std::vector<std::future<Peer::Outcome>> outcomes;
        outcomes.reserve(static_cast<std::size_t>(calls));
        for (int i = 0; i < calls; ++i)
            outcomes.push_back(ClientOf(caller).CallAsync("svc", "Echo", Peer::Values::Of(payload), 5s));
        bool right = true;
        for (std::future<Peer::Outcome> & outcome : outcomes)
            right = IsEcho(outcome.get()) && right;
        return right;
    }

    // The same with a callback per call, which the client's thread runs.
    bool CallWithCallbacks(int caller, int calls) const
    {
        std::mutex mutex;
        std::condition_variable done;
        int left = calls;
        bool right = true;
        for (int i = 0; i < calls; ++i)
            ClientOf(caller).CallAsync("svc", "Echo", Peer::Values::Of(payload), 5s,
                                       [&](const Peer::Outcome & outcome) {
                                           const bool echo = IsEcho(outcome);
                                           const std::lock_guard<std::mutex> lock(mutex);
                                           right = right && echo;
                                           if (--left == 0)
                                               done.notify_one();
                                       });
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return left == 0; });
        return right;
    }

private:
    static Peer::Settings Settings(const std::shared_ptr<zmqpp::context> & context, const std::string & endpoint,
                                   const std::string & name)
    {
        Peer::Settings settings;
        settings.routerEndpoint = endpoint;
        settings.name = name;
        settings.context = context;
        return settings;
    }

    static bool IsEcho(const Peer::Outcome & outcome) { return outcome && outcome.results.values.front() == payload; }

    Peer::Client & ClientOf(int caller) const
    {
        return *m_clients[static_cast<std::size_t>(caller) % m_clients.size()];
    }

    Peer::Service m_service;
    std::thread m_thread;
    std::vector<std::unique_ptr<Peer::Client>> m_clients;
};

// A raw DEALER whose routing id is set before it connects, so that a forwarder can address it.
RawZmq::Socket NamedDealer(void * context, const std::string & endpoint, const std::string & name)
{
    RawZmq::Socket socket(zmq_socket(context, ZMQ_DEALER));
    const int timeout = 5000;
    zmq_setsockopt(socket.get(), ZMQ_ROUTING_ID, name.data(), name.size());
    zmq_setsockopt(socket.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_setsockopt(socket.get(), ZMQ_SNDTIMEO, &timeout, sizeof timeout);
    if (zmq_connect(socket.get(), endpoint.c_str()) != 0)
        throw std::runtime_error("zmq_connect " + endpoint);
    return socket;
}

// Says Hello on a raw socket and waits for the router's answer.
void RawHello(void * socket, const std::string & name)
{
    Task hello(TaskDetails::Hello, name, "router", version);
    hello.SetPeerSupportedVersions({version});
    const std::string text = hello.ToJsonString();
    zmq_send(socket, text.data(), text.size(), 0);
    if (Task(RawZmq::Receive(socket)).HasError())
        throw std::runtime_error(name + ": the router refused the Hello");
}

// Hand-written peers through the same router: a service that answers every call with its values, and
// one socket per caller that sends a call and waits for the answer with its id.
class RawPeers
{
public:
    RawPeers(void * context, const std::string & endpoint, int callers)
        : m_service(NamedDealer(context, endpoint, "raw-svc"))
    {
        RawHello(m_service.get(), "raw-svc");
        for (int caller = 0; caller < callers; ++caller)
        {
            const std::string name = "raw-caller-" + std::to_string(caller);
            m_callers.push_back(NamedDealer(context, endpoint, name));
            RawHello(m_callers.back().get(), name);
        }
        m_thread = std::thread([this] { Serve(); });
    }

    ~RawPeers()
    {
        m_stopping = true;
        m_thread.join();
    }

    bool Call(int caller) { return CallAsync(caller, 1); }

    // calls calls in flight at once on the caller's socket, each answer matched to its call by id.
    bool CallAsync(int caller, int calls)
    {
        void * socket = m_callers[static_cast<std::size_t>(caller)].get();
        const std::string name = "raw-caller-" + std::to_string(caller);
        std::vector<std::string> ids;
        for (int i = 0; i < calls; ++i)
        {
            Task call(TaskDetails::QueryResult, name, "raw-svc", version);
            call.SetFunction("Echo", {"string"}, {payload});
            call.SetQueryResultNeeded(true);
            const std::string text = call.ToJsonString();
            zmq_send(socket, text.data(), text.size(), 0);
            ids.push_back(call.GetId());
        }
        while (!ids.empty())
        {
            const std::string received = RawZmq::Receive(socket);
            if (received.empty())
                return false;
            const Task answer(received);
            const auto id = std::find(ids.begin(), ids.end(), answer.GetId());
            if (id == ids.end())
                continue;
            ids.erase(id);
            const std::vector<std::string> results = answer.GetTargetFunction().paramValues;
            if (answer.HasError() || results.size() != 1 || results.front() != payload)
                return false;
        }
        return true;
    }

private:
    void Serve()
    {
        const int timeout = 100;
        zmq_setsockopt(m_service.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
        while (!m_stopping)
        {
            const std::string text = RawZmq::Receive(m_service.get());
            if (text.empty())
                continue;
            const Task call(text);
            const TargetFunctionDesc function = call.GetTargetFunction();
            Task answer(TaskDetails::QueryResult, "raw-svc", call.GetSender(), call.GetVersion());
            answer.SetId(call.GetId());
            answer.SetFunction(function.name, function.paramTypes, function.paramValues);
            const std::string reply = answer.ToJsonString();
            zmq_send(m_service.get(), reply.data(), reply.size(), 0);
        }
    }

    RawZmq::Socket m_service;
    std::vector<RawZmq::Socket> m_callers;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// The whole stack's floor: a ROUTER that forwards [from][to][body] as [to][from][body], a service that
// sends each body back, and callers that send the call's text and wait for it to return. No JSON.
class RawForwarder
{
public:
    RawForwarder(void * context, const std::string & endpoint, int callers)
        : m_router(zmq_socket(context, ZMQ_ROUTER))
    {
        const int timeout = 100;
        zmq_setsockopt(m_router.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
        if (zmq_bind(m_router.get(), endpoint.c_str()) != 0)
            throw std::runtime_error("zmq_bind " + endpoint);
        m_service = NamedDealer(context, endpoint, "svc");
        zmq_setsockopt(m_service.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
        for (int caller = 0; caller < callers; ++caller)
            m_callers.push_back(NamedDealer(context, endpoint, "c" + std::to_string(caller)));
        Task call(TaskDetails::QueryResult, "caller", "svc", version);
        call.SetFunction("Echo", {"string"}, {payload});
        call.SetQueryResultNeeded(true);
        m_text = call.ToJsonString();
        m_forwarder = std::thread([this] { Forward(); });
        m_server = std::thread([this] { Serve(); });
        // The router learns each peer's routing id from its first message.
        zmq_send(m_service.get(), "", 0, 0);
        for (const RawZmq::Socket & socket : m_callers)
            zmq_send(socket.get(), "", 0, 0);
        while (m_known < callers + 1)
            std::this_thread::yield();
    }

    ~RawForwarder()
    {
        m_stopping = true;
        m_forwarder.join();
        m_server.join();
    }

    bool Call(int caller)
    {
        void * socket = m_callers[static_cast<std::size_t>(caller)].get();
        zmq_send(socket, "svc", 3, ZMQ_SNDMORE);
        zmq_send(socket, m_text.data(), m_text.size(), 0);
        std::string from = RawZmq::Receive(socket);
        return from == "svc" && RawZmq::Receive(socket).size() == m_text.size();
    }

private:
    static std::vector<zmq_msg_t> ReceiveFrames(void * socket)
    {
        std::vector<zmq_msg_t> frames;
        int more = 1;
        while (more)
        {
            frames.emplace_back();
            zmq_msg_init(&frames.back());
            if (zmq_msg_recv(&frames.back(), socket, 0) < 0)
            {
                for (zmq_msg_t & frame : frames)
                    zmq_msg_close(&frame);
                return {};
            }
            more = zmq_msg_more(&frames.back());
        }
        return frames;
    }

    void Forward()
    {
        while (!m_stopping)
        {
            std::vector<zmq_msg_t> frames = ReceiveFrames(m_router.get());
            if (frames.size() == 2)
                ++m_known;
            if (frames.size() >= 3)
            {
                std::swap(frames[0], frames[1]);
                for (std::size_t i = 0; i < frames.size(); ++i)
                    zmq_msg_send(&frames[i], m_router.get(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
                continue;
            }
            for (zmq_msg_t & frame : frames)
                zmq_msg_close(&frame);
        }
    }

    void Serve()
    {
        while (!m_stopping)
        {
            std::vector<zmq_msg_t> frames = ReceiveFrames(m_service.get());
            for (std::size_t i = 0; i < frames.size(); ++i)
                zmq_msg_send(&frames[i], m_service.get(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
        }
    }

    RawZmq::Socket m_router;
    RawZmq::Socket m_service;
    std::vector<RawZmq::Socket> m_callers;
    std::string m_text;
    std::atomic<int> m_known{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_forwarder;
    std::thread m_server;
};

// clients is the library's clients: 1 shared by every caller, or one per caller.
void PairRawPeers(benchmark::State & state, int callers, int clients)
{
    auto context = std::make_shared<zmqpp::context>();
    const std::string endpoint = Endpoints::Make(Endpoints::Transport::Ipc);
    const RouterThread router(context, endpoint);
    const LibraryPeers library(context, endpoint, clients);
    RawPeers baseline(static_cast<void *>(*context), endpoint, callers);
    MeasureCallPair(
        state, Shape{callers, 1}, [&](int caller) { return library.Call(caller); },
        [&](int caller) { return baseline.Call(caller); });
}

// One thread with calls calls in flight at once, on one client (futures, or callbacks) and on one raw
// socket.
void PairAsync(benchmark::State & state, int calls, bool callbacks)
{
    auto context = std::make_shared<zmqpp::context>();
    const std::string endpoint = Endpoints::Make(Endpoints::Transport::Ipc);
    const RouterThread router(context, endpoint);
    const LibraryPeers library(context, endpoint, 1);
    RawPeers baseline(static_cast<void *>(*context), endpoint, 1);
    MeasureCallPair(
        state, Shape{1, calls},
        [&](int caller) {
            return callbacks ? library.CallWithCallbacks(caller, calls) : library.CallAsync(caller, calls);
        },
        [&](int caller) { return baseline.CallAsync(caller, calls); });
}

void PairForwarder(benchmark::State & state, int callers)
{
    auto context = std::make_shared<zmqpp::context>();
    const std::string endpoint = Endpoints::Make(Endpoints::Transport::Ipc);
    const RouterThread router(context, endpoint);
    const LibraryPeers library(context, endpoint, 1);
    RawForwarder baseline(static_cast<void *>(*context), Endpoints::Make(Endpoints::Transport::Ipc), callers);
    MeasureCallPair(
        state, Shape{callers, 1}, [&](int caller) { return library.Call(caller); },
        [&](int caller) { return baseline.Call(caller); });
}

} // namespace

void RegisterPeerBenchmarks()
{
    // The peers log their Hellos; the figures want none of it.
    FLAGS_minloglevel = google::GLOG_WARNING;
    for (int callers : {1, 4, 16})
    {
        const std::string count = std::to_string(callers);
        // Each iteration is one batch of each side: callsPerBatch latencies from every caller thread (the
        // asynchronous pairs have one, whose latency is a round's).
        const auto batches = [](int threads) {
            return (latenciesPerRepetition + threads * callsPerBatch - 1) / (threads * callsPerBatch);
        };
        benchmark::RegisterBenchmark(("Paired/PeerCall/RawPeers/" + count).c_str(), PairRawPeers, callers, 1)
            ->UseRealTime()
            ->Iterations(batches(callers));
        benchmark::RegisterBenchmark(("Paired/PeerCall/ClientPerThread/" + count).c_str(), PairRawPeers, callers,
                                     callers)
            ->UseRealTime()
            ->Iterations(batches(callers));
        benchmark::RegisterBenchmark(("Paired/PeerCall/Async/" + count).c_str(), PairAsync, callers, false)
            ->UseRealTime()
            ->Iterations(batches(1));
        benchmark::RegisterBenchmark(("Paired/PeerCall/Callbacks/" + count).c_str(), PairAsync, callers, true)
            ->UseRealTime()
            ->Iterations(batches(1));
        benchmark::RegisterBenchmark(("Paired/PeerCall/Forwarder/" + count).c_str(), PairForwarder, callers)
            ->UseRealTime()
            ->Iterations(batches(callers));
    }
}

} // namespace Kelstra::Tandrel::Bench
