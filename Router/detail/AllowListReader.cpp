/*
 * Runs the folder reads on one thread, which sleeps until Request or the destructor sets a flag
 * under the mutex and wakes it. Serve leaves each outcome for Take and then gives the wake-up.
 */
#include "Router/detail/AllowListReader.h"

#include <exception>
#include <utility>

namespace Kelstra::Tandrel::Routing {

AllowListReader::AllowListReader(std::string directory, Protocol::WakeUp & ready)
    : m_directory(std::move(directory))
    , m_ready(ready)
    , m_thread([this] { Serve(); })
{
}

AllowListReader::~AllowListReader()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_one();
    m_thread.join();
}

void AllowListReader::Request()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_wanted = true;
    }
    m_changed.notify_one();
}

std::optional<AllowListReader::Outcome> AllowListReader::Take()
{
    if (!m_outcomeReady.load(std::memory_order_acquire))
        return std::nullopt;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared under the lock, so that it cannot hide an outcome that Serve stores at the same
    // moment.
    m_outcomeReady.store(false, std::memory_order_relaxed);
    return std::exchange(m_outcome, std::nullopt);
}

void AllowListReader::Serve()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true)
    {
        m_changed.wait(lock, [this] { return m_wanted || m_stopping; });
        if (m_stopping)
            return;
        // Cleared before the read: clearing it afterwards would lose a request made meanwhile.
        m_wanted = false;
        // Request and Take need the mutex, so holding it through the read would block their
        // callers.
        lock.unlock();
        Outcome outcome;
        try
        {
            outcome.list = AllowList::Read(m_directory);
        }
        catch (const std::exception & error)
        {
            outcome.error = error.what();
        }
        lock.lock();
        // An outcome not taken yet is older than this one, so of no more use.
        m_outcome = std::move(outcome);
        m_outcomeReady.store(true, std::memory_order_release);
        // Given after the flag is set, so that a thread woken by it finds the outcome.
        m_ready.Give();
    }
}

} // namespace Kelstra::Tandrel::Routing
