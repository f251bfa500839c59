#pragma once

#include <string>

namespace Kelstra::Tandrel::Tools {

// What the command takes as an endpoint, checked before any socket is made, so that a mistake is a
// usage error naming the option instead of a connection that never comes: tcp://HOST:PORT (a name,
// an IPv4 address or an IPv6 one in brackets; PORT 1 to 65535, or * for a port of the kernel's pick
// where one binds) or ipc://PATH.
class EndpointSyntax
{
public:
    enum class Use
    {
        Connect,
        Bind,
    };

    // Empty when text is such an endpoint, else what is wrong with it and the form expected.
    static std::string Problem(const std::string & text, Use use);
};

} // namespace Kelstra::Tandrel::Tools
