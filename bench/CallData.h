#pragma once

#include "IPC/Task/TaskDetails.h"
#include "IPC/Version/ApiVersion.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Kelstra::Tandrel::Bench {

// What a sender puts into a call task. Every round trip, the library's and the baselines', builds
// its document from the same data.
struct CallData
{
    TaskDetails::Type type;
    std::string sender;
    std::string target;
    ApiVersion version;
    std::string function;
    std::vector<std::string> paramTypes;
    std::vector<std::string> paramValues;
    std::vector<ApiVersion> peerVersions;
    std::vector<ApiVersion> routerVersions;
    // Empty for a call task: the member list is then neither written nor read.
    std::vector<std::string> members;

    // A typical call: four parameters, two versions in each list, no member list.
    static CallData Typical();
    // A call of size parameters, with size versions in each list and size members.
    static CallData OfSize(std::size_t size);
};

} // namespace Kelstra::Tandrel::Bench
