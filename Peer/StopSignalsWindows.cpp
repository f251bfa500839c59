// StopSignals on Windows, where a console's Ctrl+C and Ctrl+Break come to a handler that the system
// runs on a thread of its own (SetConsoleCtrlHandler), so that the handler may lock and notify like
// any thread. CMake compiles it there only; the guard leaves it empty for the tools that read every
// source.
#if defined(_WIN32)
#include "Peer/StopSignals.h"

#include "Peer/detail/Log.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Kelstra::Tandrel::Peer {

namespace {

// Process-wide, as the console's handler is.
std::mutex mutex;
std::condition_variable changed;
bool alive = false;
bool withActions = false;
bool closing = false;
// Written under the mutex, read without it too.
std::atomic<int> firstSignal{0};
// The signals not yet acted on, for the actions' thread.
std::deque<int> pending;

// Ctrl+C is SIGINT's counterpart and Ctrl+Break SIGTERM's; the others (a closed console, a logoff,
// a shutdown) end the process once the handler returns, and go on to the next handler.
BOOL WINAPI NoteSignal(DWORD event)
{
    const int signal = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGTERM : 0;
    if (signal == 0)
        return FALSE;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!alive)
        return FALSE;
    if (firstSignal.load() == 0)
        firstSignal = signal;
    if (withActions)
        pending.push_back(signal);
    changed.notify_all();
    return TRUE;
}

void Install(bool actions)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (alive)
            throw std::logic_error("StopSignals: another one is alive; one at a time catches SIGINT and SIGTERM");
        alive = true;
        withActions = actions;
        closing = false;
        firstSignal = 0;
        pending.clear();
    }
    if (!::SetConsoleCtrlHandler(NoteSignal, TRUE))
    {
        const std::lock_guard<std::mutex> lock(mutex);
        alive = false;
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "StopSignals: SetConsoleCtrlHandler");
    }
}

void Uninstall()
{
    ::SetConsoleCtrlHandler(NoteSignal, FALSE);
    const std::lock_guard<std::mutex> lock(mutex);
    alive = false;
}

const char * SignalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// Runs onSignal for every signal noted; returns once the destructor asks, having acted on every
// signal that came before.
void RunActions(const std::function<void()> & onSignal)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true)
    {
        changed.wait(lock, [] { return closing || !pending.empty(); });
        if (pending.empty())
            return;
        const int signal = pending.front();
        pending.pop_front();
        lock.unlock();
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
        lock.lock();
    }
}

} // namespace

StopSignals::StopSignals() { Install(false); }

StopSignals::StopSignals(std::function<void()> onSignal)
    : m_onSignal(std::move(onSignal))
{
    if (!m_onSignal)
        throw std::invalid_argument("StopSignals: the action on a signal is empty; StopSignals() notes signals "
                                    "without one");
    Install(true);
    try
    {
        m_actions = std::thread(RunActions, std::cref(m_onSignal));
    }
    catch (...)
    {
        Uninstall();
        throw;
    }
}

StopSignals::~StopSignals()
{
    Uninstall();
    if (m_actions.joinable())
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        changed.notify_all();
        m_actions.join();
    }
}

bool StopSignals::Received() const noexcept { return firstSignal.load() != 0; }

int StopSignals::Signal() const noexcept { return firstSignal.load(); }

bool StopSignals::WaitFor(std::chrono::milliseconds timeout) const
{
    if (Received() || timeout <= std::chrono::milliseconds::zero())
        return Received();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start))
    {
        Wait();
        return true;
    }
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_until(lock, start + timeout, [] { return firstSignal.load() != 0; });
}

void StopSignals::Wait() const
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [] { return firstSignal.load() != 0; });
}

} // namespace Kelstra::Tandrel::Peer
#endif
