#pragma once

#include "IPC/Task/TargetFunctionDesc.h"
#include "Peer/Export.h"
#include "Peer/LinkState.h"
#include "Peer/Settings.h"
#include "Peer/Signature.h"
#include "Peer/TypedHandler.h"
#include "Peer/Values.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Kelstra::Tandrel::Peer {

// Serves functions by name to the callers that reach it through a router.
//
//     Service service(settings);                       // settings.name = "calculator"
//     service.Add("Add", [](std::int64_t a, std::int64_t b) { return a + b; });
//     service.Run();                                   // until service.Stop()
//
// Answers: a call whose caller asked for a result is answered with a QueryResult that carries the
// call's id and names the function, its results as parameters (types and values). Errors are answered
// with the error flag, a code (ErrorCodes) as error text and the reason as the one "string" value:
// invalid_arguments when the arguments do not fit a typed handler (count, type names, texts; or an
// ArgumentError from a raw handler), the handler's own code and reason when it throws an ErrorAnswer,
// invocation_failed with the exception's message when a handler throws anything else, task_not_found with "NAME has no
// function F" for an unknown function. A call without the query-result flag is served and not answered. Received texts
// are checked (TaskCheck) before anything reads them: a malformed one is logged with its reason and dropped. Every
// service also serves listFunctionsName (Signature.h).
//
// At most once: a call runs at most once per caller and id. One sent again while it runs or waits
// is not run again (its answer goes out once, when ready); one answered already is answered again
// with the answer it had, for as long as the service keeps it (Settings::answerKeepTime, within
// answerCacheEntries and answerCacheBytes; an answer forgotten sooner is counted in
// Counters::evictedAnswers). A service restarted under the same name knows none of its predecessor's.
//
// Stopping: after Stop, no call starts. The calls taken and not started are answered
// service_stopping at once, and so is every call that comes while the running handlers finish and
// send their answers, for at most Settings::drainTime; then Run or Poll returns. A handler still
// running then has its call answered invocation_failed ("... stopped while F ran"); its thread goes
// on until the handler returns, and what it returns is dropped.
//
// Threading: the service is served while a thread is in Run or Poll: it says Hello, checks in every
// interval and takes the calls in. At most handlerThreads handlers run at once (default 1: one call
// at a time, in the order they came); the service owns that many handler threads, and runs every
// handler on one of them, never on the thread in Run or Poll. Under Run, a handler thread polls
// while no call runs and runs the call it takes in itself, with no hand-over between threads; while
// every handler thread runs a call for longer than 10 ms (or the reconnect interval, if shorter),
// the thread in Run polls in their place, so check-ins go on however long a handler takes. Under
// Poll, the thread in Poll takes the calls in and hands them to the handler threads, so that it
// returns in time. The thread that ran a call sends its answer. Add and AddRaw come before the first
// Run or Poll; Run and Poll are called by one thread at a time; Stop, GetName, GetState and
// GetCounters from any thread. With more than one handler thread, handlers run at once.
//
// Errors: the constructor throws std::invalid_argument for settings out of range (an empty name
// included) or no handler thread, and zmqpp::exception for an unusable endpoint; Add and AddRaw throw
// std::logic_error once the service runs, and std::invalid_argument for an empty or reserved name.
// A refused Hello is logged and said again every check interval (GetState tells).
//
// Ownership: the destructor stops and drains as Stop does (if Run or Poll did not already), then
// ends the handler threads; one still in a handler after the drain time is left to finish on its own,
// with the service's socket and state kept until it does, and its result dropped.
class TANDREL_PEER_EXPORT Service
{
public:
    struct Counters
    {
        // Calls that came again under an id taken before (and were not run again), and of those the
        // ones answered again with the answer kept.
        std::uint64_t repeatedCalls = 0;
        std::uint64_t resentAnswers = 0;
        // Answers forgotten before Settings::answerKeepTime was up, since more were kept than the
        // cache holds: a resend of one of them would run again.
        std::uint64_t evictedAnswers = 0;
        // Calls answered service_stopping, and calls whose handler ran past the drain time.
        std::uint64_t stoppingAnswers = 0;
        std::uint64_t overdueCalls = 0;
    };

    explicit Service(const Settings & settings, std::size_t handlerThreads = 1);
    ~Service();

    Service(const Service &) = delete;
    Service & operator=(const Service &) = delete;

    const std::string & GetName() const noexcept;
    LinkState GetState() const noexcept;

    // A typed handler (see TypedHandler); replaces a handler of the same name.
    template <typename Function>
    void Add(const std::string & name, Function function)
    {
        AddRaw(name, TypedHandler<Function>::Describe(), TypedHandler<Function>::Wrap(std::move(function)));
    }
    // A handler that takes the call as it came (and, with a CallHandler, who made it); signature is
    // what the function list shows for it.
    void AddRaw(const std::string & name, Signature signature, RawHandler handler);
    void AddRaw(const std::string & name, Signature signature, CallHandler handler);

    // Serves until Stop, then drains (see Stopping). After Stop, returns at once.
    void Run();
    // Run, stopped also by SIGINT or SIGTERM, whichever thread the signal reaches (a StopSignals of its
    // own while it runs: throws std::logic_error while the program holds one).
    void RunUntilSignalled();
    // Serves for timeout (less once Stop was called).
    void Poll(std::chrono::milliseconds timeout);
    void Stop();

    Counters GetCounters() const;

private:
    class Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace Kelstra::Tandrel::Peer
