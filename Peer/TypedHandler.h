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
#include <vector>

namespace Kelstra::Tandrel::Peer {

// A raw handler: takes the call as it came and returns the results as they travel.
using RawHandler = std::function<Values(const TargetFunctionDesc & call)>;
// A handler that is also told who made the call: what TypedHandler makes.
using CallHandler = std::function<Values(const CallContext & context, const TargetFunctionDesc & call)>;

// Turns a function over C++ values into a call handler and its signature. Parameters and the result
// are of ValueText's types (bool, std::string, every integer type of at most 64 bits but the
// character types, float, double, long double), parameters by value or const reference; the result
// may be void (no results). A first parameter `const CallContext &` receives the caller and the call's
// id; it does not travel, so the signature leaves it out and the arguments are counted and numbered
// without it. Anything else fails to compile with one static_assert that says what is taken.
//
// The handler checks the count and the type names of the arguments and converts their texts through
// ValueText before the function runs; a misfit throws ArgumentError naming the argument ("Reserve:
// argument 2: '300' is out of range for an 8-bit unsigned integer (0 to 255)"). What the function
// throws passes through unchanged (an ErrorAnswer, say). The handler owns a copy of the function and is
// as safe to call from several threads at once as the function is.
template <typename Function>
class TypedHandler
{
    // A type of ValueText's, or a character type, which AssertValueType refuses with a message of its own.
    template <typename Value>
    static constexpr bool isTyped = isValueType<Value> || isCharacterType<Value>;
    // By value or by const reference: a parameter that a converted argument can be handed to.
    template <typename Declared>
    static constexpr bool isParameter = isTyped<std::decay_t<Declared>> &&
        (std::is_same_v<Declared, std::decay_t<Declared>> || std::is_same_v<Declared, const std::decay_t<Declared> &>);

    // What the handler holds for a parameter while the function runs: the converted value, but for a
    // string taken by const reference, which is read where the call holds it (a 64 KiB argument is not
    // copied).
    template <typename Declared>
    using Held =
        std::conditional_t<std::is_same_v<Declared, const std::string &>, const std::string *, std::decay_t<Declared>>;

    template <typename... Declared>
    struct Wire
    {
        static constexpr bool parametersFit = (isParameter<Declared> && ...);
        using Parameters = std::tuple<std::decay_t<Declared>...>;
        using Arguments = std::tuple<Held<Declared>...>;
    };
    // The parameters that travel: those declared, but for the context if it comes first.
    template <typename... Declared>
    struct Split : Wire<Declared...>
    {
        static constexpr bool takesContext = false;
    };
    template <typename... Declared>
    struct Split<const CallContext &, Declared...> : Wire<Declared...>
    {
        static constexpr bool takesContext = true;
    };

    // What std::function deduced from the function, or void when it deduced nothing.
    template <typename Other>
    struct Traits : Split<>
    {
        static constexpr bool deduced = false;
        using ResultType = void;
    };
    template <typename Result, typename... Declared>
    struct Traits<std::function<Result(Declared...)>> : Split<Declared...>
    {
        static constexpr bool deduced = true;
        using ResultType = Result;
    };

    template <typename Callable, typename = void>
    struct Deduce
    {
        using Type = void;
    };
    template <typename Callable>
    struct Deduce<Callable, std::void_t<decltype(std::function(std::declval<Callable>()))>>
    {
        using Type = decltype(std::function(std::declval<Callable>()));
    };

    using Deduced = Traits<typename Deduce<Function>::Type>;
    using Result = typename Deduced::ResultType;
    using ResultValue = std::decay_t<Result>;
    using Parameters = typename Deduced::Parameters;
    using Arguments = typename Deduced::Arguments;
    static constexpr bool takesContext = Deduced::takesContext;
    static constexpr bool resultFits = std::is_void_v<Result> || isTyped<ResultValue>;
    static constexpr bool fits = Deduced::deduced && Deduced::parametersFit && resultFits;
    static constexpr std::size_t count = std::tuple_size_v<Parameters>;

