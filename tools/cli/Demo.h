#pragma once

#include "Peer/Client.h"

#include <optional>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// The end-to-end session: a router and the demonstration service as child processes (program with the
// router and serve commands) on a free loopback port, and this process as the client. Each step's
// outcome goes to standard output, the log lines of all three processes to standard error. With
// CURVE, the three have keys made for the session (in a temporary directory, removed at the end), the
// router an allow-list of the other two, and the session shows a key refused a name it does not carry.
class Demo
{
public:
    // trace: the router logs every task it receives and every answer it gives.
    Demo(std::string program, bool trace, bool curve);
    // 0 when every outcome was the expected one, 1 otherwise.
    int Run();

private:
    void Check(const std::string & step, bool passed, const std::string & outcome);
    void CheckCall(const Peer::Client & client, const std::string & target, const std::string & function,
                   const Peer::Values & arguments, const std::string & expected);
    // Waits until the router's members include name; the members as last seen.
    std::optional<std::vector<std::string>> AwaitMember(const Peer::Client & client, const std::string & name);
    std::vector<std::string> RouterArguments(const std::string & endpoint) const;
    // The options of serve for keys in m_keys, none without CURVE.
    std::vector<std::string> ServiceKeyArguments() const;
    // Makes m_keys, the keys of the three and the allow-list; throws std::runtime_error (or
    // Peer::CertificateError) when they cannot be written.
    void MakeKeys();
    void CheckKeyRefusesAnotherName(const Peer::Settings & settings);

    std::string m_program;
    bool m_trace;
    bool m_curve;
    std::string m_keys;
    int m_failures = 0;
    int m_steps = 0;
};

} // namespace Kelstra::Tandrel::Tools
