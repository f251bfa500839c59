#pragma once

#include "IPC/Task/Task.h"
#include "Peer/LinkState.h"
#include "Peer/Settings.h"
#include "Peer/detail/CallIds.h"
#include "Protocol/detail/Descriptor.h"
#include "Protocol/detail/ReceivedTask.h"
#include "Protocol/detail/WakeUp.h"

#include <zmqpp/zmqpp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Peer {

using Protocol::Descriptor;
using Protocol::noDescriptor;
using Protocol::ReceivedTask;
using Protocol::WakeUp;

// One peer's connection to its router: a DEALER socket with ZMQ_IMMEDIATE (nothing is queued while no
// connection is up), a socket monitor, and the bookkeeping every member does. It says Hello when a
// connection's handshake succeeds and when the router answers with a RouterOnline it did not ask for,
// sends a ConnectionCheck every interval, repeats a refused Hello every interval, and checks every
// received text before the owner sees it (a malformed one is logged with its reason and dropped).
//
// Threading: the sockets are used only under the link's mutex (Mutex), by whichever thread holds it,
// so that a thread that wants to send does it itself instead of handing the text over. A thread takes
// input in rounds bounded in texts and time, and between rounds lets go of the mutex to a thread that
// waits for it through Lock, so that a flood of input keeps no caller from its deadline. Any number of
// threads may wait in Poll at once: the wait is on the sockets' file descriptors (ZMQ_FD) and a
// wake-up descriptor, never on the sockets themselves, and the input is then taken under the mutex by
// the first of them. Every socket operation is followed, under the same lock, by taking in what has
// come (ZMQ_FD only signals a change, and a send may take the change in). The owner's callbacks run
// with the mutex held, on the thread that took the input in; they may Send.
//
// Input is bounded: at most Settings::inputBytes (and at least minimumInputTexts texts) wait in the
// socket, each at most Settings::maxTaskSize; a malformed text or a message of more than one frame is
// dropped, counted and logged (a few lines, then one a second with the count of those held back).
class Link
{
public:
    using Clock = std::chrono::steady_clock;

    // The fewest texts the socket takes in before it stops reading, whatever the byte budget: enough
    // that a peer with many answers in flight is not stopped and restarted every few texts.
    static constexpr int minimumInputTexts = 64;

    // One kind of warning, logged in full for a burst of lines, then at most one a second that says
    // how many were held back. Not thread-safe: used under the link's mutex.
    class LimitedLog
    {
    public:
        // Whether this occurrence gets a line; held back counts it.
        bool Allows();
        // The number held back since the last line; resets it.
        std::uint64_t TakeHeldBack() noexcept;

    private:
        Clock::time_point m_windowStart;
        int m_linesInWindow = 0;
        std::uint64_t m_heldBack = 0;
    };

    class Owner
    {
    public:
        // A task for the owner: any task not consumed by the bookkeeping. An unasked RouterOnline is
        // passed on too (after the new Hello went out), since it may carry the id of the owner's task.
        virtual void OnTask(ReceivedTask && task) = 0;
        virtual void OnStateChanged(LinkState state) = 0;

    protected:
        ~Owner() = default;
    };

    enum class Sent
    {
        Queued,
        // No connection is up, or it is not yet a member's.
        NoConnection,
        // The connection's queue is full (ZMQ_SNDHWM); try again shortly.
        Full,
    };

    // Connects under Settings::name, else the first name of Settings::certificate (the name the router
    // lets its key take), else unnamed (the owner's name for a peer that has neither; empty: none).
    // Throws zmqpp::exception when the endpoint is unusable and std::invalid_argument for settings out
    // of range or no name at all.
    Link(const Settings & settings, const std::string & unnamed, Owner & owner);
    ~Link();

    Link(const Link &) = delete;
    Link & operator=(const Link &) = delete;

    const std::string & Name() const noexcept { return m_name; }
    const Settings & GetSettings() const noexcept { return m_settings; }
    CallIds & Ids() noexcept { return m_ids; }
    LinkState GetState() const noexcept { return m_state.load(std::memory_order_acquire); }
    // The versions the router named in its last refusal.
    const std::vector<ApiVersion> & RouterVersions() const noexcept { return m_routerVersions; }
    // With the mutex held: what the last try to connect met, since the last handshake that succeeded
    // (while the state is Unreachable, HandshakeFailed or KeyRefused): the endpoint, the likely cause
    // and what to do. Empty when none failed.
    const std::string & FailureReason() const noexcept { return m_failureReason; }

    // Guards the sockets, the link's bookkeeping and whatever the owner's callbacks touch.
    std::mutex & Mutex() noexcept { return m_mutex; }
    // Takes the mutex for lock (on Mutex, not held) ahead of a thread that takes input in: that thread
    // lets it go at the end of its round.
    void Lock(std::unique_lock<std::mutex> & lock);
    // The mutex, taken as Lock takes it.
    std::unique_lock<std::mutex> Locked()
    {
        std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
        Lock(lock);
        return lock;
    }
    // Received texts that were dropped as malformed, and messages of more than one frame; from any
    // thread.
    std::uint64_t MalformedTexts() const noexcept { return m_malformed.load(std::memory_order_relaxed); }
    std::uint64_t MultiFrameMessages() const noexcept { return m_multiFrame.load(std::memory_order_relaxed); }

