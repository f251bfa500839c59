#pragma once

#include <string>

// Endpoints for the transport benchmarks, a fresh one per call so that no two benchmarks share one.
namespace Kelstra::Tandrel::Bench::Endpoints {

enum class Transport
{
    Inproc,
    Ipc,
    Tcp,
};

const char * Name(Transport transport) noexcept;
// inproc: a unique name; ipc: a socket file in a temporary folder removed at exit; tcp: a free
// port on 127.0.0.1.
std::string Make(Transport transport);

} // namespace Kelstra::Tandrel::Bench::Endpoints
