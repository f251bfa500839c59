#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#if defined(_WIN32)
namespace Kelstra::Tandrel::Peer {
class StopSignals;
}
#endif

namespace Kelstra::Tandrel::Tools {

// Runs an action on a thread of its own whenever the process receives SIGINT or SIGTERM, and another
// on SIGHUP (without one, SIGHUP stops as the others do). The three signals must be blocked in every
// thread, so BlockStopSignals runs first, before any thread starts. On Windows, which has no SIGHUP,
// the peer library's StopSignals watches Ctrl+C and Ctrl+Break (SIGINT and SIGTERM there), and
// BlockStopSignals does nothing.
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
    std::function<void()> m_stop;
    std::function<void()> m_hangUp;
    std::atomic<bool> m_closing{false};
#if defined(_WIN32)
    std::unique_ptr<Peer::StopSignals> m_signals;
#else
    void Watch();

    std::thread m_thread;
#endif
};

} // namespace Kelstra::Tandrel::Tools
