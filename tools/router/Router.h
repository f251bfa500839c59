#pragma once

#include "IPC/Task/Task.h"
#include "IPC/Utils/Poller.h"
#include "common/Defaults.h"
#include "router/MemberRegistry.h"

#include <zmqpp/zmqpp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// The central router: a ROUTER socket that registers peers by their Hello, answers the tasks addressed
// to its own name (Hello, RequestMembers, ConnectionCheck) and forwards every other task, as the exact
// text received, to the member named as its target. Run owns the socket's thread; Stop may be called
// from any thread.
class Router
{
public:
    using Clock = std::chrono::steady_clock;

    struct Settings
    {
        std::string endpoint = Defaults::endpoint;
        std::string name = Defaults::routerName;
        std::vector<ApiVersion> versions{Defaults::Version()};
        // Peers are expected to send a task at least this often; a member silent for
        // Defaults::silentIntervals of them is dropped.
        std::chrono::milliseconds checkInterval = Defaults::checkInterval;
        // Longer texts are dropped unread.
        std::size_t maxTaskSize = Defaults::maxTaskSize;
    };

    // Binds; throws zmqpp::exception when the endpoint cannot be bound.
    Router(std::shared_ptr<zmqpp::context> context, Settings settings);
    ~Router();

    Router(const Router &) = delete;
    Router & operator=(const Router &) = delete;

    const Settings & GetSettings() const noexcept { return m_settings; }
    // Serves until Stop.
    void Run();
    void Stop();

private:
    enum class Delivery
    {
        Sent,
        Failed,
        Unreachable,
    };

    void Handle(zmqpp::message & message);
    void Handle(const std::string & connection, const std::string & text);
    void HandleHello(const std::string & connection, const Task & hello);
    void Forward(const std::string & connection, const Task & task, const std::string & text);
    // An answer from the router to the sender of task, carrying its id.
    Task MakeAnswer(TaskDetails::Type type, const Task & task) const;
    void Answer(const std::string & connection, const Task & answer);
    void AnswerError(const std::string & connection, const Task & task, const std::string & error);
    Delivery SendTo(const std::string & connection, const std::string & text);
    void DropSilentMembers(Clock::time_point now);
    std::string Describe(const std::string & connection) const;

    Settings m_settings;
    std::shared_ptr<zmqpp::context> m_context;
    std::unique_ptr<zmqpp::socket> m_socket;
    Wirekit::Poller m_poller;
    std::mutex m_wakeMutex;
    std::atomic<bool> m_stopping{false};
    MemberRegistry m_members;
};

} // namespace Kelstra::Tandrel::Tools