    // One error for a function that does not fit, however many of its members are used: the static_asserts
    // are in a function (clang would add an error for each use of a class whose static_assert failed),
    // and the bodies below are left out for it. A character type is left to AssertValueType, which says
    // what to use instead.
    static void Check()
    {
        static_assert(Deduced::deduced,
                      "a typed handler is a function, a function pointer, or a lambda or class "
                      "with one operator() (no auto parameters, no overloads)");
        static_assert(!Deduced::deduced || Deduced::parametersFit,
                      "a typed handler's parameters are bool, std::string, integer types of at most 64 bits (not "
                      "character types), float, double or long double, each by value or const reference, after an "
                      "optional first parameter const CallContext &");
        static_assert(!Deduced::deduced || resultFits,
                      "a typed handler returns void, bool, std::string, an integer type of at most 64 bits (not a "
                      "character type), float, double or long double");
        if constexpr (fits)
        {
            AssertValueTypes(std::make_index_sequence<count>());
            if constexpr (!std::is_void_v<Result>)
                static_cast<void>(AssertValueType<ResultValue>());
        }
    }

    template <std::size_t... Index>
    static void AssertValueTypes(std::index_sequence<Index...>)
    {
        (static_cast<void>(AssertValueType<std::tuple_element_t<Index, Parameters>>()), ...);
    }

public:
    static Signature Describe()
    {
        Check();
        Signature signature;
        if constexpr (fits)
        {
            AppendNames(signature.parameters, std::make_index_sequence<count>());
            if constexpr (!std::is_void_v<Result>)
                signature.results.emplace_back(ValueText<ResultValue>::typeName);
        }
        return signature;
    }

    static CallHandler Wrap(Function function)
    {
        Check();
        if constexpr (fits)
            return [function = std::move(function)](const CallContext & context,
                                                    const TargetFunctionDesc & call) -> Values {
                return Run(function, context, call, std::make_index_sequence<count>());
            };
        else
            return {};
    }

private:
    template <std::size_t... Index>
    static void AppendNames(std::vector<std::string> & names, std::index_sequence<Index...>)
    {
        (names.emplace_back(ValueText<std::tuple_element_t<Index, Parameters>>::typeName), ...);
    }

    template <std::size_t... Index>
    static Values Run(const Function & function, const CallContext & context, const TargetFunctionDesc & call,
                      std::index_sequence<Index...>)
    {
        Arguments arguments = Convert(call, std::index_sequence<Index...>());
        if constexpr (std::is_void_v<Result>)
        {
            Invoke(function, context, Pass(std::get<Index>(arguments))...);
            return Values{};
        }
        else
        {
            // Filled in place: a Values from lists would copy the result's text once more.
            Values results;
            results.types.emplace_back(ValueText<ResultValue>::typeName);
            results.values.push_back(
                ValueText<ResultValue>::Format(Invoke(function, context, Pass(std::get<Index>(arguments))...)));
            return results;
        }
    }

    // A held argument as the function takes it.
    static const std::string & Pass(const std::string * text) noexcept { return *text; }
    template <typename Value>
    static Value && Pass(Value & value) noexcept
    {
        return std::move(value);
    }

    template <typename... Arguments>
    static decltype(auto) Invoke(const Function & function, const CallContext & context, Arguments &&... arguments)
    {
        if constexpr (takesContext)
            return std::invoke(function, context, std::forward<Arguments>(arguments)...);
        else
        {
            static_cast<void>(context);
            return std::invoke(function, std::forward<Arguments>(arguments)...);
        }
    }

    template <std::size_t... Index>
    static Arguments Convert(const TargetFunctionDesc & call, std::index_sequence<Index...>)
    {
        if (call.paramTypes.size() != count || call.paramValues.size() != count)
            throw ArgumentError(call.name + " takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") +
                                " " + Describe().Describe(call.name) + ", got " +
                                std::to_string(call.paramValues.size()));
        // Braces: the arguments are converted in order, so a misfit names the first one.
        return Arguments{Argument<std::tuple_element_t<Index, Arguments>>(call, Index)...};
    }

    template <typename Value>
    static Value Argument(const TargetFunctionDesc & call, std::size_t index)
    {
        if constexpr (std::is_same_v<Value, const std::string *>)
        {
            CheckType<std::string>(call, index);
            return &call.paramValues[index];
        }
        else
            return Converted<Value>(call, index);
    }

    template <typename Value>
    static void CheckType(const TargetFunctionDesc & call, std::size_t index)
    {
        if (call.paramTypes[index] != ValueText<Value>::typeName)
            throw ArgumentError(Naming(call, index) + " is of type '" + call.paramTypes[index] + "', expected " +
                                std::string(ValueText<Value>::typeName));
    }

    template <typename Value>
    static Value Converted(const TargetFunctionDesc & call, std::size_t index)
    {
        CheckType<Value>(call, index);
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
