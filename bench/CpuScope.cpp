/*
 * Divides the process's CPUs between brokers and peers, and moves a thread to a given set until
 * the scope object goes.
 */
#include "CpuScope.h"

#include <pthread.h>

#include <vector>

namespace Kelstra::Tandrel::Bench {

CpuScope::Split CpuScope::SplitForBrokers()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    // Below four CPUs both sides keep the full set and separate is false.
    Split split{allowed, allowed, cpus.size() >= 4};
    if (!split.separate)
        return split;
    CPU_ZERO(&split.brokers);
    // With CPUs 0 to 7 allowed, brokers get 6 and 7 and peers keep 0 to 5.
    for (std::size_t at = cpus.size() - 2; at < cpus.size(); ++at)
    {
        CPU_SET(cpus[at], &split.brokers);
        CPU_CLR(cpus[at], &split.peers);
    }
    return split;
}

CpuScope::CpuScope(const cpu_set_t & cpus)
{
    CPU_ZERO(&m_previous);
    // The old set is saved first, and the new one is applied only if that worked, so the
    // destructor has a set to restore.
    m_pinned = pthread_getaffinity_np(pthread_self(), sizeof m_previous, &m_previous) == 0 &&
        pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus) == 0;
}

CpuScope::~CpuScope()
{
    if (m_pinned)
        pthread_setaffinity_np(pthread_self(), sizeof m_previous, &m_previous);
}

} // namespace Kelstra::Tandrel::Bench
