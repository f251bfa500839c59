#include "Benchmarks.h"

#include "AllocationMeter.h"
#include "CallData.h"
#include "Endpoints.h"
#include "TandrelTask.h"

#include "IPC/Utils/Poller.h"
#include "IPC/Utils/Wirekit.h"

#include <benchmark/benchmark.h>
#include <zmq.h>
#include <zmqpp/zmqpp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace Kelstra::Tandrel::Bench {

namespace {

using Endpoints::Transport;

// Exchanges before the timed loop: connections made, queues and caches warm.
constexpr int warmUpExchanges = 1000;
// How long a polling owner waits before it looks at its stop flag again.
constexpr long ownerPollMs = 100;
constexpr int socketTimeoutMs = 100;

using RawContext = std::unique_ptr<void, decltype(&zmq_ctx_term)>;

// Closes with linger 0, as CloseSocket does.
struct RawSocketCloser
{
    void operator()(void * socket) const noexcept
    {
        const int linger = 0;
        zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
        zmq_close(socket);
    }
};
using RawSocket = std::unique_ptr<void, RawSocketCloser>;

// A raw socket attached and given the options that CreateSocket sets.
RawSocket MakeRawSocket(void * context, int type, const std::string & endpoint, bool bind, const std::string & identity)
{
    RawSocket socket(zmq_socket(context, type));
    if (!socket || (bind ? zmq_bind(socket.get(), endpoint.c_str()) : zmq_connect(socket.get(), endpoint.c_str())) != 0 ||
        zmq_setsockopt(socket.get(), ZMQ_ROUTING_ID, identity.data(), identity.size()) != 0 ||
        zmq_setsockopt(socket.get(), ZMQ_RCVTIMEO, &socketTimeoutMs, sizeof socketTimeoutMs) != 0 ||
        zmq_setsockopt(socket.get(), ZMQ_SNDTIMEO, &socketTimeoutMs, sizeof socketTimeoutMs) != 0)
        throw std::runtime_error(std::string("raw socket on ") + endpoint + ": " + zmq_strerror(zmq_errno()));
    return socket;
}

std::string RawReceive(void * socket)
{
    zmq_msg_t message;
    zmq_msg_init(&message);
    std::string text;
    if (zmq_msg_recv(&message, socket, 0) >= 0)
        text.assign(static_cast<const char *>(zmq_msg_data(&message)), zmq_msg_size(&message));
    zmq_msg_close(&message);
    return text;
}

// Times exchange, one request and its answer; an answer that does not come back whole ends the run.
template <class Exchange>
void MeasurePingPong(benchmark::State & state, const std::string & text, Exchange exchange)
{
    for (int i = 0; i < warmUpExchanges; ++i)
        exchange();
    const AllocationMeter allocations;
    for (auto _ : state)
    {
        if (exchange().size() != text.size())
        {
            state.SkipWithError("an answer did not come back within the socket timeout");
            break;
        }
    }
    allocations.Report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * text.size()));
    state.counters["json_bytes"] = static_cast<double>(text.size());
}

void PingPongTandrel(benchmark::State & state, Transport transport)
{
    const std::string text = TandrelTask::Build(CallData::Typical()).ToJsonString();
    const std::string endpoint = Endpoints::Make(transport);
    zmqpp::context context;
    auto server = Wirekit::CreateSocket<Wirekit::Attach::Bind>(endpoint, "server", zmqpp::socket_type::dealer, context);
    auto client = Wirekit::CreateSocket<Wirekit::Attach::Connect>(endpoint, "client", zmqpp::socket_type::dealer, context);
    MeasurePingPong(state, text, [&] {
        client->send(text);
        const std::string request = Wirekit::ReadMessage(server, false);
        server->send(request);
        return Wirekit::ReadMessage(client, false);
    });
    Wirekit::CloseSocket(client, endpoint);
    Wirekit::CloseSocket(server, endpoint);
}

