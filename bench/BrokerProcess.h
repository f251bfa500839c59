#pragma once

#include "common/ChildProcess.h"

#include <sched.h>

#include <chrono>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Bench {

// A broker of the router benchmark (the router or the raw forwarder) in a process of its own, on a
// fixed set of CPUs from its start, so that every thread it makes runs there; its CPU time is read
// from /proc. The process is killed when this object goes; it must go on the thread that made it.
class BrokerProcess
{
public:
    // Starts program with arguments, its standard error written to log. Throws std::system_error
    // when the process cannot be made.
    BrokerProcess(const std::string & program, const std::vector<std::string> & arguments, const cpu_set_t & cpus,
                  const std::string & log);

    // The user and system time of all its threads so far, at the kernel's clock tick resolution.
    // Throws std::runtime_error when the process is gone.
    std::chrono::nanoseconds CpuTime() const;
    const std::string & GetLog() const noexcept { return m_log; }

private:
    std::string m_log;
    Tools::ChildProcess m_process;
};

} // namespace Kelstra::Tandrel::Bench
