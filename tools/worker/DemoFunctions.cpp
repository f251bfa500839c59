#include "worker/DemoFunctions.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Kelstra::Tandrel::Tools {

namespace {

std::int64_t ParseInteger(const std::string & text)
{
    std::int64_t value = 0;
    const char * end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty())
        throw std::invalid_argument("Add: '" + text + "' is not a 64-bit integer");
    return value;
}

Worker::Results Add(const TargetFunctionDesc & call)
{
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < call.paramTypes.size(); ++i)
    {
        if (call.paramTypes[i] != "int")
            throw std::invalid_argument("Add: parameter " + std::to_string(i + 1) + " is of type '" +
                                        call.paramTypes[i] + "', expected int");
        const std::int64_t value = ParseInteger(call.paramValues[i]);
        if ((value > 0 && sum > std::numeric_limits<std::int64_t>::max() - value) ||
            (value < 0 && sum < std::numeric_limits<std::int64_t>::min() - value))
            throw std::overflow_error("Add: the sum overflows a 64-bit integer");
        sum += value;
    }
    return {{"int"}, {std::to_string(sum)}};
}

} // namespace

void AddDemoFunctions(Worker & worker)
{
    worker.Add("Echo", [](const TargetFunctionDesc & call) {
        return Worker::Results{call.paramTypes, call.paramValues};
    });
    worker.Add("Add", Add);
    worker.Add("Fail", [](const TargetFunctionDesc &) -> Worker::Results {
        throw std::runtime_error("Fail always fails");
    });
}

} // namespace Kelstra::Tandrel::Tools
