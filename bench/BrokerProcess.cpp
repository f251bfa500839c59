/*
 * Starts a program on a chosen set of CPUs and reads the CPU time it has used. The calling thread
 * is moved to those CPUs only while the child is being made.
 */
#include "BrokerProcess.h"

#include "CpuScope.h"
#include "support/ProcessCpuTime.h"

namespace Kelstra::Tandrel::Bench {

namespace {

// The child takes the CPUs of the thread that forks it.
Tools::ChildProcess StartOn(const cpu_set_t & cpus, const std::string & program,
                            const std::vector<std::string> & arguments, const std::string & log)
{
    // Must be alive while ChildProcess is constructed, since affinity is inherited at the fork;
    // its destructor then gives the thread its own CPUs back.
    const CpuScope scope(cpus);
    return Tools::ChildProcess(program, arguments, Tools::ChildProcess::Streams{"", "/dev/null", log});
}

} // namespace

BrokerProcess::BrokerProcess(const std::string & program, const std::vector<std::string> & arguments,
                             const cpu_set_t & cpus, const std::string & log)
    : m_log(log)
    , m_process(StartOn(cpus, program, arguments, log))
{
}

std::chrono::nanoseconds BrokerProcess::CpuTime() const { return ProcessCpuTime(m_process.GetPid()); }

} // namespace Kelstra::Tandrel::Bench
