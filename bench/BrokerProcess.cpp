#include "BrokerProcess.h"

#include "CpuScope.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace Kelstra::Tandrel::Bench {

namespace {

// The child takes the CPUs of the thread that forks it.
Tools::ChildProcess StartOn(const cpu_set_t & cpus, const std::string & program,
                            const std::vector<std::string> & arguments, const std::string & log)
{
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

std::chrono::nanoseconds BrokerProcess::CpuTime() const
{
    std::ifstream file("/proc/" + std::to_string(m_process.GetPid()) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces; the fields after it are numbered from 3.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        throw std::runtime_error("the broker's /proc/" + std::to_string(m_process.GetPid()) + "/stat is gone");
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    long long userTicks = 0;
    long long systemTicks = 0;
    fields >> userTicks >> systemTicks;
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    return std::chrono::nanoseconds((userTicks + systemTicks) * 1000000000LL / ticksPerSecond);
}

} // namespace Kelstra::Tandrel::Bench
