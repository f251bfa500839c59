#pragma once

#include "IPC/Task/TargetFunctionDesc.h"
#include "IPC/Version/ApiVersion.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Bench {

// What the receiving side of a round trip copies out of the rebuilt document.
struct ReadBack
{
    ApiVersion version{0, 0, 0, 0, std::string()};
    TargetFunctionDesc call;
    std::vector<ApiVersion> peerVersions;
    std::vector<std::string> members;
    std::string sender;
    std::string line;
    std::size_t jsonBytes = 0;
};

} // namespace Kelstra::Tandrel::Bench
