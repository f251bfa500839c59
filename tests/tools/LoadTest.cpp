// Four callers make 2,500 calls each through one router to two workers: every call is answered exactly
// once, with its own id and its own values.
#include "Background.h"
#include "TempDirectory.h"

#include "common/Peer.h"
#include "router/Router.h"
#include "worker/DemoFunctions.h"
#include "worker/Worker.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Tools;
using namespace std::chrono_literals;

namespace {

constexpr int callers = 4;
constexpr int callsPerCaller = 2500;
// Calls in flight per caller: enough to keep the router busy, well under the sockets' high-water marks.
constexpr int window = 64;
const std::vector<std::string> workers = {"worker-1", "worker-2"};

struct Tally
{
    int answered = 0;
    int duplicated = 0;
    int strangers = 0;
    int wrongValues = 0;
    int errors = 0;
    bool timedOut = false;
};

// Runs one caller to the end or to the deadline and counts what came back.
Tally RunCaller(const std::shared_ptr<zmqpp::context> & context, const std::string & endpoint, int index,
                Peer::Clock::time_point deadline)
{
    Peer::Settings settings;
    settings.routerEndpoint = endpoint;
    settings.name = "caller-" + std::to_string(index);
    Peer peer(context, settings);
    Tally tally;
    if (!peer.Connect(deadline))
    {
        tally.timedOut = true;
        return tally;
    }
    // The value each call echoes, by id; an answer erases its entry.
    std::map<std::string, std::string> pending;
    std::map<std::string, bool> seen;
    int sent = 0;
    while (tally.answered < callsPerCaller)
    {
        while (sent < callsPerCaller && static_cast<int>(pending.size()) < window)
        {
            Task call = peer.MakeTask(TaskDetails::QueryResult, workers[sent % workers.size()]);
            const std::string value = settings.name + "/" + std::to_string(sent);
            call.SetFunction("Echo", {"string"}, {value});
            call.SetQueryResultNeeded(true);
            pending.emplace(call.GetId(), value);
            seen.emplace(call.GetId(), false);
            if (!peer.Send(call))
            {
                ADD_FAILURE() << settings.name << " could not send call " << sent;
                return tally;
            }
            ++sent;
        }
        const std::optional<Task> answer = peer.Receive(deadline);
        if (!answer)
        {
            tally.timedOut = true;
            break;
        }
        const auto known = seen.find(answer->GetId());
        if (known == seen.end())
            ++tally.strangers;
        else if (known->second)
            ++tally.duplicated;
        else
        {
            known->second = true;
            ++tally.answered;
            if (answer->HasError())
                ++tally.errors;
            else if (answer->GetTargetFunction().paramValues != std::vector<std::string>{pending.at(answer->GetId())})
                ++tally.wrongValues;
            pending.erase(answer->GetId());
        }
    }
    return tally;
}

TEST(Load, EveryCallIsAnsweredExactlyOnceWithItsOwnId)
{
    // Twenty thousand log lines would only slow the test down.
    FLAGS_minloglevel = google::GLOG_WARNING;
    const TempDirectory directory;
    const auto context = std::make_shared<zmqpp::context>();
    Router::Settings settings;
    settings.endpoint = directory.Endpoint("router");
    const Background<Router> router(std::make_unique<Router>(context, settings));
    std::vector<std::unique_ptr<Background<Worker>>> running;
    for (const std::string & name : workers)
    {
        Peer::Settings peer;
        peer.routerEndpoint = settings.endpoint;
        peer.name = name;
        auto worker = std::make_unique<Worker>(context, peer);
        AddDemoFunctions(*worker);
        running.push_back(std::make_unique<Background<Worker>>(std::move(worker)));
    }
    // Until both workers are members, a call could meet task_not_found.
    {
        Peer::Settings probe;
        probe.routerEndpoint = settings.endpoint;
        probe.name = "probe";
        Peer peer(context, probe);
        ASSERT_TRUE(peer.Connect(Peer::Clock::now() + 20s));
        const auto deadline = Peer::Clock::now() + 20s;
        std::vector<std::string> members;
        while (members.size() < workers.size() + 1 && Peer::Clock::now() < deadline)
        {
            peer.Send(peer.MakeTask(TaskDetails::RequestMembers, settings.name));
            if (const std::optional<Task> answer = peer.Receive(deadline))
                members = answer->GetMembersList();
        }
        ASSERT_EQ(members.size(), workers.size() + 1);
    }

    // A hard bound for a loaded machine with sanitizers; the run itself takes a few seconds.
    const auto deadline = Peer::Clock::now() + 150s;
    std::vector<Tally> tallies(callers);
    std::vector<std::thread> threads;
    for (int index = 0; index < callers; ++index)
        threads.emplace_back([&, index] { tallies[index] = RunCaller(context, settings.endpoint, index, deadline); });
    for (std::thread & thread : threads)
        thread.join();

    for (int index = 0; index < callers; ++index)
    {
        SCOPED_TRACE("caller-" + std::to_string(index));
        const Tally & tally = tallies[index];
        EXPECT_FALSE(tally.timedOut);
        EXPECT_EQ(tally.answered, callsPerCaller);
        EXPECT_EQ(tally.duplicated, 0);
        EXPECT_EQ(tally.strangers, 0);
        EXPECT_EQ(tally.wrongValues, 0);
        EXPECT_EQ(tally.errors, 0);
    }
}

} // namespace
