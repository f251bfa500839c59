#pragma once

#include "support/TestEndpoints.h"

#include <string>

// Endpoints for the transport benchmarks, from the tests' maker: a fresh one per call so that no two
// benchmarks share one, the ipc socket files in one temporary folder removed at exit.
namespace Kelstra::Tandrel::Bench::Endpoints {

using Transport = ::Transport;

std::string Name(Transport transport);
std::string Make(Transport transport);

} // namespace Kelstra::Tandrel::Bench::Endpoints
