#pragma once

#include <sched.h>

namespace Kelstra::Tandrel::Bench {

// Runs the calling thread on a set of CPUs while it lives; the threads and processes it starts
// meanwhile take that set with them. The router benchmark keeps its brokers on two CPUs and its
// peers on the others, so that the brokers' CPU time is theirs alone and both meet the same cores.
class CpuScope
{
public:
    struct Split
    {
        cpu_set_t brokers;
        cpu_set_t peers;
        bool separate;
    };
    // The last two CPUs that this process may run on for the brokers and the others for the peers;
    // with fewer than four, all of them for both (separate false).
    static Split SplitForBrokers();

    explicit CpuScope(const cpu_set_t & cpus);
    // Gives the thread back the CPUs it had.
    ~CpuScope();
    CpuScope(const CpuScope &) = delete;
    CpuScope & operator=(const CpuScope &) = delete;

private:
    cpu_set_t m_previous;
    bool m_pinned = false;
};

} // namespace Kelstra::Tandrel::Bench
