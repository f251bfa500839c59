#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace Kelstra::Tandrel::Protocol {

// A fresh inproc endpoint for one of owner's sockets, named for its purpose
// (inproc://tandrel-router-wake-1): inproc names are shared by all sockets of a context, and one
// program may run several links and routers on one context. Safe from any thread.
//
// Not installed: the peer library and the router each compile it, so neither exports a symbol for
// it and each has a counter of its own; their owner names keep the two sets of names apart.
inline std::string InprocEndpoint(std::string_view owner, std::string_view purpose)
{
    static std::atomic<unsigned> counter{0};
    std::string name = "inproc://tandrel-";
    name.append(owner).append("-").append(purpose).append("-").append(std::to_string(++counter));
    return name;
}

} // namespace Kelstra::Tandrel::Protocol
