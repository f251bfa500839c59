/*
 * Reads a process's stat line from /proc, skips to its two CPU tick counters and converts their
 * sum to nanoseconds.
 */
#include "support/ProcessCpuTime.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

std::chrono::nanoseconds ProcessCpuTime(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces; the fields after it are numbered from 3.
    const std::size_t nameEnd = stat.rfind(')');
    // A file that could not be opened leaves stat empty, so this also catches a process that is
    // gone.
    if (nameEnd == std::string::npos)
        throw std::runtime_error("/proc/" + std::to_string(pid) + "/stat is gone");
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string skipped;
    // Skips fields 3 to 13; the next two are user and system time.
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    long long userTicks = 0;
    long long systemTicks = 0;
    fields >> userTicks >> systemTicks;
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // Multiplying first keeps fractions of a second: 3 ticks at 100 per second give 30000000 ns.
    return std::chrono::nanoseconds((userTicks + systemTicks) * 1000000000LL / ticksPerSecond);
}
