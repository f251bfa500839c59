#pragma once

#include "IPC/Task/Task.h"

#include <optional>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

class Caller;

// The end-to-end session: a router and a worker as child processes (program with the router and
// serve commands) on a free loopback port, and this process as the caller. Each step's outcome goes
// to standard output, the log lines of all three processes to standard error.
class Demo
{
public:
    explicit Demo(std::string program);
    // 0 when every answer was the expected one, 1 otherwise.
    int Run();

private:
    void Check(const std::string & step, bool passed, const std::string & outcome);
    void CheckCall(Caller & caller, const std::string & target, const std::string & function,
                   const std::vector<std::string> & types, const std::vector<std::string> & values,
                   const std::string & expected);
    // Waits until the router's members include name; the members as last seen.
    std::optional<std::vector<std::string>> AwaitMember(Caller & caller, const std::string & name);

    std::string m_program;
    int m_failures = 0;
    int m_steps = 0;
};

} // namespace Kelstra::Tandrel::Tools
