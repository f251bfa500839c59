// Typed handlers: signatures, conversions of arguments and results, and the misfits they refuse.
#include "Peer/TypedHandler.h"

#include "Peer/ErrorAnswer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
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

const CallContext noContext;

// Calls the handler that Wrap made of function, as the service does.
template <typename Function>
Values Serve(Function function, const TargetFunctionDesc & call, const CallContext & context = noContext)
{
    return TypedHandler<Function>::Wrap(std::move(function))(context, call);
}

struct Misfit
{
    TargetFunctionDesc call;
    std::string message;
};

void ExpectMisfits(const CallHandler & handler, const std::vector<Misfit> & misfits)
{
    for (const Misfit & misfit : misfits)
        EXPECT_THAT([&] { handler(noContext, misfit.call); },
                    testing::ThrowsMessage<ArgumentError>(testing::HasSubstr(misfit.message)))
            << misfit.message;
}

TEST(PeerTypedHandler, DescribesAndServesEveryType)
{
    EXPECT_EQ(Scale::Describe().Describe("Scale"), "Scale(int,double,bool,string)->(string)");
    const Values results = Serve(scale,
                                 CallOf("Scale", {"int", "double", "bool", "string"}, {"3", "0.5", "true", " m"}));
    EXPECT_EQ(results.types, std::vector<std::string>{"string"});
    EXPECT_EQ(results.values, std::vector<std::string>{"-1.500000 m"});
}

TEST(PeerTypedHandler, ResultsOfEachTypeAndNone)
{
    int called = 0;
    const auto nothing = [&called] { ++called; };
    EXPECT_EQ(TypedHandler<decltype(nothing)>::Describe().Describe("Touch"), "Touch()->()");
    const Values none = Serve(nothing, CallOf("Touch", {}, {}));
    EXPECT_TRUE(none.types.empty() && none.values.empty());
    EXPECT_EQ(called, 1);

    const auto half = [](std::int64_t value) { return static_cast<double>(value) / 2; };
    EXPECT_EQ(Serve(half, CallOf("Half", {"int"}, {"-3"})).values, std::vector<std::string>{"-1.5"});
    const auto odd = [](std::int64_t value) { return value % 2 != 0; };
    EXPECT_EQ(Serve(odd, CallOf("Odd", {"int"}, {"7"})).values, std::vector<std::string>{"true"});
    std::int64_t (*negate)(std::int64_t) = [](std::int64_t value) { return -value; };
    const Values negated = Serve(negate, CallOf("Negate", {"int"}, {"5"}));
    EXPECT_EQ(negated.types, std::vector<std::string>{"int"});
    EXPECT_EQ(negated.values, std::vector<std::string>{"-5"});
}

TEST(PeerTypedHandler, MisfitArgumentsThrowArgumentErrorNamingTheArgument)
{
    int called = 0;
    const auto add = [&called](std::int64_t a, std::int64_t b) {
        ++called;
        return a + b;
    };
    ExpectMisfits(
        TypedHandler<decltype(add)>::Wrap(add),
        {
            {CallOf("Add", {"int"}, {"1"}), "Add takes 2 arguments Add(int,int)->(int), got 1"},
            {CallOf("Add", {"int", "int", "int"}, {"1", "2", "3"}), "got 3"},
            {CallOf("Add", {"int", "string"}, {"1", "2"}), "Add: argument 2 is of type 'string', expected int"},
            {CallOf("Add", {"int", "int"}, {"12x", "2"}), "Add: argument 1: '12x' is not an int"},
            {CallOf("Add", {"int", "int"}, {"1", "9223372036854775808"}),
             "argument 2: '9223372036854775808' is out of range"},
        });
    EXPECT_EQ(called, 0) << "the function ran with arguments that do not fit";
}

TEST(PeerTypedHandler, AStringByConstReferenceIsTheCallsOwnTextAndAStringByValueACopy)
{
    const TargetFunctionDesc call = CallOf("Echo", {"string", "string"}, {std::string(70000, 'x'), "tail"});
    const std::string * seen = nullptr;
    const auto echo = [&seen](const std::string & text, std::string tail) {
        seen = &text;
        tail += '!';
        return text.size() + tail.size();
    };
    EXPECT_EQ(Serve(echo, call).values, std::vector<std::string>{"70005"});
    EXPECT_EQ(seen, &call.paramValues[0]) << "a const reference argument was copied";
    ExpectMisfits(
        TypedHandler<decltype(echo)>::Wrap(echo),
        {
            {CallOf("Echo", {"int", "string"}, {"1", "a"}), "Echo: argument 1 is of type 'int', expected string"},
            {CallOf("Echo", {"string", "bool"}, {"a", "true"}), "Echo: argument 2 is of type 'bool', expected string"},
        });
}

