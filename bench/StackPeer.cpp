// The whole-stack benchmark's peers, each run in a process of its own so that its CPU time can be read
// from /proc beside the broker's:
//
//   tandrel_bench_stack service ENDPOINT                     a Peer::Service "svc" with a typed Echo
//   tandrel_bench_stack client ENDPOINT CONTROL CALLERS MODE a Peer::Client per caller thread
//   tandrel_bench_stack forwarder ENDPOINT                   a raw ROUTER: [from][to][body] -> [to][from][body]
//   tandrel_bench_stack echo ENDPOINT                        a raw DEALER "svc" that sends each message back
//   tandrel_bench_stack raw-client ENDPOINT CONTROL CALLERS  a raw DEALER per caller thread
//   tandrel_bench_stack batch CONTROL WINDOW CALLS BYTES     asks a caller process for one batch
//                                                             (to profile the peers by hand)
//
// A caller process (client, raw-client) answers batch requests on CONTROL (a REP socket): "WINDOW
// CALLS BYTES" makes every caller thread, released together, send CALLS Echo calls of a BYTES-long
// string with WINDOW of them in flight; the reply is a status frame ("ok" or what went wrong) and a
// frame of doubles: the batch's time from the release to the last answer, then each call's latency,
// in nanoseconds. MODE says how the library keeps its calls in flight: blocking (WINDOW 1), futures or
// callbacks. The raw caller puts a sequence number in a frame before the body, so that each answer is
// matched to its call as a hand-written client would.
#include "Peer/Client.h"
#include "Peer/Service.h"

#include <glog/logging.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Kelstra::Tandrel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int s_timeoutMs = 5000;

double Nanoseconds(Clock::duration duration) { return std::chrono::duration<double, std::nano>(duration).count(); }

struct BatchRequest
{
    int window = 1;
    int calls = 0;
    std::size_t bytes = 0;
};

// One caller thread's way of making a batch of calls: adds each latency, returns what went wrong or
// nothing.
using CallerBatch = std::function<std::string(int caller, const BatchRequest &, std::vector<double> &)>;

// Serves batch requests on control until the process is killed.
void ServeBatches(const std::string & control, int callers, const CallerBatch & batch)
{
    void * context = zmq_ctx_new();
    void * socket = zmq_socket(context, ZMQ_REP);
    if (zmq_bind(socket, control.c_str()) != 0)
        throw std::runtime_error("cannot bind " + control);
    while (true)
    {
        char text[128] = {};
        const int size = zmq_recv(socket, text, sizeof text - 1, 0);
        if (size < 0)
            continue;
        BatchRequest request;
        std::istringstream(std::string(text, static_cast<std::size_t>(std::min<int>(size, sizeof text - 1)))) >>
            request.window >> request.calls >> request.bytes;
        std::vector<std::vector<double>> latencies(static_cast<std::size_t>(callers));
        std::vector<std::string> failures(static_cast<std::size_t>(callers));
        std::vector<Clock::time_point> ends(static_cast<std::size_t>(callers));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int caller = 0; caller < callers; ++caller)
            threads.emplace_back([&, caller] {
                const auto index = static_cast<std::size_t>(caller);
                latencies[index].reserve(static_cast<std::size_t>(request.calls));
                ++ready;
                while (!go)
                    std::this_thread::yield();
                failures[index] = batch(caller, request, latencies[index]);
                ends[index] = Clock::now();
            });
        while (ready < callers)
            std::this_thread::yield();
        const Clock::time_point start = Clock::now();
        go = true;
        for (std::thread & thread : threads)
            thread.join();
        std::string status = "ok";
        for (const std::string & failure : failures)
            if (!failure.empty())
                status = failure;
        std::vector<double> figures{Nanoseconds(*std::max_element(ends.begin(), ends.end()) - start)};
        for (const std::vector<double> & own : latencies)
            figures.insert(figures.end(), own.begin(), own.end());
        zmq_send(socket, status.data(), status.size(), ZMQ_SNDMORE);
        zmq_send(socket, figures.data(), figures.size() * sizeof(double), 0);
    }
}