void PingPongRawZmq(benchmark::State & state, Transport transport)
{
    const std::string text = TandrelTask::Build(CallData::Typical()).ToJsonString();
    const std::string endpoint = Endpoints::Make(transport);
    const RawContext context(zmq_ctx_new(), &zmq_ctx_term);
    const RawSocket server = MakeRawSocket(context.get(), ZMQ_DEALER, endpoint, true, "server");
    const RawSocket client = MakeRawSocket(context.get(), ZMQ_DEALER, endpoint, false, "client");
    MeasurePingPong(state, text, [&] {
        zmq_send(client.get(), text.data(), text.size(), 0);
        const std::string request = RawReceive(server.get());
        zmq_send(server.get(), request.data(), request.size(), 0);
        return RawReceive(client.get());
    });
}

// The owner thread counts the wake-ups it has taken; the waker spins until its wake-up is counted,
// so one iteration is one wake-up's latency plus the cost of seeing a counter change on another core.
class WakeUpCount
{
public:
    void Add() noexcept { m_count.fetch_add(1, std::memory_order_release); }
    std::int64_t Current() const noexcept { return m_count.load(std::memory_order_acquire); }
    void WaitBeyond(std::int64_t before) const noexcept
    {
        while (Current() <= before)
        {
        }
    }

private:
    std::atomic<std::int64_t> m_count{0};
};

template <class Wake>
void MeasureWakeUp(benchmark::State & state, const WakeUpCount & count, Wake wake)
{
    auto wakeAndWait = [&] {
        const std::int64_t before = count.Current();
        wake();
        count.WaitBeyond(before);
    };
    for (int i = 0; i < warmUpExchanges; ++i)
        wakeAndWait();
    const AllocationMeter allocations;
    for (auto _ : state)
        wakeAndWait();
    allocations.Report(state);
}

void PollerWakeUpTandrel(benchmark::State & state)
{
    auto context = std::make_shared<zmqpp::context>();
    Wirekit::Poller poller(Endpoints::Make(Transport::Inproc), context);
    WakeUpCount count;
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        while (!stop.load(std::memory_order_acquire))
        {
            poller.poll(ownerPollMs);
            if (poller.isAwakened())
                count.Add();
        }
    });
    MeasureWakeUp(state, count, [&] { poller.awakePoller(); });
    stop.store(true, std::memory_order_release);
    owner.join();
}

void PollerWakeUpRawZmq(benchmark::State & state)
{
    const std::string endpoint = Endpoints::Make(Transport::Inproc);
    const RawContext context(zmq_ctx_new(), &zmq_ctx_term);
    const RawSocket waker = MakeRawSocket(context.get(), ZMQ_PAIR, endpoint, true, "event_sender");
    const RawSocket listener = MakeRawSocket(context.get(), ZMQ_PAIR, endpoint, false, "event_listen");
    WakeUpCount count;
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        zmq_pollitem_t item{listener.get(), 0, ZMQ_POLLIN, 0};
        while (!stop.load(std::memory_order_acquire))
        {
            if (zmq_poll(&item, 1, ownerPollMs) > 0 && (item.revents & ZMQ_POLLIN) != 0 && !RawReceive(listener.get()).empty())
                count.Add();
        }
    });
    MeasureWakeUp(state, count, [&] { zmq_send(waker.get(), "msg", 3, 0); });
    stop.store(true, std::memory_order_release);
    owner.join();
}

} // namespace

void RegisterTransportBenchmarks()
{
    for (Transport transport : {Transport::Inproc, Transport::Ipc, Transport::Tcp})
    {
        const std::string name = Endpoints::Name(transport);
        benchmark::RegisterBenchmark(("PingPong/Tandrel/" + name).c_str(), PingPongTandrel, transport)->UseRealTime();
        benchmark::RegisterBenchmark(("PingPong/RawZmq/" + name).c_str(), PingPongRawZmq, transport)->UseRealTime();
    }
    benchmark::RegisterBenchmark("PollerWakeUp/Tandrel", PollerWakeUpTandrel)->UseRealTime();
    benchmark::RegisterBenchmark("PollerWakeUp/RawZmq", PollerWakeUpRawZmq)->UseRealTime();
}

} // namespace Kelstra::Tandrel::Bench
