#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Kelstra::Tandrel::Peer {

// A fixed number of threads that run jobs in the order they were submitted. Submit may be called from
// any thread. The destructor lets the running jobs finish, drops those not started, and joins.
class HandlerPool
{
public:
    // Throws std::invalid_argument for zero threads.
    explicit HandlerPool(std::size_t threads);
    ~HandlerPool();

    HandlerPool(const HandlerPool &) = delete;
    HandlerPool & operator=(const HandlerPool &) = delete;

    void Submit(std::function<void()> job);

private:
    void Work();

    std::mutex m_mutex;
    std::condition_variable m_jobAdded;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace Kelstra::Tandrel::Peer