    // A fresh task from this peer with an id of its own; needs no lock.
    Task MakeTask(TaskDetails::Type type, const std::string & target) const;
    // With the mutex held: queues text (and takes in what has come, if a thread waits for the socket).
    Sent Send(const std::string & text);
    // With the mutex held by lock: releases it to wait for input at most until then (earlier when the
    // bookkeeping is due or Wake is called, or at once when input was waiting or the owner's callbacks
    // ran before the wait), then takes it again and
    // handles what came and what is due. While takesInput (asked with the mutex held) says no, another
    // thread in Poll takes the input: this one neither waits for it nor touches the socket for it, so
    // that the other's wake-up stays. It is asked again after each text taken in: once it says no, the
    // rest is left to the next Poll, unless another thread waits for the socket.
    void Poll(std::unique_lock<std::mutex> & lock, Clock::time_point until,
              const std::function<bool()> & takesInput = {});
    // Makes every Poll return, and one that is about to wait; from any thread, with or without the
    // mutex.
    void Wake();

private:
    // The number of texts taken in, in one round that ends by until; stops early as Poll says.
    int TakeInput(const std::function<bool()> & takesInput, Clock::time_point until);
    // With the mutex held by lock: lets a thread waiting in Lock have it before this one goes on.
    void LetWaitersIn(std::unique_lock<std::mutex> & lock);
    // Receives the rest of a message of more than one frame and drops it.
    void DropMultiFrame(std::size_t firstFrameSize);
    void SayHello();
    void SetState(LinkState state);
    // A failed try to connect: remembered, logged once per state until a handshake succeeds.
    void Fail(LinkState state, std::string reason);
    std::string HandshakeFailure(std::uint16_t kind, std::uint32_t value) const;
    // Connects again, for the failures after which libzmq does not.
    void Reconnect();
    // After a socket operation, which may have taken in the signal of what came.
    void CheckInput();
    void ReadMonitor();
    void Handle(std::string text);
    void HandleHelloAnswer(const ReceivedTask & answer);
    bool IsHelloId(const std::string & id) const;
    void RunTimers(Clock::time_point now);

    // Before the settings, which are checked with it.
    std::string m_name;
    Settings m_settings;
    Owner & m_owner;
    mutable CallIds m_ids;
    std::shared_ptr<zmqpp::context> m_context;
    std::string m_monitorEndpoint;
    std::unique_ptr<zmqpp::socket> m_socket;
    std::unique_ptr<zmqpp::socket> m_monitor;
    Descriptor m_socketFd = noDescriptor;
    Descriptor m_monitorFd = noDescriptor;
    std::mutex m_mutex;
    // The threads in Lock, and the number of times one took the mutex there.
    std::atomic<int> m_lockWaiters{0};
    std::atomic<std::uint64_t> m_lockTakes{0};
    std::atomic<std::uint64_t> m_malformed{0};
    std::atomic<std::uint64_t> m_multiFrame{0};
    LimitedLog m_malformedLog;
    LimitedLog m_multiFrameLog;
    // The wake-ups of the threads in Poll, each its own (that only its thread drains), so that no
    // thread takes another's wake-up. Listed under m_mutex, signalled under m_wakeMutex.
    std::mutex m_wakeMutex;
    std::vector<const WakeUp *> m_wakeFds;
    // Set while the input is taken in, so that a Send from a callback leaves it to the loop that runs.
    bool m_takingInput = false;
    // The threads in Poll that wait for the socket's descriptor.
    int m_socketWaiters = 0;
    // Whether the socket may hold input that its descriptor will not signal: after a send, and after a
    // take-in that stopped before a receive found nothing.
    bool m_inputUnchecked = true;
    // The owner's callbacks so far: those made before a wait end the Poll instead.
    std::uint64_t m_ownerNotes = 0;
    // Whether the monitor was read before a wait (Poll reads it once before the first).
    bool m_monitorRead = false;
    std::atomic<LinkState> m_state{LinkState::Connecting};
    std::vector<ApiVersion> m_routerVersions;
    bool m_connected = false;
    // Whether a connection reached a listener since libzmq last tried again: a try again that follows
    // none is one that nothing accepted.
    bool m_reachedListener = false;
    Clock::time_point m_connectedAt;
    // How long a connection may take to finish its handshake (ZMQ_HANDSHAKE_IVL).
    std::chrono::milliseconds m_handshakeInterval;
    std::string m_failureReason;
    // The failure states logged since the last handshake that succeeded.
    std::vector<LinkState> m_failuresLogged;
    // A refused key, a mechanism mismatch or a connection closed for a protocol error (a text longer
    // than maxTaskSize), after which libzmq gives the endpoint up: connected again at the next check,
    // so that a changed allow-list or router is found and one long text does not end the membership.
    bool m_reconnectWanted = false;
    // The ids of the latest Hellos: an answer to any of them registers this peer.
    std::deque<std::string> m_helloIds;
    Clock::time_point m_helloSent;
    // A Hello that could not be queued yet (the handshake's pipe not attached); tried again soon.
    bool m_helloWanted = false;
    Clock::time_point m_nextCheck;
};

} // namespace Kelstra::Tandrel::Peer
