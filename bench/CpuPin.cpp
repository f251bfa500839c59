/*
 * Finds two usable CPUs and holds a thread on one CPU for an object's lifetime. The destructor
 * acts on the thread that runs it, so that must be the thread that constructed the object.
 */
#include "CpuPin.h"

#include <pthread.h>

namespace Kelstra::Tandrel::Bench {

std::optional<std::array<int, 2>> CpuPin::TwoCpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return std::nullopt;
    std::array<int, 2> cpus{};
    std::size_t found = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && found < cpus.size(); ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus[found++] = cpu;
    // With a single allowed CPU there is no pair, and the half-filled array must not be returned.
    if (found < cpus.size())
        return std::nullopt;
    return cpus;
}

CpuPin::CpuPin(std::optional<int> cpu)
{
    CPU_ZERO(&m_previous);
    if (!cpu || pthread_getaffinity_np(pthread_self(), sizeof m_previous, &m_previous) != 0)
        return;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(*cpu, &only);
    // Stays false when either call fails, and the destructor then changes nothing.
    m_pinned = pthread_setaffinity_np(pthread_self(), sizeof only, &only) == 0;
}

CpuPin::~CpuPin()
{
    if (m_pinned)
        pthread_setaffinity_np(pthread_self(), sizeof m_previous, &m_previous);
}

} // namespace Kelstra::Tandrel::Bench
