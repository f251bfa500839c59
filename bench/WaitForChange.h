#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace Kelstra::Tandrel::Bench {

// Spins until count differs from before, the fastest way to see another core's store. After a long
// spin it yields, so that on a machine of one CPU the thread it waits for gets to run.
inline void WaitForChange(const std::atomic<std::int64_t> & count, std::int64_t before)
{
    constexpr int spinsBeforeYielding = 1 << 20;
    for (int spins = 0; count.load(std::memory_order_acquire) == before; ++spins)
        if (spins >= spinsBeforeYielding)
            std::this_thread::yield();
}

} // namespace Kelstra::Tandrel::Bench