TEST(PeerTypedHandler, TakesAnIntByItsName)
{
    int reserved = 0;
    const auto reserve = [&reserved](const std::string & sku, int count) {
        reserved += count;
        return sku + " x" + std::to_string(count);
    };
    using Reserve = TypedHandler<decltype(reserve)>;
    EXPECT_EQ(Reserve::Describe().Describe("Reserve"), "Reserve(string,int)->(string)");
    EXPECT_EQ(Serve(reserve, CallOf("Reserve", {"string", "int"}, {"nut", "-3"})).values,
              std::vector<std::string>{"nut x-3"});
    EXPECT_EQ(Serve(reserve, CallOf("Reserve", {"string", "int"}, {"bolt", "2147483647"})).values,
              std::vector<std::string>{"bolt x2147483647"});
    ExpectMisfits(Reserve::Wrap(reserve),
                  {
                      {CallOf("Reserve", {"string", "int"}, {"nut", "2147483648"}),
                       "Reserve: argument 2: '2147483648' is out of range for a 32-bit integer (-2147483648 to "
                       "2147483647)"},
                      {CallOf("Reserve", {"string", "int"}, {"nut", "-2147483649"}),
                       "Reserve: argument 2: '-2147483649' is out of range for a 32-bit integer"},
                      {CallOf("Reserve", {"string", "double"}, {"nut", "1"}),
                       "Reserve: argument 2 is of type 'double', expected int"},
                  });
    EXPECT_EQ(reserved, 2147483647 - 3);
}

TEST(PeerTypedHandler, UnsignedAndFloatingParametersAndResults)
{
    const auto gain = [](std::uint8_t level, float factor, std::uint64_t id, long double offset) {
        return static_cast<float>(level) * factor + static_cast<float>(id % 2) + static_cast<float>(offset);
    };
    using Gain = TypedHandler<decltype(gain)>;
    EXPECT_EQ(Gain::Describe().Describe("Gain"), "Gain(int,double,int,double)->(double)");
    const Values results = Serve(
        gain, CallOf("Gain", {"int", "double", "int", "double"}, {"255", "0.1", "18446744073709551615", "0"}));
    EXPECT_EQ(results.types, std::vector<std::string>{"double"});
    // A float result is written as the shortest text of the float.
    EXPECT_EQ(results.values, std::vector<std::string>{"26.5"});
    ExpectMisfits(Gain::Wrap(gain),
                  {
                      {CallOf("Gain", {"int", "double", "int", "double"}, {"256", "1", "0", "0"}),
                       "Gain: argument 1: '256' is out of range for an 8-bit unsigned integer (0 to 255)"},
                      {CallOf("Gain", {"int", "double", "int", "double"}, {"-1", "1", "0", "0"}),
                       "Gain: argument 1: '-1' is out of range for an 8-bit unsigned integer (0 to 255)"},
                      {CallOf("Gain", {"int", "double", "int", "double"}, {"1", "1e39", "0", "0"}),
                       "Gain: argument 2: '1e39' is out of range for a float (-3.4028235e+38 to 3.4028235e+38)"},
                      {CallOf("Gain", {"int", "double", "int", "double"}, {"1", "1", "18446744073709551616", "0"}),
                       "Gain: argument 3: '18446744073709551616' is out of range for a 64-bit unsigned integer (0 to "
                       "18446744073709551615)"},
                      {CallOf("Gain", {"int", "double", "int", "double"}, {"1", "1", "-1", "0"}),
                       "Gain: argument 3: '-1' is out of range for a 64-bit unsigned integer"},
                      {CallOf("Gain", {"int", "int", "int", "double"}, {"1", "1", "1", "0"}),
                       "Gain: argument 2 is of type 'int', expected double"},
                  });

    const auto count = [](short a, unsigned b) -> std::uint64_t { return static_cast<std::uint64_t>(a) + b; };
    EXPECT_EQ(TypedHandler<decltype(count)>::Describe().Describe("Count"), "Count(int,int)->(int)");
    EXPECT_EQ(Serve(count, CallOf("Count", {"int", "int"}, {"-1", "0"})).values,
              std::vector<std::string>{"18446744073709551615"});
    const auto small = [](std::int8_t value) { return static_cast<std::int8_t>(-value); };
    EXPECT_EQ(Serve(small, CallOf("Small", {"int"}, {"-127"})).values, std::vector<std::string>{"127"});
    const auto wide = [](long double value) { return value * 10; };
#if defined(_WIN32)
    // The x87 unit computes at the precision the system sets for the process (Windows sets double's),
    // so the last digits of a long double's arithmetic differ there; the range is a long double's.
    const std::vector<std::string> values = Serve(wide, CallOf("Wide", {"double"}, {"1e308"})).values;
    ASSERT_EQ(values.size(), 1U);
    EXPECT_THAT(values[0], testing::StartsWith("1."));
    EXPECT_THAT(values[0], testing::EndsWith("e+309"));
#else
    EXPECT_EQ(Serve(wide, CallOf("Wide", {"double"}, {"1e308"})).values, std::vector<std::string>{"1e+309"});
#endif
}

