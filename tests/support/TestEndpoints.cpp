/*
 * Names a transport for test output and makes a new endpoint on it; a counter keeps inproc and ipc
 * names apart, while tcp takes a loopback port found free at the call.
 */
#include "support/TestEndpoints.h"

#include "common/LoopbackPort.h"

#include <ostream>
#include <stdexcept>
#include <string>

std::ostream & operator<<(std::ostream & stream, Transport transport)
{
    switch (transport)
    {
    case Transport::Inproc:
        return stream << "inproc";
    case Transport::Ipc:
        return stream << "ipc";
    case Transport::Tcp:
        return stream << "tcp";
    }
    return stream << "transport " << static_cast<int>(transport);
}

std::string TestEndpoints::Make(Transport transport)
{
    // The first call makes endpoint-1; a tcp call uses up a number too.
    const std::string name = "endpoint-" + std::to_string(++m_made);
    switch (transport)
    {
    case Transport::Inproc:
        return "inproc://" + name;
    case Transport::Ipc:
        return m_directory.Endpoint(name);
    case Transport::Tcp:
        return Kelstra::Tandrel::Tools::LoopbackEndpoint(Kelstra::Tandrel::Tools::FindFreeLoopbackPort());
    }
    throw std::invalid_argument("unknown transport");
}
