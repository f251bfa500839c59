/*
 * Plays a fixed session against real processes: it starts a router and a service as children of
 * the given program on a loopback port, joins them as the peer demo and compares each answer with
 * the expected text. Halfway it stops the router and starts another on the same endpoint, to see
 * the members return without being restarted. Every step is printed and counted by Check, a failed
 * one does not end the session, and Run returns 0 only if none failed. With CURVE, MakeKeys must
 * come first, because the children's arguments and the client's settings name files in its
 * directory.
 */
#include "cli/Demo.h"

#include "Peer/Certificate.h"
#include "Peer/ErrorCodes.h"
#include "common/ChildProcess.h"
#include "common/LoopbackPort.h"

#if defined(_WIN32)
#include <io.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Kelstra::Tandrel::Tools {

namespace {

using namespace std::chrono_literals;

// Also the name of its key files and the target of the calls.
const std::string serviceName = "worker";

// The separator goes in front of each word once there is text: demo and worker joined by a space
// give "demo worker", and an empty list gives an empty text.
std::string Join(const std::vector<std::string> & words, const std::string & separator)
{
    std::string text;
    for (const std::string & word : words)
        text += (text.empty() ? "" : separator) + word;
    return text;
}

// The string hello and the int 42 give "string=hello int=42", the form that the expected texts of
// Run are written in.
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

// True only if the child exits with 0 within 10 s; a child that is too slow or ends with another
// status counts as failed.
bool Stop(ChildProcess & child)
{
    child.Signal(SIGTERM);
    return child.WaitFor(10s) == 0;
}

} // namespace

Demo::Demo(std::string program, bool trace, bool curve)
    : m_program(std::move(program))
    , m_trace(trace)
    , m_curve(curve)
{
}

// Used for the first router and for its successor, which therefore gets the same endpoint and
// keys.
std::vector<std::string> Demo::RouterArguments(const std::string & endpoint) const
{
    std::vector<std::string> arguments{"router", "--bind", endpoint};
    if (m_trace)
        arguments.emplace_back("--trace");
    if (m_curve)
        arguments.insert(arguments.end(),
                         {"--curve-secret", m_keys + "/router.key_secret", "--allow", m_keys + "/allow"});
    return arguments;
}

// Empty without CURVE, so that Run can append it in either case.
std::vector<std::string> Demo::ServiceKeyArguments() const
{
    if (!m_curve)
        return {};
    return {"--curve-secret", m_keys + "/" + serviceName + ".key_secret", "--router-key", m_keys + "/router.key"};
}

// Makes a pair each for the router, the service and the demo, and an allow folder with the public
// certificates of the two peers. The router's own is not in it, as the router does not register
// with itself.
void Demo::MakeKeys()
{
    // The name is filled in in place, so this is a modifiable string and the six X must stay at
    // its end.
    std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-demo-XXXXXX").string();
#if defined(_WIN32)
    // No mkdtemp: a fresh name, then a directory that must not exist yet.
    if (::_mktemp_s(pattern.data(), pattern.size() + 1) != 0 || !std::filesystem::create_directory(pattern))
#else
    if (::mkdtemp(pattern.data()) == nullptr)
#endif
        throw std::runtime_error("cannot make a directory for the demo's keys");
    // Set only once the directory exists, as Run later removes whatever this names.
    m_keys = pattern;
    std::filesystem::create_directory(m_keys + "/allow");
    for (const std::string & name : {std::string("router"), serviceName, std::string("demo")})
        Peer::Certificate::Generate({name}).Write(m_keys + "/" + name + ".key");
    // Copies the public files alone; the secret ones stay outside the folder that the router
    // reads.
    for (const std::string & name : {serviceName, std::string("demo")})
        std::filesystem::copy_file(m_keys + "/" + name + ".key", m_keys + "/allow/" + name + ".key");
}

// The demo's key carries the name demo only.
void Demo::CheckKeyRefusesAnotherName(const Peer::Settings & settings)
{
    Peer::Settings impostor = settings;
    impostor.name = "impostor";
    const Peer::Client client(impostor);
    const std::string outcome = Describe(client.Call(serviceName, "Echo", Peer::Values::Of("anyone?"), 5s));
    // Compares the beginning only, so the reason that follows the code may vary.
    Check("Echo as impostor with the key of demo", outcome.rfind("name not allowed", 0) == 0, outcome);
}

void Demo::Check(const std::string & step, bool passed, const std::string & outcome)
{
    ++m_steps;
    if (!passed)
        ++m_failures;
    // std::endl flushes, so that each step shows at once even when the output goes to a pipe.
    std::cout << (passed ? "[ok]     " : "[FAILED] ") << step << " -> " << outcome << std::endl;
}

// Fails fast: a target that is not a member is an answer of its own, not a wait.
void Demo::CheckCall(const Peer::Client & client, const std::string & target, const std::string & function,
                     const Peer::Values & arguments, const std::string & expected)
{
    const std::string parameters = Parameters(arguments);
    // Gives "Add int=2 int=3 int=37 on worker", or "Fail on worker" when there are no arguments.
    const std::string step = function + (parameters.empty() ? "" : ' ' + parameters) + " on " + target;
    const std::string outcome = Describe(client.Call(target, function, arguments, Peer::CallOptions(5s).FailFast()));
    Check(step, outcome == expected, outcome);
}

