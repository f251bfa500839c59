#include "cli/Demo.h"

#include "caller/Caller.h"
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

const std::string workerName = "worker";

std::string Join(const std::vector<std::string> & words, const std::string & separator)
{
    std::string text;
    for (const std::string & word : words)
        text += (text.empty() ? "" : separator) + word;
    return text;
}

std::string Parameters(const std::vector<std::string> & types, const std::vector<std::string> & values)
{
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < types.size() && i < values.size(); ++i)
        pairs.push_back(types[i] + '=' + values[i]);
    return Join(pairs, " ");
}

// What a caller sees of an answer: the results as TYPE=VALUE, or the error text and its detail.
std::string Outcome(const Task & answer)
{
    const TargetFunctionDesc results = answer.GetTargetFunction();
    if (!answer.HasError())
        return Parameters(results.paramTypes, results.paramValues);
    const std::string detail = Join(results.paramValues, "; ");
    return answer.GetErrorText() + (detail.empty() ? "" : " (" + detail + ")");
}

std::unique_ptr<ChildProcess> StartRouter(const std::string & program, const std::string & endpoint)
{
    return std::make_unique<ChildProcess>(program, std::vector<std::string>{"router", "--bind", endpoint});
}

bool Stop(ChildProcess & child)
{
    child.Signal(SIGTERM);
    return child.WaitFor(10s) == 0;
}

} // namespace

Demo::Demo(std::string program)
    : m_program(std::move(program))
{
}

void Demo::Check(const std::string & step, bool passed, const std::string & outcome)
{
    ++m_steps;
    if (!passed)
        ++m_failures;
    std::cout << (passed ? "[ok]     " : "[FAILED] ") << step << " -> " << outcome << std::endl;
}

void Demo::CheckCall(Caller & caller, const std::string & target, const std::string & function,
                     const std::vector<std::string> & types, const std::vector<std::string> & values,
                     const std::string & expected)
{
    const std::string parameters = Parameters(types, values);
    const std::string step = function + (parameters.empty() ? "" : ' ' + parameters) + " on " + target;
    const std::optional<Task> answer = caller.Call(target, function, types, values, Caller::Clock::now() + 5s);
    const std::string outcome = answer ? Outcome(*answer) : "no answer within 5 s";
    Check(step, outcome == expected, outcome);
}

std::optional<std::vector<std::string>> Demo::AwaitMember(Caller & caller, const std::string & name)
{
    const auto deadline = Caller::Clock::now() + 10s;
    std::optional<std::vector<std::string>> members;
    while (Caller::Clock::now() < deadline)
    {
        members = caller.Members(std::min(deadline, Caller::Clock::now() + 2s));
        if (members && std::find(members->begin(), members->end(), name) != members->end())
            break;
        std::this_thread::sleep_for(100ms);
    }
    return members;
}

int Demo::Run()
{
    const std::string endpoint = LoopbackEndpoint(FindFreeLoopbackPort());
    std::cout << "demo: router and worker '" << workerName << "' on " << endpoint << std::endl;
    auto router = StartRouter(m_program, endpoint);
    ChildProcess worker(m_program, {"serve", "--router", endpoint, "--name", workerName});

    Peer::Settings settings;
    settings.routerEndpoint = endpoint;
    settings.name = "demo";
    Caller caller(std::make_shared<zmqpp::context>(), settings);
    try
    {
        const bool connected = caller.Connect(Caller::Clock::now() + 10s);
        Check("Hello as demo", connected, connected ? "member of router" : "no answer within 10 s");

        std::optional<std::vector<std::string>> members = AwaitMember(caller, workerName);
        Check("RequestMembers", members && *members == std::vector<std::string>{"demo", workerName},
              members ? Join(*members, " ") : "no answer");

        CheckCall(caller, workerName, "Echo", {"string", "int"}, {"hello", "42"}, "string=hello int=42");
        CheckCall(caller, workerName, "Add", {"int", "int", "int"}, {"2", "3", "37"}, "int=42");
        CheckCall(caller, "nobody", "Echo", {"string"}, {"anyone?"}, Task::s_taskNotFoundError);
        CheckCall(caller, workerName, "Fail", {}, {},
                  Task::s_invokationFailedError + " (Fail always fails)");

        const bool stopped = Stop(*router);
        Check("stop the router", stopped, stopped ? "exited with 0" : "did not exit cleanly");
        router = StartRouter(m_program, endpoint);
        members = AwaitMember(caller, workerName);
        Check("RequestMembers after the restart", members && *members == std::vector<std::string>{"demo", workerName},
              members ? Join(*members, " ") : "no answer");
        CheckCall(caller, workerName, "Echo", {"string"}, {"healed"}, "string=healed");
    }
    catch (const std::runtime_error & refusal)
    {
        Check("Hello", false, refusal.what());
    }

    const bool workerStopped = Stop(worker);
    Check("stop the worker", workerStopped, workerStopped ? "exited with 0" : "did not exit cleanly");
    const bool routerStopped = Stop(*router);
    Check("stop the router", routerStopped, routerStopped ? "exited with 0" : "did not exit cleanly");
    std::cout << "demo: " << m_steps - m_failures << " of " << m_steps << " steps as expected" << std::endl;
    return m_failures == 0 ? 0 : 1;
}

} // namespace Kelstra::Tandrel::Tools
