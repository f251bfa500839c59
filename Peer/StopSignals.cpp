#include "Peer/StopSignals.h"

#include "Peer/detail/Log.h"
#include "Peer/detail/SignalHandlers.h"

#include <csignal>
#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Peer {

namespace {

using Clock = std::chrono::steady_clock;

const char * SignalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// What onSignal throws is logged and dropped: the next signal is acted on all the same.
void Act(const std::function<void()> & onSignal, int signal)
{
    VLOG(1) << "received " << SignalName(signal) << ", running the action on it";
    try
    {
        onSignal();
    }
    catch (const std::exception & error)
    {
        PEER_LOG(ERROR) << "the action on " << SignalName(signal) << " threw: " << error.what();
    }
    catch (...)
    {
        PEER_LOG(ERROR) << "the action on " << SignalName(signal) << " threw a non-standard exception";
    }
}

} // namespace

StopSignals::StopSignals() { SignalHandlers::Install(false); }

StopSignals::StopSignals(std::function<void()> onSignal)
    : m_onSignal(std::move(onSignal))
{
    if (!m_onSignal)
        throw std::invalid_argument("StopSignals: the action on a signal is empty; StopSignals() notes signals "
                                    "without one");
    SignalHandlers::Install(true);
    try
    {
        m_actions = std::thread(SignalHandlers::RunActions, [this](int signal) { Act(m_onSignal, signal); });
    }
    catch (...)
    {
        SignalHandlers::Remove();
        SignalHandlers::Release();
        throw;
    }
}

StopSignals::~StopSignals()
{
    SignalHandlers::Remove();
    if (m_actions.joinable())
    {
        SignalHandlers::EndActions();
        m_actions.join();
    }
    SignalHandlers::Release();
}

bool StopSignals::Received() const noexcept { return SignalHandlers::FirstSignal() != 0; }

int StopSignals::Signal() const noexcept { return SignalHandlers::FirstSignal(); }

bool StopSignals::WaitFor(std::chrono::milliseconds timeout) const
{
    if (Received() || timeout <= std::chrono::milliseconds::zero())
        return Received();
    const Clock::time_point start = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
    return SignalHandlers::WaitUntil(timeout < room ? start + timeout : Clock::time_point::max());
}

void StopSignals::Wait() const { SignalHandlers::WaitUntil(Clock::time_point::max()); }

} // namespace Kelstra::Tandrel::Peer
