/*
 * Registers three sample functions with a Peer::Service. Echo and Add work on the raw type and
 * value texts of a call, and Add reports bad arguments as ArgumentError but an overflow as another
 * exception, so that the two can be told apart.
 */
#include "worker/DemoFunctions.h"

#include "Peer/ArgumentError.h"
#include "Peer/ValueText.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Kelstra::Tandrel::Tools {

namespace {

using Peer::ArgumentError;
using Peer::Values;
using Integer = Peer::ValueText<std::int64_t>;

Values Add(const TargetFunctionDesc & call)
{
    std::int64_t sum = 0;
    // Stops at the shorter list; a call without arguments gives 0.
    for (std::size_t i = 0; i < call.paramTypes.size() && i < call.paramValues.size(); ++i)
    {
        const std::string argument = "Add: argument " + std::to_string(i + 1);
        if (call.paramTypes[i] != Integer::typeName)
            throw ArgumentError(argument + " is of type '" + call.paramTypes[i] + "', expected int");
        std::int64_t value = 0;
        try
        {
            value = Integer::Parse(call.paramValues[i]);
        }
        catch (const std::invalid_argument & error)
        {
            throw ArgumentError(argument + ": " + error.what());
        }
        // Tested before adding, because signed overflow is undefined. With sum at max - 1 and
        // value 2, sum exceeds max - 2 and the call fails, even if a later negative argument would
        // bring the total back into range.
        if ((value > 0 && sum > std::numeric_limits<std::int64_t>::max() - value) ||
            (value < 0 && sum < std::numeric_limits<std::int64_t>::min() - value))
            throw std::overflow_error("Add: the sum overflows a 64-bit integer");
        sum += value;
    }
    return Values::Of(sum);
}

} // namespace

void AddDemoFunctions(Peer::Service & service)
{
    service.AddRaw("Echo", Peer::Signature{{"any..."}, {"any..."}}, [](const TargetFunctionDesc & call) {
        return Values{call.paramTypes, call.paramValues};
    });
    service.AddRaw("Add", Peer::Signature{{"int..."}, {"int"}}, Add);
    service.Add("Fail", [] { throw std::runtime_error("Fail always fails"); });
}

} // namespace Kelstra::Tandrel::Tools
