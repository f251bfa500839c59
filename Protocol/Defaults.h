#pragma once

#include "IPC/Version/ApiVersion.h"

#include <chrono>
#include <cstddef>
#include <string_view>

// What the router and the peers take unless told otherwise, each defined once: the defaults of
// Router::Settings, of the peer library's Settings and of the tandrel command's options. A peer and
// its router must agree on the router's name; the check interval and the longest text are each
// side's own.
namespace Kelstra::Tandrel::Protocol::Defaults {

// Where the router listens and the peers connect.
inline constexpr std::string_view endpoint = "tcp://127.0.0.1:7410";
// The name that peers address the router by.
inline constexpr std::string_view routerName = "router";
// A peer checks in every interval; the router drops a member silent for three.
inline constexpr std::chrono::milliseconds checkInterval{1000};
// The longest task text taken (ZeroMQ closes a connection that sends a longer frame).
inline constexpr std::size_t maxTaskSize = std::size_t{1} << 20;

// The version of a peer's own tasks, and the one version a Hello and the router announce.
inline ApiVersion Version() { return ApiVersion(1, 0, 0, 0, "tandrel"); }

} // namespace Kelstra::Tandrel::Protocol::Defaults
