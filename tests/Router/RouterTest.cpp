// The router as an application embeds it: on a ZeroMQ context of its own, served on one thread and
// stopped from another, with defaults that its peers' match.
#include "support/RawPeer.h"
#include "support/TestEndpoints.h"

#include "Peer/Settings.h"
#include "Router/Router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

using namespace Kelstra::Tandrel;
using namespace std::chrono_literals;

namespace {

TEST(RouterLife, OnAContextOfItsOwnServesUntilStoppedFromAnotherThread)
{
    TestEndpoints endpoints;
    Router::Settings settings;
    settings.endpoint = endpoints.Make(localTransport);
    Router router(settings);
    std::future<void> serving = std::async(std::launch::async, [&router] { router.Run(); });

    zmqpp::context context;
    RawPeer member(context, settings.endpoint, "member");
    const Task answer = member.Hello(settings.versions);
    EXPECT_EQ(answer.GetType(), TaskDetails::RouterOnline);
    EXPECT_FALSE(answer.HasError()) << answer.GetErrorText();

    router.Stop();
    // Seconds, where a Stop that does not reach the loop leaves Run serving for good.
    ASSERT_EQ(serving.wait_for(10s), std::future_status::ready);
    serving.get();
}

TEST(RouterLife, RunAfterStopReturnsAtOnce)
{
    TestEndpoints endpoints;
    Router::Settings settings;
    settings.endpoint = endpoints.Make(localTransport);
    Router router(settings);
    router.Stop();
    std::future<void> serving = std::async(std::launch::async, [&router] { router.Run(); });
    ASSERT_EQ(serving.wait_for(10s), std::future_status::ready);
    serving.get();
}

// A peer with its defaults reaches a router with its own, under the name it expects, with a version
// the router takes, and neither drops texts the other sends.
TEST(RouterDefaults, MatchThePeers)
{
    const Router::Settings router;
    const Peer::Settings peer;
    EXPECT_EQ(router.endpoint, peer.routerEndpoint);
    EXPECT_EQ(router.name, peer.routerName);
    EXPECT_EQ(router.versions, peer.versions);
    EXPECT_EQ(router.checkInterval, peer.checkInterval);
    EXPECT_EQ(router.maxTaskSize, peer.maxTaskSize);
}

} // namespace
