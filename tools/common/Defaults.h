#pragma once

#include "Protocol/Defaults.h"

#include <string>

// The protocol's defaults (Protocol/Defaults.h) as the router, the workers and the callers of the
// tandrel command take them unless told otherwise.
namespace Kelstra::Tandrel::Tools::Defaults {

inline const std::string routerName{Protocol::Defaults::routerName};
inline const std::string endpoint{Protocol::Defaults::endpoint};
using Protocol::Defaults::checkInterval;
using Protocol::Defaults::maxTaskSize;
using Protocol::Defaults::Version;

} // namespace Kelstra::Tandrel::Tools::Defaults
