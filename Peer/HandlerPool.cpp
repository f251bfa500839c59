/*
 * Workers share one queue and a stop flag under one mutex; each takes the front job under the lock
 * but runs it unlocked, so jobs overlap and may finish out of order.
 */
#include "Peer/HandlerPool.h"

#include <stdexcept>
#include <utility>

namespace Kelstra::Tandrel::Peer {

HandlerPool::HandlerPool(std::size_t threads)
{
    if (threads == 0)
        throw std::invalid_argument("a service needs at least one handler thread");
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { Work(); });
}

HandlerPool::~HandlerPool()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_jobAdded.notify_all();
    for (std::thread & thread : m_threads)
        thread.join();
}

void HandlerPool::Submit(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_jobAdded.notify_one();
}

void HandlerPool::Work()
{
    while (true)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The condition is tested before sleeping, so a job submitted while every thread was
            // busy is still found.
            m_jobAdded.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // With the mutex free, a job may call Submit itself; an exception leaving it would
        // terminate the program.
        job();
    }
}

} // namespace Kelstra::Tandrel::Peer
