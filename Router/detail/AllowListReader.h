#pragma once

#include "Protocol/detail/WakeUp.h"
#include "Router/detail/AllowList.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Kelstra::Tandrel::Routing {

// Reads a CURVE router's allow-list folder again on a thread of its own, so that the router's thread
// goes on serving, with the list it has, however long a large folder takes; the router takes the new
// list whole when its wake-up tells of it. Request and Take may be called from any thread.
class AllowListReader
{
public:
    // What one read gave: the list, or why the folder could not be read.
    struct Outcome
    {
        std::optional<AllowList> list;
        std::string error;
    };

    // ready is given each time a read ends, and must outlive the reader. Throws std::system_error when
    // the thread cannot be started.
    AllowListReader(std::string directory, Protocol::WakeUp & ready);
    // Waits for the read under way, if any, to end.
    ~AllowListReader();

    AllowListReader(const AllowListReader &) = delete;
    AllowListReader & operator=(const AllowListReader &) = delete;

    // Has the folder read: at once, or after the read under way, however many requests came during it
    // (that read may have missed what they were made for).
    void Request();
    // The outcome of the last read that ended since the one taken before, if any.
    std::optional<Outcome> Take();

private:
    void Serve();

    const std::string m_directory;
    Protocol::WakeUp & m_ready;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_wanted = false;
    bool m_stopping = false;
    std::optional<Outcome> m_outcome;
    // Whether m_outcome holds one, for Take to look at without the lock on every round of the router.
    std::atomic<bool> m_outcomeReady{false};
    // Last, so that it starts once the rest is made.
    std::thread m_thread;
};

} // namespace Kelstra::Tandrel::Routing