Peer::Settings PeerSettings(const std::string & endpoint, const std::string & name)
{
    Peer::Settings settings;
    settings.routerEndpoint = endpoint;
    settings.name = name;
    return settings;
}

int RunService(const std::string & endpoint)
{
    Peer::Service service(PeerSettings(endpoint, "svc"));
    service.Add("Echo", [](const std::string & text) { return text; });
    service.RunUntilSignalled();
    return 0;
}

bool IsEcho(const Peer::Outcome & outcome, std::size_t bytes)
{
    return outcome.IsResult() && outcome.results.values.size() == 1 && outcome.results.values.front().size() == bytes;
}

const std::string s_notEcho = "a call did not come back with its echo";

std::string BlockingCalls(const Peer::Client & client, const BatchRequest & request, std::vector<double> & latencies)
{
    const Peer::Values arguments = Peer::Values::Of(std::string(request.bytes, 'p'));
    for (int call = 0; call < request.calls; ++call)
    {
        const Clock::time_point start = Clock::now();
        const Peer::Outcome outcome = client.Call("svc", "Echo", arguments, 5s);
        latencies.push_back(Nanoseconds(Clock::now() - start));
        if (!IsEcho(outcome, request.bytes))
            return s_notEcho + ": " + outcome.ToString().substr(0, 300);
    }
    return {};
}

std::string FutureCalls(const Peer::Client & client, const BatchRequest & request, std::vector<double> & latencies)
{
    const Peer::Values arguments = Peer::Values::Of(std::string(request.bytes, 'p'));
    std::deque<std::pair<Clock::time_point, std::future<Peer::Outcome>>> inFlight;
    int sent = 0;
    while (sent < request.calls || !inFlight.empty())
    {
        while (sent < request.calls && static_cast<int>(inFlight.size()) < request.window)
        {
            inFlight.emplace_back(Clock::now(), client.CallAsync("svc", "Echo", arguments, 5s));
            ++sent;
        }
        const Peer::Outcome outcome = inFlight.front().second.get();
        latencies.push_back(Nanoseconds(Clock::now() - inFlight.front().first));
        inFlight.pop_front();
        if (!IsEcho(outcome, request.bytes))
            return s_notEcho + ": " + outcome.ToString().substr(0, 300);
    }
    return {};
}