TEST(PeerTypedHandler, AFirstContextParameterGetsTheCallerAndTheIdAndDoesNotTravel)
{
    const auto who = [](const CallContext & context, std::int64_t n, const std::string & tag) {
        return context.caller + " " + context.id + " " + std::to_string(n) + tag;
    };
    using Who = TypedHandler<decltype(who)>;
    EXPECT_EQ(Who::Describe().Describe("Who"), "Who(int,string)->(string)");
    const CallContext context{"alice", "q3Vf9-xZ0ah"};
    EXPECT_EQ(Serve(who, CallOf("Who", {"int", "string"}, {"5", "!"}), context).values,
              std::vector<std::string>{"alice q3Vf9-xZ0ah 5!"});
    // Counted and numbered without the context.
    ExpectMisfits(Who::Wrap(who),
                  {
                      {CallOf("Who", {"int"}, {"5"}), "Who takes 2 arguments Who(int,string)->(string), got 1"},
                      {CallOf("Who", {"int", "string", "string"}, {"5", "a", "b"}), "got 3"},
                      {CallOf("Who", {"int", "string"}, {"12x", "a"}), "Who: argument 1: '12x' is not an int"},
                      {CallOf("Who", {"int", "int"}, {"1", "2"}), "Who: argument 2 is of type 'int', expected string"},
                  });

    const auto caller = [](const CallContext & context) { return context.caller; };
    EXPECT_EQ(TypedHandler<decltype(caller)>::Describe().Describe("Caller"), "Caller()->(string)");
    EXPECT_EQ(Serve(caller, CallOf("Caller", {}, {}), context).values, std::vector<std::string>{"alice"});
    ExpectMisfits(TypedHandler<decltype(caller)>::Wrap(caller),
                  {{CallOf("Caller", {"string"}, {"x"}), "Caller takes 0 arguments Caller()->(string), got 1"}});

    std::string seen;
    const auto log = [&seen](const CallContext & context) { seen = context.id; };
    EXPECT_EQ(TypedHandler<decltype(log)>::Describe().Describe("Log"), "Log()->()");
    EXPECT_TRUE(Serve(log, CallOf("Log", {}, {}), context).values.empty());
    EXPECT_EQ(seen, "q3Vf9-xZ0ah");
}

TEST(PeerTypedHandler, WhatTheFunctionThrowsPassesThrough)
{
    const auto fail = [](const std::string & why) -> std::int64_t { throw std::runtime_error(why); };
    EXPECT_THAT([&] { Serve(fail, CallOf("Fail", {"string"}, {"disk full"})); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("disk full")));
    const auto refuse = [](const std::string & sku) -> std::int64_t {
        throw ErrorAnswer("out_of_stock", "no " + sku + " left");
    };
    try
    {
        Serve(refuse, CallOf("Reserve", {"string"}, {"nut"}));
        ADD_FAILURE() << "no ErrorAnswer";
    }
    catch (const ErrorAnswer & answer)
    {
        EXPECT_EQ(answer.Code(), "out_of_stock");
        EXPECT_EQ(answer.Reason(), "no nut left");
    }
}

} // namespace
