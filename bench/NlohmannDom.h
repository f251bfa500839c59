#pragma once

#include "CallData.h"
#include "ReadBack.h"

// The same round trip as a user would write it by hand with nlohmann::json.
namespace Kelstra::Tandrel::Bench::NlohmannDom {

ReadBack RoundTrip(const CallData & data);

} // namespace Kelstra::Tandrel::Bench::NlohmannDom
