#pragma once

#include "Peer/Export.h"

#include <chrono>
#include <functional>
#include <thread>

namespace Kelstra::Tandrel::Peer {

// Catches SIGINT and SIGTERM while it lives, so that a program runs until one comes without a signal
// thread or a signal mask of its own:
//
//     const Peer::StopSignals stop([&service] { service.Stop(); });
//     service.Run();
//
// The constructor installs the handlers (sigaction), whichever thread the kernel then delivers a signal
// to; the destructor puts back those it found. The handler only notes the signal and writes a byte to a
// pipe, so the action runs on a thread of this object's own, once per signal, in their order. At most
// one StopSignals is alive in a process at a time.
//
// On Windows, a console's Ctrl+C counts as SIGINT and its Ctrl+Break as SIGTERM (SetConsoleCtrlHandler);
// a closed console, a logoff and a shutdown go on to the next handler.
//
// Threading: Received, Signal, WaitFor and Wait may be called from any number of threads at once.
class TANDREL_PEER_EXPORT StopSignals
{
public:
    // Notes the signals for Received and the waits. Throws std::logic_error while another StopSignals is
    // alive, std::system_error when the pipe or a handler cannot be set up.
    StopSignals();
    // Also runs onSignal on this object's thread for every SIGINT or SIGTERM. What it throws is logged
    // and dropped. Throws as the other constructor does, and std::invalid_argument for an empty onSignal.
    explicit StopSignals(std::function<void()> onSignal);
    // Puts the previous handlers back, then runs onSignal for the signals that came before and ends the
    // thread: a signal from then on meets the previous handler (by default, it ends the process).
    ~StopSignals();

    StopSignals(const StopSignals &) = delete;
    StopSignals & operator=(const StopSignals &) = delete;

    bool Received() const noexcept;
    // The first signal received (SIGINT or SIGTERM), 0 before one.
    int Signal() const noexcept;
    // Until a signal came or timeout passed (a timeout of zero or less only looks); whether one came.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    void Wait() const;

private:
    std::function<void()> m_onSignal;
    std::thread m_actions;
};

} // namespace Kelstra::Tandrel::Peer
