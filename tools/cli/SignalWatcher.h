#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace Kelstra::Tandrel::Tools {

// Runs an action on a thread of its own whenever the process receives SIGINT or SIGTERM, and another
// on SIGHUP (without one, SIGHUP stops as the others do). The three signals must be blocked in every
// thread, so BlockStopSignals runs first, before any thread starts.
class SignalWatcher
{
public:
    static void BlockStopSignals();

    explicit SignalWatcher(std::function<void()> stop, std::function<void()> hangUp = {});
    // Ends the waiting thread; the action is not called again.
    ~SignalWatcher();

    SignalWatcher(const SignalWatcher &) = delete;
    SignalWatcher & operator=(const SignalWatcher &) = delete;

private:
    void Watch();

    std::function<void()> m_stop;
    std::function<void()> m_hangUp;
    std::atomic<bool> m_closing{false};
    std::thread m_thread;
};

} // namespace Kelstra::Tandrel::Tools