std::string CallbackCalls(const Peer::Client & client, const BatchRequest & request, std::vector<double> & latencies)
{
    const Peer::Values arguments = Peer::Values::Of(std::string(request.bytes, 'p'));
    std::mutex mutex;
    std::condition_variable answered;
    int inFlight = 0;
    std::string failure;
    for (int sent = 0; sent < request.calls; ++sent)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            answered.wait(lock, [&] { return inFlight < request.window; });
            ++inFlight;
        }
        const Clock::time_point start = Clock::now();
        client.CallAsync("svc", "Echo", arguments, 5s, [&, start](const Peer::Outcome & outcome) {
            const double latency = Nanoseconds(Clock::now() - start);
            const std::lock_guard<std::mutex> lock(mutex);
            latencies.push_back(latency);
            if (!IsEcho(outcome, request.bytes))
                failure = s_notEcho + ": " + outcome.ToString().substr(0, 300);
            --inFlight;
            answered.notify_one();
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    answered.wait(lock, [&] { return inFlight == 0; });
    return failure;
}

int RunClient(const std::string & endpoint, const std::string & control, int callers, const std::string & mode)
{
    std::vector<std::unique_ptr<Peer::Client>> clients;
    for (int caller = 0; caller < callers; ++caller)
    {
        clients.push_back(std::make_unique<Peer::Client>(PeerSettings(endpoint, "caller-" + std::to_string(caller))));
        // The first call waits until the service is a member too.
        const Clock::time_point deadline = Clock::now() + 20s;
        while (!clients.back()->Call("svc", "Echo", Peer::Values::Of(std::string("up")), 1s).IsResult())
            if (Clock::now() > deadline)
                throw std::runtime_error("the service did not answer");
    }
    const auto way = mode == "futures" ? FutureCalls : mode == "callbacks" ? CallbackCalls : BlockingCalls;
    ServeBatches(control, callers, [&](int caller, const BatchRequest & request, std::vector<double> & latencies) {
        return way(*clients[static_cast<std::size_t>(caller)], request, latencies);
    });
    return 0;
}

void * RawSocket(void * context, int type, const std::string & routingId)
{
    void * socket = zmq_socket(context, type);
    const int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    if (!routingId.empty())
        zmq_setsockopt(socket, ZMQ_ROUTING_ID, routingId.data(), routingId.size());
    return socket;
}

// Receives one multi-frame message into frames (closed and emptied first); false on failure.
bool ReceiveFrames(void * socket, std::vector<zmq_msg_t> & frames)
{
    for (zmq_msg_t & frame : frames)
        zmq_msg_close(&frame);
    frames.clear();
    int more = 1;
    while (more)
    {
        frames.emplace_back();
        zmq_msg_init(&frames.back());
        if (zmq_msg_recv(&frames.back(), socket, 0) < 0)
            return false;
        more = zmq_msg_more(&frames.back());
    }
    return true;
}

void SendFrames(void * socket, std::vector<zmq_msg_t> & frames)
{
    for (std::size_t i = 0; i < frames.size(); ++i)
        zmq_msg_send(&frames[i], socket, i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
    frames.clear();
}

int RunForwarder(const std::string & endpoint)
{
    void * context = zmq_ctx_new();
    void * router = RawSocket(context, ZMQ_ROUTER, "");
    if (zmq_bind(router, endpoint.c_str()) != 0)
        throw std::runtime_error("cannot bind " + endpoint);
    std::vector<zmq_msg_t> frames;
    while (true)
    {
        if (!ReceiveFrames(router, frames))
            continue;
        if (frames.size() < 3)
            continue;
        std::swap(frames[0], frames[1]);
        SendFrames(router, frames);
    }
}

int RunEcho(const std::string & endpoint)
{
    void * context = zmq_ctx_new();
    void * dealer = RawSocket(context, ZMQ_DEALER, "svc");
    zmq_connect(dealer, endpoint.c_str());
    std::vector<zmq_msg_t> frames;
    while (true)
        if (ReceiveFrames(dealer, frames))
            SendFrames(dealer, frames);
}

// One hand-written caller: [to][sequence][body] out, [from][sequence][body] back.
class RawCaller
{
public:
    RawCaller(void * context, const std::string & endpoint, const std::string & name)
        : m_socket(RawSocket(context, ZMQ_DEALER, name))
    {
        zmq_connect(m_socket, endpoint.c_str());
        // The forwarder drops what goes to a peer it does not know yet: call until the echo comes.
        const int probe = 200;
        zmq_setsockopt(m_socket, ZMQ_RCVTIMEO, &probe, sizeof probe);
        const Clock::time_point deadline = Clock::now() + 20s;
        std::vector<double> ignored;
        while (!Batch(BatchRequest{1, 1, 2}, ignored).empty())
            if (Clock::now() > deadline)
                throw std::runtime_error("the raw echo did not answer");
        zmq_setsockopt(m_socket, ZMQ_RCVTIMEO, &s_timeoutMs, sizeof s_timeoutMs);
    }

    std::string Batch(const BatchRequest & request, std::vector<double> & latencies)
    {
        const std::string body(request.bytes, 'p');
        std::deque<std::pair<std::uint64_t, Clock::time_point>> inFlight;
        std::uint64_t sent = 0;
        int received = 0;
        while (received < request.calls)
        {
            while (static_cast<int>(sent) < request.calls && static_cast<int>(inFlight.size()) < request.window)
            {
                inFlight.emplace_back(++m_sequence, Clock::now());
                zmq_send(m_socket, "svc", 3, ZMQ_SNDMORE);
                zmq_send(m_socket, &m_sequence, sizeof m_sequence, ZMQ_SNDMORE);
                zmq_send(m_socket, body.data(), body.size(), 0);
                ++sent;
            }
            if (!ReceiveFrames(m_socket, m_frames))
                return "a call was not answered in time";
            std::uint64_t sequence = 0;
            if (m_frames.size() != 3 || zmq_msg_size(&m_frames[1]) != sizeof sequence)
                return "a call came back with something else than its echo";
            std::memcpy(&sequence, zmq_msg_data(&m_frames[1]), sizeof sequence);
            // A late echo of a call that was given up (the start's probes) is not this batch's.
            if (sequence < inFlight.front().first)
                continue;
            if (sequence != inFlight.front().first || zmq_msg_size(&m_frames[2]) != request.bytes)
                return "the echoes came out of order or changed";
            latencies.push_back(Nanoseconds(Clock::now() - inFlight.front().second));
            inFlight.pop_front();
            ++received;
        }
        return {};
    }

private:
    void * m_socket;
    std::uint64_t m_sequence = 0;
    std::vector<zmq_msg_t> m_frames;
};

int RunRawClient(const std::string & endpoint, const std::string & control, int callers)
{
    void * context = zmq_ctx_new();
    std::vector<std::unique_ptr<RawCaller>> raw;
    for (int caller = 0; caller < callers; ++caller)
        raw.push_back(std::make_unique<RawCaller>(context, endpoint, "c" + std::to_string(caller)));
    ServeBatches(control, callers, [&](int caller, const BatchRequest & request, std::vector<double> & latencies) {
        return raw[static_cast<std::size_t>(caller)]->Batch(request, latencies);
    });
    return 0;
}

int RunBatchRequest(const std::string & control, const std::string & request)
{
    void * context = zmq_ctx_new();
    void * socket = zmq_socket(context, ZMQ_REQ);
    zmq_connect(socket, control.c_str());
    zmq_send(socket, request.data(), request.size(), 0);
    std::vector<char> status(1024);
    const int size = zmq_recv(socket, status.data(), status.size(), 0);
    std::vector<double> figures(1 << 20);
    const int bytes = zmq_recv(socket, figures.data(), figures.size() * sizeof(double), 0);
    std::printf("%.*s: %d calls in %.0f us\n", std::max(size, 0), status.data(),
                bytes > 0 ? bytes / static_cast<int>(sizeof(double)) - 1 : 0, bytes > 0 ? figures[0] / 1e3 : 0.0);
    return size == 2 ? 0 : 1;
}

} // namespace

int main(int argc, char ** argv)
{
    FLAGS_minloglevel = google::GLOG_WARNING;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try
    {
        if (arguments.size() == 2 && arguments[0] == "service")
            return RunService(arguments[1]);
        if (arguments.size() == 5 && arguments[0] == "client")
            return RunClient(arguments[1], arguments[2], std::stoi(arguments[3]), arguments[4]);
        if (arguments.size() == 2 && arguments[0] == "forwarder")
            return RunForwarder(arguments[1]);
        if (arguments.size() == 2 && arguments[0] == "echo")
            return RunEcho(arguments[1]);
        if (arguments.size() == 4 && arguments[0] == "raw-client")
            return RunRawClient(arguments[1], arguments[2], std::stoi(arguments[3]));
        if (arguments.size() == 5 && arguments[0] == "batch")
            return RunBatchRequest(arguments[1], arguments[2] + " " + arguments[3] + " " + arguments[4]);
    }
    catch (const std::exception & error)
    {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s service|client|forwarder|echo|raw-client|batch ...\n", argv[0]);
    return 2;
}
