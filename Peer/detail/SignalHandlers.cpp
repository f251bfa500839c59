#include "Peer/detail/SignalHandlers.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace Kelstra::Tandrel::Peer::SignalHandlers {

namespace {

// What the handler touches is process-wide, since a handler has no object, and lock-free atomics, the
// only shared memory a handler may use.
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int stopSignals[] = {SIGINT, SIGTERM};

std::atomic<bool> alive{false};
std::atomic<int> firstSignal{0};
// Write ends as the handler sees them: -1 once Remove began, so that a late handler writes to
// no descriptor that may be closed and reused.
std::atomic<int> noticeWrite{-1};
std::atomic<int> actionsWrite{-1};
// Handlers running now, on any thread; the pipes are closed only once none is.
std::atomic<int> handlersRunning{0};
std::atomic<bool> closing{false};

// Set up by Install before the handlers are installed, put back by Release after they are removed:
// no handler or waiter sees them change.
struct Pipe
{
    int read = -1;
    int write = -1;
};
Pipe notice;  // one byte at the first signal, never read: readable from then on, for every waiter
Pipe actions; // the signal number per signal, read by the actions' thread; 0 from EndActions: stop
struct sigaction previous[std::size(stopSignals)];

extern "C" void NoteSignal(int signal)
{
    const int savedErrno = errno;
    handlersRunning.fetch_add(1);
    const auto byte = static_cast<unsigned char>(signal);
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, signal))
        if (const int descriptor = noticeWrite.load(); descriptor >= 0)
            static_cast<void>(::write(descriptor, &byte, 1));
    // A full pipe drops the byte: 64 KiB of signals not yet acted on.
    if (const int descriptor = actionsWrite.load(); descriptor >= 0)
        static_cast<void>(::write(descriptor, &byte, 1));
    handlersRunning.fetch_sub(1);
    errno = savedErrno;
}

[[noreturn]] void Fail(const char * what) { throw std::system_error(errno, std::generic_category(), what); }

void Close(Pipe & pipe)
{
    for (int * descriptor : {&pipe.read, &pipe.write})
        if (*descriptor >= 0)
        {
            ::close(*descriptor);
            *descriptor = -1;
        }
}

void Open(Pipe & pipe)
{
    int descriptors[2];
    if (::pipe2(descriptors, O_CLOEXEC | O_NONBLOCK) != 0)
        Fail("StopSignals: pipe2");
    pipe = {descriptors[0], descriptors[1]};
}

// Puts back the handlers of the first count signals.
void Restore(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        ::sigaction(stopSignals[i], &previous[i], nullptr);
}

void Uninstall(std::size_t installed)
{
    Restore(installed);
    noticeWrite = -1;
    actionsWrite = -1;
    while (handlersRunning.load() != 0)
        std::this_thread::yield();
}

} // namespace

void Install(bool withActions)
{
    if (alive.exchange(true))
        throw std::logic_error("StopSignals: another one is alive; one at a time catches SIGINT and SIGTERM");
    std::size_t installed = 0;
    try
    {
        firstSignal = 0;
        closing = false;
        Open(notice);
        if (withActions)
            Open(actions);
        noticeWrite = notice.write;
        actionsWrite = actions.write;
        struct sigaction action
        {
        };
        action.sa_handler = NoteSignal;
        // Reads and writes of the program's other threads go on; a second signal waits for the first.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (const int signal : stopSignals)
            sigaddset(&action.sa_mask, signal);
        for (; installed < std::size(stopSignals); ++installed)
            if (::sigaction(stopSignals[installed], &action, &previous[installed]) != 0)
                Fail("StopSignals: sigaction");
    }
    catch (...)
    {
        Uninstall(installed);
        Release();
        throw;
    }
}

// Acts on every signal in the actions pipe; returns once EndActions asks, having acted on every signal
// that came before.
void RunActions(const std::function<void(int)> & act)
{
    while (true)
    {
        // Looked at before the pipe is read: once it is set, no handler writes any more. The stop byte
        // may come in the same read as the flag's setting, after the look: it ends the wait too.
        bool last = closing.load();
        unsigned char bytes[64];
        ssize_t count = 0;
        while ((count = ::read(actions.read, bytes, sizeof bytes)) > 0 || (count < 0 && errno == EINTR))
            for (ssize_t i = 0; i < count; ++i)
            {
                if (bytes[i] == 0)
                    last = true;
                else
                    act(bytes[i]);
            }
        if (last)
            return;
        pollfd descriptor{actions.read, POLLIN, 0};
        ::poll(&descriptor, 1, -1);
    }
}

void EndActions()
{
    closing = true;
    // A full pipe needs no byte to wake the thread.
    const unsigned char stop = 0;
    static_cast<void>(::write(actions.write, &stop, 1));
}

void Remove() { Uninstall(std::size(stopSignals)); }

void Release()
{
    Close(notice);
    Close(actions);
    alive = false;
}

int FirstSignal() noexcept { return firstSignal.load(); }

bool WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    const bool forever = deadline == std::chrono::steady_clock::time_point::max();
    while (FirstSignal() == 0)
    {
        int timeout = -1;
        if (!forever)
        {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            timeout = static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
        }
        pollfd descriptor{notice.read, POLLIN, 0};
        ::poll(&descriptor, 1, timeout);
    }
    return true;
}

} // namespace Kelstra::Tandrel::Peer::SignalHandlers
