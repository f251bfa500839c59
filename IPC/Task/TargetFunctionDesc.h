#pragma once

#include "IPC/Version/ApiVersion.h"

#include <string>
#include <vector>

namespace Kelstra::Tandrel {

// A remote call: the version of the task that carries it, the function's name, and per parameter a
// type name and a value (element i of both vectors belong to parameter i).
struct TargetFunctionDesc
{
    ApiVersion version{0, 0, 0, 0, std::string()};
    std::string name;
    std::vector<std::string> paramTypes;
    std::vector<std::string> paramValues;
};

} // namespace Kelstra::Tandrel
