#pragma once

#include "IPC/Task/TargetFunctionDesc.h"
#include "Peer/ArgumentError.h"
#include "Peer/CallContext.h"
#include "Peer/Signature.h"
#include "Peer/ValueText.h"
#include "Peer/Values.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Kelstra::Tandrel::Peer {

// A raw handler: takes the call as it came and returns the results as they travel.
using RawHandler = std::function<Values(const TargetFunctionDesc & call)>;
using CallHandler = std::function<Values(const CallContext & context, const TargetFunctionDesc & call)>;

// Turns a function over C++ values into a raw handler and its signature. Parameters and the result
// are std::int64_t, double, bool or std::string (by value or const reference); the result may be void
// (no results). The handler checks the count and the type names of the arguments and converts their
// texts through ValueText before the function runs; a misfit throws ArgumentError naming the
// argument. What the function throws passes through unchanged. The handler owns a copy of the
// function and is as safe to call from several threads at once as the function is.
template <typename Function>
class TypedHandler
{
    template <typename Signature>
    struct Traits;
    template <typename Result, typename... Parameters>
    struct Traits<std::function<Result(Parameters...)>>
    {
        using ResultType = Result;
        using ParameterTypes = std::tuple<std::decay_t<Parameters>...>;
    };
    using Deduced = Traits<decltype(std::function(std::declval<Function>()))>;
    using Result = typename Deduced::ResultType;
    using Parameters = typename Deduced::ParameterTypes;
    static constexpr std::size_t count = std::tuple_size_v<Parameters>;

public:
    static Signature Describe()
    {
        Signature signature;
        AppendNames(signature.parameters, std::make_index_sequence<count>());
        if constexpr (!std::is_void_v<Result>)
            signature.results.emplace_back(ValueText<std::decay_t<Result>>::typeName);
        return signature;
    }

    static RawHandler Wrap(Function function)
    {
        return [function = std::move(function)](const TargetFunctionDesc & call) -> Values {
            Parameters arguments = Convert(call, std::make_index_sequence<count>());
            if constexpr (std::is_void_v<Result>)
            {
                std::apply(function, std::move(arguments));
                return Values{};
            }
            else
            {
                // Filled in place: a Values from lists would copy the result's text once more.
                Values results;
                results.types.emplace_back(ValueText<std::decay_t<Result>>::typeName);
                results.values.push_back(
                    ValueText<std::decay_t<Result>>::Format(std::apply(function, std::move(arguments))));
                return results;
            }
        };
    }

private:
    template <std::size_t... Index>
    static void AppendNames(std::vector<std::string> & names, std::index_sequence<Index...>)
    {
        (names.emplace_back(ValueText<std::tuple_element_t<Index, Parameters>>::typeName), ...);
    }

    template <std::size_t... Index>
    static Parameters Convert(const TargetFunctionDesc & call, std::index_sequence<Index...>)
    {
        if (call.paramTypes.size() != count || call.paramValues.size() != count)
            throw ArgumentError(call.name + " takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") +
                                " " + Describe().Describe(call.name) + ", got " +
                                std::to_string(call.paramValues.size()));
        return Parameters{Argument<std::tuple_element_t<Index, Parameters>>(call, Index)...};
    }

    template <typename Value>
    static Value Argument(const TargetFunctionDesc & call, std::size_t index)
    {
        if (call.paramTypes[index] != ValueText<Value>::typeName)
            throw ArgumentError(Naming(call, index) + " is of type '" + call.paramTypes[index] + "', expected " +
                                std::string(ValueText<Value>::typeName));
        try
        {
            return ValueText<Value>::Parse(call.paramValues[index]);
        }
        catch (const std::invalid_argument & error)
        {
            throw ArgumentError(Naming(call, index) + ": " + error.what());
        }
    }

    // Only for a misfit: a call whose arguments fit builds no text.
    static std::string Naming(const TargetFunctionDesc & call, std::size_t index)
    {
        return call.name + ": argument " + std::to_string(index + 1);
    }
};

} // namespace Kelstra::Tandrel::Peer
