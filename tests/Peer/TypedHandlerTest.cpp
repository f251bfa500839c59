// Typed handlers: signatures, conversions of arguments and results, and the misfits they refuse.
#include "Peer/TypedHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Kelstra::Tandrel;
using namespace Kelstra::Tandrel::Peer;

namespace {

// Builds a call from texts, as a handler receives it. Types and values are parallel lists, and
// nothing is checked here, so that tests can also make calls that do not fit.
TargetFunctionDesc CallOf(const std::string & name, std::vector<std::string> types, std::vector<std::string> values)
{
    TargetFunctionDesc call;
    call.name = name;
    call.paramTypes = std::move(types);
    call.paramValues = std::move(values);
    return call;
}

// Takes one parameter of each type that a typed handler knows. For 3, 0.5, true and " m" the
// product is 1.5, negated to -1.5, and std::to_string writes six decimals: "-1.500000 m".
const auto scale = [](std::int64_t count, double factor, bool negate, const std::string & unit) {
    const double value = static_cast<double>(count) * factor;
    return std::to_string(negate ? -value : value) + unit;
};
using Scale = TypedHandler<decltype(scale)>;

TEST(PeerTypedHandler, DescribesAndServesEveryType)
{
    EXPECT_EQ(Scale::Describe().Describe("Scale"), "Scale(int,double,bool,string)->(string)");
    const Values results = Scale::Wrap(scale)(
        CallOf("Scale", {"int", "double", "bool", "string"}, {"3", "0.5", "true", " m"}));
    EXPECT_EQ(results.types, std::vector<std::string>{"string"});
    EXPECT_EQ(results.values, std::vector<std::string>{"-1.500000 m"});
}

TEST(PeerTypedHandler, ResultsOfEachTypeAndNone)
{
    int called = 0;
    const auto nothing = [&called] { ++called; };
    EXPECT_EQ(TypedHandler<decltype(nothing)>::Describe().Describe("Touch"), "Touch()->()");
    const Values none = TypedHandler<decltype(nothing)>::Wrap(nothing)(CallOf("Touch", {}, {}));
    EXPECT_TRUE(none.types.empty() && none.values.empty());
    EXPECT_EQ(called, 1);

    // Here the handler turns the double into text itself and writes "-1.5", without the padding
    // zeros of std::to_string.
    const auto half = [](std::int64_t value) { return static_cast<double>(value) / 2; };
    EXPECT_EQ(TypedHandler<decltype(half)>::Wrap(half)(CallOf("Half", {"int"}, {"-3"})).values,
              std::vector<std::string>{"-1.5"});
    const auto odd = [](std::int64_t value) { return value % 2 != 0; };
    EXPECT_EQ(TypedHandler<decltype(odd)>::Wrap(odd)(CallOf("Odd", {"int"}, {"7"})).values,
              std::vector<std::string>{"true"});
    // A lambda without captures converts to a function pointer, so this covers handlers given as
    // plain functions too.
    std::int64_t (*negate)(std::int64_t) = [](std::int64_t value) { return -value; };
    const Values negated = TypedHandler<decltype(negate)>::Wrap(negate)(CallOf("Negate", {"int"}, {"5"}));
    EXPECT_EQ(negated.types, std::vector<std::string>{"int"});
    EXPECT_EQ(negated.values, std::vector<std::string>{"-5"});
}

TEST(PeerTypedHandler, MisfitArgumentsThrowArgumentErrorNamingTheArgument)
{
    int called = 0;
    // The counter is captured by reference, so the wrapped handler still counts in this test's
    // variable.
    const auto add = [&called](std::int64_t a, std::int64_t b) {
        ++called;
        return a + b;
    };
    const RawHandler handler = TypedHandler<decltype(add)>::Wrap(add);
    // The rows cover a wrong count, a wrong type and two bad texts. '12x' must be refused although
    // it starts with a number, and 9223372036854775808 is 2^63, one more than the largest
    // std::int64_t.
    const struct
    {
        TargetFunctionDesc call;
        std::string message;
    } misfits[] = {
        {CallOf("Add", {"int"}, {"1"}), "Add takes 2 arguments Add(int,int)->(int), got 1"},
        {CallOf("Add", {"int", "int", "int"}, {"1", "2", "3"}), "got 3"},
        {CallOf("Add", {"int", "string"}, {"1", "2"}), "Add: argument 2 is of type 'string', expected int"},
        {CallOf("Add", {"int", "int"}, {"12x", "2"}), "Add: argument 1: '12x' is not an int"},
        {CallOf("Add", {"int", "int"}, {"1", "9223372036854775808"}),
         "argument 2: '9223372036854775808' is out of range"},
    };
    for (const auto & misfit : misfits)
        EXPECT_THAT([&] { handler(misfit.call); },
                    testing::ThrowsMessage<ArgumentError>(testing::HasSubstr(misfit.message)));
    // Still zero after all the rows: the arguments are converted and checked completely before the
    // function is entered, so a bad second argument leaves no side effects.
    EXPECT_EQ(called, 0) << "the function ran with arguments that do not fit";
}

TEST(PeerTypedHandler, WhatTheFunctionThrowsPassesThrough)
{
    // The explicit return type keeps the lambda from being deduced as void.
    const auto fail = [](const std::string & why) -> std::int64_t { throw std::runtime_error(why); };
    const RawHandler handler = TypedHandler<decltype(fail)>::Wrap(fail);
    // The exception must arrive with its type and its whole message unchanged. Wrapped as an
    // ArgumentError, a failure of the function would look like a mistake of the caller.
    EXPECT_THAT([&] { handler(CallOf("Fail", {"string"}, {"disk full"})); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("disk full")));
}

} // namespace
