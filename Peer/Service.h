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
// ArgumentError from a raw handler), invocation_failed with the exception's message when a handler
// throws anything else, task_not_found with "NAME has no function F" for an unknown function. A call
// without the query-result flag is served and not answered. Received texts are checked (TaskCheck)
// before anything reads them: a malformed one is logged with its reason and dropped. Every service
// also serves listFunctionsName (Signature.h).
//
// Threading: the service is served while a thread is in Run or Poll: it says Hello, checks in every
// interval and takes the calls in. At most handlerThreads handlers run at once (default 1: one call at
// a time, in the order they came); the service owns that many handler threads. Under Run, the thread
// in Run runs a call itself, with no hand-over between threads, and a handler thread waits for the
// socket in its place: at once with several handler threads, so that another call can start; with one,
// once the call has run for 10 ms (or the reconnect interval, if shorter), so that a short call wakes
// no other thread. Check-ins go on while a handler runs however long it takes. Under Poll, the calls run on the handler
// threads, so that Poll returns in time. The thread that ran a call sends its answer. Add and AddRaw come before the
// first Run or Poll; Run and Poll are called by one thread at a time; Stop, GetName and GetState from any thread. A
// handler may be called on any of these threads; with more than one handler thread, handlers run at once.
//
// Errors: the constructor throws std::invalid_argument for settings out of range (an empty name
// included) or no handler thread, and zmqpp::exception for an unusable endpoint; Add and AddRaw throw
// std::logic_error once the service runs, and std::invalid_argument for an empty or reserved name.
// A refused Hello is logged and said again every check interval (GetState tells).
//
// Ownership: the destructor waits for the handlers that are running, drops the calls not yet
// started and closes the socket without waiting for unsent answers. Between Polls, a handler thread
// still sends the answer of the call it ran.
class TANDREL_PEER_EXPORT Service
{
public:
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
        AddRaw(name, TypedHandler<Function>::Describe(),
               [handler = TypedHandler<Function>::Wrap(std::move(function))](const TargetFunctionDesc & call) {
                   return handler(CallContext{}, call);
               });
    }
    // A handler that takes the call as it came; signature is what the function list shows for it.
    void AddRaw(const std::string & name, Signature signature, RawHandler handler);

    // Serves until Stop. After Stop, returns at once.
    void Run();
    // Serves for timeout (less once Stop was called).
    void Poll(std::chrono::milliseconds timeout);
    void Stop();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Kelstra::Tandrel::Peer
