#pragma once

#include "Peer/CallOptions.h"
#include "Peer/Export.h"
#include "Peer/LinkState.h"
#include "Peer/Outcome.h"
#include "Peer/Settings.h"
#include "Peer/Values.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace Kelstra::Tandrel::Peer {

// Calls functions of services through a router.
//
//     Client client(settings);
//     const Outcome sum = client.Call("calculator", "Add", Values::Of(2, 40), 3s);
//     if (sum) std::cout << sum.Get<std::int64_t>() << '\n';
//     else std::cerr << sum.ToString() << '\n';
//
// Threading: every public member may be called from any number of threads at once; many calls are in
// flight on the one connection. A call is sent by the thread that makes it, under the client's lock.
// One thread at a time waits for the socket. While blocking calls wait, that is one of their threads
// (the leader): it takes in every answer, its own with no hand-over, and hands each other blocking
// call its outcome, waking that call's thread alone; once its own outcome came, it hands the socket
// to the longest-waiting of them. While none waits, it is the client's own thread, started by the
// constructor, which also says Hello, checks in every interval, says Hello again when the router does
// not know it or the connection comes back (a router restart heals within about one reconnect
// interval), takes in the answers of asynchronous calls and ends each call at its deadline. Input is
// taken in rounds of a few milliseconds at most, and a thread that waits for the lock gets it between
// two, so that a call ends at its deadline whatever the router or other members send meanwhile.
//
// Matching: each call carries an id of its own, unique across processes (a random tag and a counter),
// and an answer is taken only when both its id and its sender (the call's target, or the router for
// the router's own answers) fit a call still waiting. Any other answer is dropped and counted: late
// (an id of this client whose call ended) or stray (anything else, a forged answer included).
//
// Errors: a call never throws for what happens on the wire; every ending is an Outcome with its own
// status. A connection that fails (nothing listens at the endpoint, a failed handshake, a refused key)
// ends a fail-fast call at once with that failure's status (Unreachable, HandshakeFailed, KeyRefused),
// and a call that waits for ready at its deadline, if it was never sent; the reason names the endpoint,
// the likely cause and what to do. A call beyond Settings::maxCallsInFlight ends at once with
// TooManyCalls. The constructor throws std::invalid_argument for settings out of
// range and zmqpp::exception for an unusable endpoint.
//
// Ownership: the destructor ends every call still waiting with NotConnected ("the client was
// closed") and closes the socket without waiting for unsent messages. The futures it handed out stay
// valid.
class TANDREL_PEER_EXPORT Client
{
public:
    struct Counters
    {
        // Answers that came after their call had ended (at its deadline, or answered already).
        std::uint64_t lateAnswers = 0;
        // Answers that fit no call of this client, or came from another member than the call's target
        // (any member may send a client tasks; each is counted, a few are logged).
        std::uint64_t strayAnswers = 0;
        // Received texts that were no task this client reads (malformed, or beyond the limits), and
        // messages of more than one frame (the router sends none): dropped.
        std::uint64_t malformedTexts = 0;
        std::uint64_t multiFrameMessages = 0;
    };

    explicit Client(const Settings & settings);
    ~Client();

    Client(const Client &) = delete;
    Client & operator=(const Client &) = delete;

    // The member name: Settings::name, else the first name of Settings::certificate (the name the router
    // lets its key take), else one made up (the program's name and a random tag).
    const std::string & GetName() const noexcept;
    LinkState GetState() const noexcept;
    // Waits until the client is a member of the router; false at the deadline, also while the state
    // names a failed connection (the link keeps trying meanwhile; a fail-fast call's outcome says why).
    bool WaitUntilReady(CallOptions::Clock::time_point deadline) const;

    // Calls function on the member target with arguments and waits for the outcome, never past the
    // deadline (by more than the time to hand the outcome over).
    Outcome Call(const std::string & target, const std::string & function, const Values & arguments,
                 const CallOptions & options) const;
    // The same call; the future is ready at the latest at the deadline.
    std::future<Outcome> CallAsync(const std::string & target, const std::string & function, const Values & arguments,
                                   const CallOptions & options) const;

    // Called with a call's outcome, once, on the client's own thread: the thread that takes the
    // answers of asynchronous calls in, so that an outcome reaches its callback with no hand-over
    // while no blocking call waits. Every ending is delivered so, even one known before CallAsync
    // returns, and those of the calls still waiting when the client is destroyed (NotConnected),
    // before the destructor returns. A callback may call CallAsync again; it must not block
    // (Call, Members, ListFunctions, WaitUntilReady, or a wait for another thread), since the calls,
    // deadlines and check-ins of this client wait while it runs. What it throws is logged and dropped.
    using Callback = std::function<void(Outcome)>;
    // The same call; done receives the outcome, at the latest at the deadline. Throws
    // std::invalid_argument for an empty done.
    void CallAsync(const std::string & target, const std::string & function, const Values & arguments,
                   const CallOptions & options, Callback done) const;
    // The router's member names, as the values of a Result (type "string"), sorted.
    Outcome Members(const CallOptions & options) const;
    // The functions target serves, one "string" value per function: "Add(int,int)->(int)".
    Outcome ListFunctions(const std::string & target, const CallOptions & options) const;

    Counters GetCounters() const noexcept;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Kelstra::Tandrel::Peer
