#pragma once

#include "IPC/Task/Task.h"
#include "IPC/Utils/Poller.h"
#include "common/Defaults.h"

#include <zmqpp/zmqpp.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// One process's connection to a router: a DEALER socket that says Hello, sends a ConnectionCheck
// every interval while its owner waits in Receive, and says Hello again when the router answers with
// a RouterOnline it did not ask for (the router restarted, or dropped this peer). Used by one thread;
// only Wake may be called from another.
class Peer
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings
    {
        std::string routerEndpoint;
        std::string name;
        std::string routerName = Defaults::routerName;
        // The version of this peer's own tasks.
        ApiVersion version = Defaults::Version();
        // The versions this peer announces in its Hello.
        std::vector<ApiVersion> versions{Defaults::Version()};
        std::chrono::milliseconds checkInterval = Defaults::checkInterval;
    };

    // Connects; throws zmqpp::exception when the endpoint is unusable.
    Peer(std::shared_ptr<zmqpp::context> context, Settings settings);
    ~Peer();

    Peer(const Peer &) = delete;
    Peer & operator=(const Peer &) = delete;

    const Settings & GetSettings() const noexcept { return m_settings; }
    bool IsRegistered() const noexcept { return m_registered; }

    // A fresh task from this peer to target, in this peer's version.
    Task MakeTask(TaskDetails::Type type, const std::string & target) const;
    // Whether the text was queued within the send timeout.
    bool Send(const Task & task);
    // Says Hello without waiting; Receive takes the router's answer.
    void SayHello();
    // Says Hello and waits until the router accepts it. False at the deadline or on a wake-up.
    // Throws std::runtime_error with "router_version_unsupported" when the router refuses.
    bool Connect(Clock::time_point deadline);
    // The next task for the owner, or nothing at the deadline or on a wake-up. The router's answers
    // to this peer's Hello and ConnectionChecks are consumed here; an unasked RouterOnline is answered
    // with a new Hello and then handed to the owner, whose task with that id the router did not take.
    // Throws like Connect when the router refuses a Hello.
    std::optional<Task> Receive(Clock::time_point deadline);
    // Makes the owner's Receive or Connect return; safe from any thread.
    void Wake();

private:
    enum class Event
    {
        ForOwner,
        Nothing,
        WaitEnded,
    };

    // Sends the ConnectionCheck when it is due, then takes one text or polls once. The event says
    // whether a task for the owner came, or nothing yet (a text consumed here or dropped as
    // malformed, or a poll that returned), or the wait ended at the deadline or on a wake-up.
    Event Next(Clock::time_point deadline, std::optional<Task> & task);
    // Whether the task was the router's answer to this peer's own bookkeeping.
    bool Consume(const Task & task);

    Settings m_settings;
    std::shared_ptr<zmqpp::context> m_context;
    std::unique_ptr<zmqpp::socket> m_socket;
    Wirekit::Poller m_poller;
    std::mutex m_wakeMutex;
    bool m_registered = false;
    std::string m_helloId;
    Clock::time_point m_helloSent;
    Clock::time_point m_nextCheck;
};

} // namespace Kelstra::Tandrel::Tools
