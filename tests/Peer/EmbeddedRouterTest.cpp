// A client and a service of the peer library calling through a router embedded in the same process,
// over tcp: the whole path of a call that needs no other program, so it runs wherever the libraries
// build (Windows under Wine included).
#include "support/TestEndpoints.h"

#include "Peer/Client.h"
#include "Peer/ErrorAnswer.h"
#include "Peer/Service.h"
#include "Router/Router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

using namespace Kelstra::Tandrel;
using namespace std::chrono_literals;

namespace {

// Far beyond any call on a loaded machine; reached only when something is lost.
constexpr auto patience = 30s;

TEST(EmbeddedRouter, CarriesCallsAnswersAndErrorsBetweenItsPeers)
{
    TestEndpoints endpoints;
    Router::Settings routerSettings;
    routerSettings.endpoint = endpoints.Make(Transport::Tcp);
    Router router(routerSettings);
    std::future<void> routing = std::async(std::launch::async, [&router] { router.Run(); });

    Peer::Settings settings;
    settings.routerEndpoint = routerSettings.endpoint;
    settings.name = "adder";
    Peer::Service service(settings);
    service.Add("Add", [](std::int64_t a, std::int64_t b) { return a + b; });
    service.Add("Fail", [](const std::string & why) -> bool { throw Peer::ErrorAnswer("refused", why); });
    std::future<void> serving = std::async(std::launch::async, [&service] { service.Run(); });

    settings.name = "caller";
    const Peer::Client client(settings);
    ASSERT_TRUE(client.WaitUntilReady(std::chrono::steady_clock::now() + patience));
    const Peer::Outcome sum = client.Call("adder", "Add", Peer::Values::Of(40, 2), patience);
    ASSERT_TRUE(sum.IsResult()) << sum.ToString();
    EXPECT_EQ(sum.Get<std::int64_t>(), 42);
    // Every byte of a text survives, whatever it holds.
    const std::string text = std::string("quote \" backslash \\ nul ") + '\0' + " \xc3\xa9 end";
    const Peer::Outcome failed = client.Call("adder", "Fail", Peer::Values::Of(text), patience);
    ASSERT_EQ(failed.status, Peer::Outcome::Status::ErrorAnswer) << failed.ToString();
    EXPECT_EQ(failed.code, "refused");
    EXPECT_EQ(failed.reason, text);
    // A call waits for its target to be a member, until its deadline.
    const Peer::Outcome lost = client.Call("nobody", "Add", Peer::Values::Of(1, 2), 100ms);
    EXPECT_EQ(lost.status, Peer::Outcome::Status::DeadlinePassed) << lost.ToString();

    service.Stop();
    ASSERT_EQ(serving.wait_for(patience), std::future_status::ready);
    serving.get();
    router.Stop();
    ASSERT_EQ(routing.wait_for(patience), std::future_status::ready);
    routing.get();
}

} // namespace
