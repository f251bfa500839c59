/*
 * Reports the first mistake in an endpoint's text as a message, or an empty string when there is
 * none. Problem settles the scheme, splits a tcp address into host and port, and leaves the port
 * to PortProblem. The use decides whether * may stand for the host or the port: it may where one
 * binds, not where one connects.
 */
#include "cli/EndpointSyntax.h"

#include <algorithm>
#include <cctype>

namespace Kelstra::Tandrel::Tools {

namespace {

// An empty text is refused, so std::stoi later gets at least one digit. The lambda takes an
// unsigned char because std::isdigit is undefined for negative values.
bool AllDigits(const std::string & text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string PortProblem(const std::string & port, EndpointSyntax::Use use)
{
    if (port == "*" && use == EndpointSyntax::Use::Bind)
        return std::string();
    // At most six digits: the value then fits an int whatever the digits.
    if (AllDigits(port) && port.size() <= 6)
    {
        const int value = std::stoi(port);
        if (value >= 1 && value <= 65535)
            return std::string();
        return "the port " + port + " is not between 1 and 65535";
    }
    // An empty port, other characters and more than six digits end here: 70000 is told its range
    // above, 1234567 is told it is not a port.
    return "'" + port + "' is not a port (1 to 65535" + (use == EndpointSyntax::Use::Bind ? ", or *)" : ")");
}

} // namespace

std::string EndpointSyntax::Problem(const std::string & text, Use use)
{
    const std::string expected = "; expected tcp://HOST:PORT or ipc://PATH, as in tcp://127.0.0.1:7410, "
                                 "tcp://[::1]:7410 or ipc:///run/tandrel.sock";
    const std::string quoted = "'" + text + "'";
    const std::string tcp = "tcp://";
    const std::string ipc = "ipc://";
    if (text.compare(0, ipc.size(), ipc) == 0)
        return text.size() > ipc.size() ? std::string() : quoted + " names no path" + expected;
    if (text.compare(0, tcp.size(), tcp) != 0)
        return quoted + (text.find("://") == std::string::npos ? " has no scheme" : " has another scheme") + expected;
    const std::string address = text.substr(tcp.size());
    // The last colon ends the host, as an IPv6 address has colons of its own: [::1]:7410 splits
    // into [::1] and 7410.
    const std::string::size_type colon = address.rfind(':');
    if (colon == std::string::npos)
        return quoted + " has no port" + expected;
    const std::string host = address.substr(0, colon);
    // The length is tested first because front and back need a host that is not empty.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (host.empty() || host == "[]")
        return quoted + " names no host" + expected;
    if (host == "*" && use == Use::Connect)
        return quoted + ": * binds every interface, and names no host to connect to";
    if (!bracketed && host.find(':') != std::string::npos)
        return quoted + ": an IPv6 address is written in brackets, as in tcp://[::1]:7410";
    const std::string portProblem = PortProblem(address.substr(colon + 1), use);
    return portProblem.empty() ? std::string() : quoted + ": " + portProblem;
}

} // namespace Kelstra::Tandrel::Tools
