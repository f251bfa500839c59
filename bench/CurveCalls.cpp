// What CURVE costs one call: the peer library's client and service through the reference router with
// keys (encrypted, every connection known by its key) beside the same three without, over loopback TCP,
// in one run. Latency: one blocking call at a time. Throughput: a client with calls in flight. The
// control pairs put two plain deployments side by side: their ratio is what the pairing itself shows
// on the machine, the floor under the CURVE figures.
#include "Benchmarks.h"

#include "PairedMeasure.h"

#include "Peer/Certificate.h"
#include "Peer/Client.h"
#include "Peer/Service.h"
#include "Router/Router.h"
#include "common/LoopbackPort.h"
#include "support/TempDirectory.h"

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Kelstra::Tandrel::Bench {

namespace {

using namespace std::chrono_literals;

// A value of the size of a typical call's parameters.
const std::string payload(96, 'p');
// Calls in flight at once in the throughput benchmark.
constexpr int inFlight = 32;

// A router, a service with Echo and a client on a context and a loopback port of their own, with
// CURVE keys or without.
class Deployment
{
public:
    explicit Deployment(bool curve)
        : m_endpoint(Tools::LoopbackEndpoint(Tools::FindFreeLoopbackPort()))
    {
        Router::Settings settings;
        settings.endpoint = m_endpoint;
        settings.checkInterval = 1h;
        std::optional<Peer::Certificate> serviceKeys;
        std::optional<Peer::Certificate> clientKeys;
        if (curve)
        {
            settings.certificate = Peer::Certificate::Generate({"router"});
            serviceKeys = Peer::Certificate::Generate({"bench-svc"});
            clientKeys = Peer::Certificate::Generate({"bench-client"});
            serviceKeys->Write(m_directory.File("bench-svc.key"));
            clientKeys->Write(m_directory.File("bench-client.key"));
            settings.allowDirectory = m_directory.Path();
        }
        m_router = std::make_unique<Router>(m_context, settings);
        m_routerThread = std::thread([this] { m_router->Run(); });
        const std::string routerKey = curve ? settings.certificate->PublicKey() : std::string();
        m_service = std::make_unique<Peer::Service>(PeerSettings("bench-svc", serviceKeys, routerKey));
        m_service->Add("Echo", [](const std::string & text) { return text; });
        m_serviceThread = std::thread([this] { m_service->Run(); });
        m_client = std::make_unique<Peer::Client>(PeerSettings("bench-client", clientKeys, routerKey));
        // The first call waits until both are members.
        if (!Call(10s))
            throw std::runtime_error("no answer from the service through the router on " + m_endpoint);
    }

    ~Deployment()
    {
        m_client.reset();
        m_service->Stop();
        m_serviceThread.join();
        m_router->Stop();
        m_routerThread.join();
    }

    Deployment(const Deployment &) = delete;
    Deployment & operator=(const Deployment &) = delete;

    bool Call(std::chrono::milliseconds timeout = 2s) const
    {
        const Peer::Outcome echoed = m_client->Call("bench-svc", "Echo", Peer::Values::Of(payload), timeout);
        return echoed && echoed.results.values.front() == payload;
    }

    // inFlight calls at once, then waits for all of them.
    bool CallMany() const
    {
        std::vector<std::future<Peer::Outcome>> calls;
        calls.reserve(inFlight);
        for (int call = 0; call < inFlight; ++call)
            calls.push_back(m_client->CallAsync("bench-svc", "Echo", Peer::Values::Of(payload), 2s));
        bool answered = true;
        for (std::future<Peer::Outcome> & call : calls)
            answered = call.get().IsResult() && answered;
        return answered;
    }

private:
    Peer::Settings PeerSettings(const std::string & name, const std::optional<Peer::Certificate> & keys,
                                const std::string & routerKey) const
    {
        Peer::Settings settings;
        settings.routerEndpoint = m_endpoint;
        settings.name = name;
        settings.context = m_context;
        settings.certificate = keys;
        settings.routerKey = routerKey;
        return settings;
    }

    TempDirectory m_directory;
    std::string m_endpoint;
    std::shared_ptr<zmqpp::context> m_context = std::make_shared<zmqpp::context>();
    std::unique_ptr<Router> m_router;
    std::thread m_routerThread;
    std::unique_ptr<Peer::Service> m_service;
    std::thread m_serviceThread;
    std::unique_ptr<Peer::Client> m_client;
};

void Pair(benchmark::State & state, bool many, bool keyed)
{
    FLAGS_minloglevel = google::GLOG_WARNING;
    // Which of the two is set up first alternates between repetitions: in a control pair on a loaded
    // machine, the one set up first ran up to 15 % slower.
    static int repetition = 0;
    const bool triedFirst = repetition++ % 2 == 0;
    std::optional<Deployment> tried;
    std::optional<Deployment> plain;
    if (triedFirst)
        tried.emplace(keyed);
    plain.emplace(false);
    if (!triedFirst)
        tried.emplace(keyed);
    const auto operation = [&state, many](const Deployment & deployment) {
        return [&state, &deployment, many] {
            if (!(many ? deployment.CallMany() : deployment.Call()))
                state.SkipWithError("a call was not answered");
        };
    };
    MeasurePair(state, many ? 4 : 50, operation(*tried), operation(*plain));
    if (many)
        state.counters["throughput_ratio"] = 1.0 / state.counters["ratio"].value;
}

} // namespace

void RegisterCurveBenchmarks()
{
    for (const bool keyed : {true, false})
    {
        const std::string name = keyed ? "Curve/" : "Curve/Control";
        benchmark::RegisterBenchmark((name + "Latency").c_str(), [keyed](benchmark::State & state) {
            Pair(state, false, keyed);
        })->UseRealTime();
        benchmark::RegisterBenchmark((name + "Throughput").c_str(), [keyed](benchmark::State & state) {
            Pair(state, true, keyed);
        })->UseRealTime();
    }
}

} // namespace Kelstra::Tandrel::Bench