// Asks every 100 ms, for up to 10 s, until the name is in the list. Returns the last answer even
// if the name is missing, so that the caller can show who was there, and nothing if the last
// request got no answer.
std::optional<std::vector<std::string>> Demo::AwaitMember(const Peer::Client & client, const std::string & name)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<std::vector<std::string>> members;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const Peer::Outcome answer = client.Members(deadline);
        // Drops the previous list, so that it cannot pass for the answer to a request that failed.
        members.reset();
        if (answer)
            members = answer.results.values;
        if (members && std::find(members->begin(), members->end(), name) != members->end())
            break;
        std::this_thread::sleep_for(100ms);
    }
    return members;
}

// The calls depend on the steps before them: the service must be a member before it is called, so
// AwaitMember precedes the calls both at the start and after the restart.
int Demo::Run()
{
    const std::string endpoint = LoopbackEndpoint(FindFreeLoopbackPort());
    if (m_curve)
        MakeKeys();
    // The keys go with the session, however it ends.
    const std::unique_ptr<const std::string, void (*)(const std::string *)> removeKeys(
        m_curve ? &m_keys : nullptr, [](const std::string * keys) { std::filesystem::remove_all(*keys); });
    // Without CURVE the pointer above is null, and a unique_ptr does not call its deleter then.
    // The children are declared after it, so they are destroyed before their keys are removed.
    std::cout << "demo: router and service '" << serviceName << "' on " << endpoint
              << (m_curve ? " with CURVE keys in " + m_keys : std::string()) << std::endl;
    // Held by pointer so that the restart can put a second process in its place. The service is
    // started without waiting for the router to listen; AwaitMember allows for the delay.
    auto router = std::make_unique<ChildProcess>(m_program, RouterArguments(endpoint));
    std::vector<std::string> serve{"serve", "--router", endpoint, "--name", serviceName};
    const std::vector<std::string> keys = ServiceKeyArguments();
    serve.insert(serve.end(), keys.begin(), keys.end());
    ChildProcess service(m_program, serve);

    Peer::Settings settings;
    settings.routerEndpoint = endpoint;
    settings.name = "demo";
    if (m_curve)
    {
        settings.certificate = Peer::Certificate::ReadSecret(m_keys + "/demo.key_secret");
        settings.routerKey = Peer::Certificate::ReadPublic(m_keys + "/router.key").PublicKey();
    }
    const Peer::Client client(settings);
    const bool connected = client.WaitUntilReady(std::chrono::steady_clock::now() + 10s);
    Check("Hello as demo", connected,
          connected ? "member of router"
                    : std::string("still ") + Peer::LinkStateName(client.GetState()) + " after 10 s");

    std::optional<std::vector<std::string>> members = AwaitMember(client, serviceName);
    // Wants exactly these two names in this order, so a further member would fail the step too.
    Check("RequestMembers", members && *members == std::vector<std::string>{"demo", serviceName},
          members ? Join(*members, " ") : "no answer");

    CheckCall(client, serviceName, "Echo", Peer::Values::Of("hello", 42), "string=hello int=42");
    // 2 + 3 + 37 = 42. The next call passes a string as its second argument, to get the service's
    // error answer.
    CheckCall(client, serviceName, "Add", Peer::Values::Of(2, 3, 37), "int=42");
    CheckCall(client, serviceName, "Add", Peer::Values::Of(2, "three"),
              std::string(Peer::ErrorCodes::invalidArguments) + " (Add: argument 2 is of type 'string', expected int)");
    CheckCall(client, "nobody", "Echo", Peer::Values::Of("anyone?"),
              std::string(Peer::ErrorCodes::taskNotFound) + " (the router answered for nobody)");
    CheckCall(client, serviceName, "Fail", Peer::Values{},
              std::string(Peer::ErrorCodes::invocationFailed) + " (Fail always fails)");
    if (m_curve)
        CheckKeyRefusesAnotherName(settings);

    // Only the router stops here. The client and the service keep running and have to register
    // again with the next one.
    const bool stopped = Stop(*router);
    Check("stop the router", stopped, stopped ? "exited with 0" : "did not exit cleanly");
    router = std::make_unique<ChildProcess>(m_program, RouterArguments(endpoint));
    members = AwaitMember(client, serviceName);
    Check("RequestMembers after the restart", members && *members == std::vector<std::string>{"demo", serviceName},
          members ? Join(*members, " ") : "no answer");
    CheckCall(client, serviceName, "Echo", Peer::Values::Of("healed"), "string=healed");

    // The service goes first, while its router is still there.
    const bool serviceStopped = Stop(service);
    Check("stop the service", serviceStopped, serviceStopped ? "exited with 0" : "did not exit cleanly");
    const bool routerStopped = Stop(*router);
    Check("stop the router", routerStopped, routerStopped ? "exited with 0" : "did not exit cleanly");
    std::cout << "demo: " << m_steps - m_failures << " of " << m_steps << " steps as expected" << std::endl;
    return m_failures == 0 ? 0 : 1;
}

} // namespace Kelstra::Tandrel::Tools
