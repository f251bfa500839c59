#pragma once

#include "IPC/Utils/Poller.h"

#include <zmqpp/zmqpp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace Kelstra::Tandrel::Bench {

// A Poller whose owner thread polls it and counts the wake-ups it takes. A waker that spins until
// its wake-up is counted measures the wake-up's latency plus the sight of a counter on another core.
class TandrelWakeUp
{
public:
    // The owner, pinned to ownerCpu if one is given, is polling, and a thousand wake-ups have warmed
    // the way.
    explicit TandrelWakeUp(std::optional<int> ownerCpu);
    ~TandrelWakeUp();
    TandrelWakeUp(const TandrelWakeUp &) = delete;
    TandrelWakeUp & operator=(const TandrelWakeUp &) = delete;

    // awakePoller, then waits until the owner's isAwakened() has taken it.
    void WakeAndWait();

private:
    std::shared_ptr<zmqpp::context> m_context;
    Wirekit::Poller m_poller;
    std::atomic<std::int64_t> m_taken{0};
    std::atomic<bool> m_stop{false};
    std::thread m_owner;
};

} // namespace Kelstra::Tandrel::Bench
