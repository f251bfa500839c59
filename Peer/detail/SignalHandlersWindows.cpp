// The stop signals on Windows, where a console's Ctrl+C and Ctrl+Break come to a handler that the
// system runs on a thread of its own (SetConsoleCtrlHandler), so that the handler may lock and notify
// like any thread. CMake compiles it there only; the guard leaves it empty for the tools that read
// every source.
#if defined(_WIN32)
#include "Peer/detail/SignalHandlers.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace Kelstra::Tandrel::Peer::SignalHandlers {

namespace {

// Process-wide, as the console's handler is.
std::mutex mutex;
std::condition_variable changed;
bool alive = false;
// Whether the handler notes signals: from Install to Remove.
bool noting = false;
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
    if (!noting)
        return FALSE;
    if (firstSignal.load() == 0)
        firstSignal = signal;
    if (withActions)
        pending.push_back(signal);
    changed.notify_all();
    return TRUE;
}

} // namespace

void Install(bool actions)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (alive)
            throw std::logic_error("StopSignals: another one is alive; one at a time catches SIGINT and SIGTERM");
        alive = true;
        noting = true;
        withActions = actions;
        closing = false;
        firstSignal = 0;
        pending.clear();
    }
    if (!::SetConsoleCtrlHandler(NoteSignal, TRUE))
    {
        const DWORD error = ::GetLastError();
        Remove();
        Release();
        throw std::system_error(static_cast<int>(error), std::system_category(), "StopSignals: SetConsoleCtrlHandler");
    }
}

void Remove()
{
    ::SetConsoleCtrlHandler(NoteSignal, FALSE);
    const std::lock_guard<std::mutex> lock(mutex);
    noting = false;
}

// Acts on every signal noted; returns once EndActions asks, having acted on every signal that came
// before.
void RunActions(const std::function<void(int)> & act)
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
        act(signal);
        lock.lock();
    }
}

void EndActions()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closing = true;
    }
    changed.notify_all();
}

void Release()
{
    const std::lock_guard<std::mutex> lock(mutex);
    alive = false;
}

int FirstSignal() noexcept { return firstSignal.load(); }

bool WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto received = [] { return firstSignal.load() != 0; };
    if (deadline == std::chrono::steady_clock::time_point::max())
    {
        changed.wait(lock, received);
        return true;
    }
    return changed.wait_until(lock, deadline, received);
}

} // namespace Kelstra::Tandrel::Peer::SignalHandlers
#endif
