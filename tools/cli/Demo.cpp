#include "cli/Demo.h"

#include "Peer/ErrorCodes.h"
#include "common/ChildProcess.h"
#include "common/LoopbackPort.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Kelstra::Tandrel::Tools {

namespace {

using namespace std::chrono_literals;

const std::string serviceName = "worker";

std::string Join(const std::vector<std::string> & words, const std::string & separator)
{
    std::string text;
    for (const std::string & word : words)
        text += (text.empty() ? "" : separator) + word;
    return text;
}

std::string Parameters(const Peer::Values & values)
{
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < values.types.size() && i < values.values.size(); ++i)
        pairs.push_back(values.types[i] + '=' + values.values[i]);
    return Join(pairs, " ");
}

// What a caller sees of an outcome: the results as TYPE=VALUE, the error code and its reason, or how
// the call ended.
std::string Describe(const Peer::Outcome & outcome)
{
    if (outcome)
        return Parameters(outcome.results);
    if (outcome.status == Peer::Outcome::Status::ErrorAnswer)
        return outcome.code + (outcome.reason.empty() ? "" : " (" + outcome.reason + ")");
    return outcome.ToString();
}

bool Stop(ChildProcess & child)
{
    child.Signal(SIGTERM);
    return child.WaitFor(10s) == 0;
}

} // namespace

Demo::Demo(std::string program, bool trace)
    : m_program(std::move(program))
    , m_trace(trace)
{
}

std::vector<std::string> Demo::RouterArguments(const std::string & endpoint) const
{
    std::vector<std::string> arguments{"router", "--bind", endpoint};
    if (m_trace)
        arguments.emplace_back("--trace");
    return arguments;
}

void Demo::Check(const std::string & step, bool passed, const std::string & outcome)
{
    ++m_steps;
    if (!passed)
        ++m_failures;
    std::cout << (passed ? "[ok]     " : "[FAILED] ") << step << " -> " << outcome << std::endl;
}

// Fails fast: a target that is not a member is an answer of its own, not a wait.
void Demo::CheckCall(const Peer::Client & client, const std::string & target, const std::string & function,
                     const Peer::Values & arguments, const std::string & expected)
{
    const std::string parameters = Parameters(arguments);
    const std::string step = function + (parameters.empty() ? "" : ' ' + parameters) + " on " + target;
    const std::string outcome = Describe(client.Call(target, function, arguments, Peer::CallOptions(5s).FailFast()));
    Check(step, outcome == expected, outcome);
}

std::optional<std::vector<std::string>> Demo::AwaitMember(const Peer::Client & client, const std::string & name)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<std::vector<std::string>> members;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const Peer::Outcome answer = client.Members(deadline);
        members.reset();
        if (answer)
            members = answer.results.values;
        if (members && std::find(members->begin(), members->end(), name) != members->end())
            break;
        std::this_thread::sleep_for(100ms);
    }
    return members;
}

int Demo::Run()
{
    const std::string endpoint = LoopbackEndpoint(FindFreeLoopbackPort());
    std::cout << "demo: router and service '" << serviceName << "' on " << endpoint << std::endl;
    auto router = std::make_unique<ChildProcess>(m_program, RouterArguments(endpoint));
    ChildProcess service(m_program, {"serve", "--router", endpoint, "--name", serviceName});

    Peer::Settings settings;
    settings.routerEndpoint = endpoint;
    settings.name = "demo";
    const Peer::Client client(settings);
    const bool connected = client.WaitUntilReady(std::chrono::steady_clock::now() + 10s);
    Check("Hello as demo", connected,
          connected ? "member of router"
                    : std::string("still ") + Peer::LinkStateName(client.GetState()) + " after 10 s");

    std::optional<std::vector<std::string>> members = AwaitMember(client, serviceName);
    Check("RequestMembers", members && *members == std::vector<std::string>{"demo", serviceName},
          members ? Join(*members, " ") : "no answer");

    CheckCall(client, serviceName, "Echo", Peer::Values::Of("hello", 42), "string=hello int=42");
    CheckCall(client, serviceName, "Add", Peer::Values::Of(2, 3, 37), "int=42");
    CheckCall(client, serviceName, "Add", Peer::Values::Of(2, "three"),
              std::string(Peer::ErrorCodes::invalidArguments) + " (Add: argument 2 is of type 'string', expected int)");
    CheckCall(client, "nobody", "Echo", Peer::Values::Of("anyone?"),
              std::string(Peer::ErrorCodes::taskNotFound) + " (the router answered for nobody)");
    CheckCall(client, serviceName, "Fail", Peer::Values{},
              std::string(Peer::ErrorCodes::invocationFailed) + " (Fail always fails)");

    const bool stopped = Stop(*router);
    Check("stop the router", stopped, stopped ? "exited with 0" : "did not exit cleanly");
    router = std::make_unique<ChildProcess>(m_program, RouterArguments(endpoint));
    members = AwaitMember(client, serviceName);
    Check("RequestMembers after the restart", members && *members == std::vector<std::string>{"demo", serviceName},
          members ? Join(*members, " ") : "no answer");
    CheckCall(client, serviceName, "Echo", Peer::Values::Of("healed"), "string=healed");

    const bool serviceStopped = Stop(service);
    Check("stop the service", serviceStopped, serviceStopped ? "exited with 0" : "did not exit cleanly");
    const bool routerStopped = Stop(*router);
    Check("stop the router", routerStopped, routerStopped ? "exited with 0" : "did not exit cleanly");
    std::cout << "demo: " << m_steps - m_failures << " of " << m_steps << " steps as expected" << std::endl;
    return m_failures == 0 ? 0 : 1;
}

} // namespace Kelstra::Tandrel::Tools
