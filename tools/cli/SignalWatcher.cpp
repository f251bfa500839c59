/*
 * Turns stop signals into ordinary function calls on a dedicated thread. The signals are blocked
 * and then collected with sigwait, so the actions run outside any signal handler and may log, lock
 * or allocate. BlockStopSignals and Watch share one signal set, which keeps what is blocked and
 * what is awaited the same.
 */
#include "cli/SignalWatcher.h"

#include <glog/logging.h>
#include <pthread.h>

#include <csignal>
#include <system_error>
#include <utility>

namespace Kelstra::Tandrel::Tools {

namespace {

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

} // namespace

// Threads inherit the mask of the thread that creates them, which is why this has to come first.
// pthread_sigmask returns its error and does not set errno.
void SignalWatcher::BlockStopSignals()
{
    const sigset_t signals = StopSignals();
    if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
}

SignalWatcher::SignalWatcher(std::function<void()> stop, std::function<void()> hangUp)
    : m_stop(std::move(stop))
    , m_hangUp(std::move(hangUp))
    , m_thread(&SignalWatcher::Watch, this)
{
}

SignalWatcher::~SignalWatcher()
{
    // Set before the signal is sent, so the woken watcher sees it and returns without running an
    // action.
    m_closing = true;
    // The watcher waits in sigwait for SIGTERM, which only ends that wait, not the thread.
    pthread_kill(m_thread.native_handle(), SIGTERM); // NOLINT(bugprone-bad-signal-to-kill-thread)
    m_thread.join();
}

void SignalWatcher::Watch()
{
    const sigset_t signals = StopSignals();
    while (true)
    {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            continue;
        if (m_closing)
            return;
        if (signal == SIGHUP && m_hangUp)
        {
            LOG(INFO) << "Received SIGHUP";
            m_hangUp();
            continue;
        }
        LOG(INFO) << "Received "
                  << (signal == SIGINT        ? "SIGINT"
                          : signal == SIGTERM ? "SIGTERM"
                                              : "SIGHUP")
                  << ", stopping";
        // The loop goes on after a stop, so a second signal calls m_stop again.
        m_stop();
    }
}

} // namespace Kelstra::Tandrel::Tools
