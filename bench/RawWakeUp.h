#pragma once

#include "RawZmq.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

namespace Kelstra::Tandrel::Bench {

// The same wake-up as TandrelWakeUp, on a PAIR socket pair: the owner thread waits in zmq_poll and
// receives the one-frame "msg".
class RawWakeUp
{
public:
    explicit RawWakeUp(std::optional<int> ownerCpu);
    ~RawWakeUp();
    RawWakeUp(const RawWakeUp &) = delete;
    RawWakeUp & operator=(const RawWakeUp &) = delete;

    void WakeAndWait();

private:
    RawZmq::Context m_context;
    RawZmq::Socket m_waker;
    RawZmq::Socket m_listener;
    std::atomic<std::int64_t> m_taken{0};
    std::atomic<bool> m_stop{false};
    std::thread m_owner;
};

} // namespace Kelstra::Tandrel::Bench
