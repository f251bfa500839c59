#pragma once

#include "IPC/Version/ApiVersion.h"

#include <chrono>
#include <cstddef>
#include <string>

// The settings that the router, the workers and the callers of the tandrel command share unless told
// otherwise. A peer and its router must agree on the router's name; the check interval is each side's own.
namespace Kelstra::Tandrel::Tools::Defaults {

inline const std::string routerName = "router";
inline const std::string endpoint = "tcp://127.0.0.1:7410";
inline constexpr std::chrono::milliseconds checkInterval{1000};
inline constexpr std::size_t maxTaskSize = std::size_t{1} << 20;

inline ApiVersion Version() { return ApiVersion(1, 0, 0, 0, "tandrel"); }

} // namespace Kelstra::Tandrel::Tools::Defaults
