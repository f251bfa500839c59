#pragma once

#include "IPC/Task/Task.h"
#include "IPC/Utils/Poller.h"
#include "Peer/CallIds.h"
#include "Peer/LinkState.h"
#include "Peer/Settings.h"

#include <zmqpp/zmqpp.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Peer {

// One peer's connection to its router: a DEALER socket with ZMQ_IMMEDIATE (nothing is queued while no
// connection is up), a socket monitor, and the bookkeeping every member does. It says Hello when a
// connection's handshake succeeds and when the router answers with a RouterOnline it did not ask for,
// sends a ConnectionCheck every interval, repeats a refused Hello every interval, and checks every
// received text before the owner sees it (a malformed one is logged with its reason and dropped).
//
// Owned by one thread, which calls everything but Wake, Name, Ids and GetState; the owner's
// callbacks run on that thread, inside Poll.
class Link
{
public:
    using Clock = std::chrono::steady_clock;

    class Owner
    {
    public:
        // A task for the owner: any task not consumed by the bookkeeping. An unasked RouterOnline is
        // passed on too (after the new Hello went out), since it may carry the id of the owner's task.
        virtual void OnTask(Task && task) = 0;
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

    // Connects; throws zmqpp::exception when the endpoint is unusable and std::invalid_argument for
    // settings out of range.
    Link(const Settings & settings, std::string name, Owner & owner);
    ~Link();

    Link(const Link &) = delete;
    Link & operator=(const Link &) = delete;

    const std::string & Name() const noexcept { return m_name; }
    const Settings & GetSettings() const noexcept { return m_settings; }
    CallIds & Ids() noexcept { return m_ids; }
    LinkState GetState() const noexcept { return m_state.load(std::memory_order_acquire); }
    // The versions the router named in its last refusal.
    const std::vector<ApiVersion> & RouterVersions() const noexcept { return m_routerVersions; }

    // A fresh task from this peer with an id of its own.
    Task MakeTask(TaskDetails::Type type, const std::string & target) const;
    Sent Send(const std::string & text);
    // Waits for input at most until then (earlier when the bookkeeping is due or Wake is called),
    // then handles what came.
    void Poll(Clock::time_point until);
    // Makes the owner's Poll return; safe from any thread.
    void Wake();

private:
    void SayHello();
    void SetState(LinkState state);
    void ReadMonitor();
    void Handle(const std::string & text);
    void HandleHelloAnswer(const Task & answer);
    bool IsHelloId(const std::string & id) const;
    void RunTimers(Clock::time_point now);

    Settings m_settings;
    std::string m_name;
    Owner & m_owner;
    mutable CallIds m_ids;
    std::shared_ptr<zmqpp::context> m_context;
    std::string m_monitorEndpoint;
    std::unique_ptr<zmqpp::socket> m_socket;
    std::unique_ptr<zmqpp::socket> m_monitor;
    Wirekit::Poller m_poller;
    std::mutex m_wakeMutex;
    std::atomic<LinkState> m_state{LinkState::Connecting};
    std::vector<ApiVersion> m_routerVersions;
    bool m_connected = false;
    // The ids of the latest Hellos: an answer to any of them registers this peer.
    std::deque<std::string> m_helloIds;
    Clock::time_point m_helloSent;
    // A Hello that could not be queued yet (the handshake's pipe not attached); tried again soon.
    bool m_helloWanted = false;
    Clock::time_point m_nextCheck;
};

} // namespace Kelstra::Tandrel::Peer
