#pragma once

#include <sched.h>

#include <array>
#include <optional>

namespace Kelstra::Tandrel::Bench {

// Keeps the calling thread on one CPU while it lives. The wake-up benchmarks pin the waker and the
// woken thread to two fixed CPUs, so that the library and its baseline cross between the same cores;
// otherwise where the scheduler happens to put the threads outweighs what is measured.
class CpuPin
{
public:
    // Two CPUs that this process may run on, or none when it may run on fewer.
    static std::optional<std::array<int, 2>> TwoCpus();

    // Pins to cpu, or leaves the thread as it is for none.
    explicit CpuPin(std::optional<int> cpu);
    // Gives the thread back the CPUs it had.
    ~CpuPin();
    CpuPin(const CpuPin &) = delete;
    CpuPin & operator=(const CpuPin &) = delete;

private:
    cpu_set_t m_previous;
    bool m_pinned = false;
};

} // namespace Kelstra::Tandrel::Bench
