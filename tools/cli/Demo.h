#pragma once

#include "Peer/Client.h"

#include <optional>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// The end-to-end session: a router and the demonstration service as child processes (program with the
// router and serve commands) on a free loopback port, and this process as the client. Each step's
// outcome goes to standard output, the log lines of all three processes to standard error.
class Demo
{
public:
    // trace: the router logs every task it receives and every answer it gives.
    Demo(std::string program, bool trace);
    // 0 when every outcome was the expected one, 1 otherwise.
    int Run();

private:
    void Check(const std::string & step, bool passed, const std::string & outcome);
    void CheckCall(const Peer::Client & client, const std::string & target, const std::string & function,
                   const Peer::Values & arguments, const std::string & expected);
    // Waits until the router's members include name; the members as last seen.
    std::optional<std::vector<std::string>> AwaitMember(const Peer::Client & client, const std::string & name);
    std::vector<std::string> RouterArguments(const std::string & endpoint) const;

    std::string m_program;
    bool m_trace;
    int m_failures = 0;
    int m_steps = 0;
};

} // namespace Kelstra::Tandrel::Tools
