// The conversions between parameter texts and C++ values, both ways, and the values of a call.
#include "Peer/ValueText.h"
#include "Peer/Values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Kelstra::Tandrel::Peer;

namespace {

// One row of a round-trip table. The text must parse to value and value must format back to the
// same text, so only texts spelled as Format writes them belong here.
template <typename Value>
struct Case
{
    std::string text;
    Value value;
};

// A text that Parse must reject, with a fragment that the error message must contain. Rows after
// the first often give a shorter fragment, as the full wording is checked once.
struct Refusal
{
    std::string text;
    std::string message;
};

// Expects std::invalid_argument for each text. A wrong row is recorded and the loop goes on, so
// one run shows them all; an exception of another type is not caught here and ends the test.
template <typename Value>
void ExpectRefused(const std::vector<Refusal> & refusals)
{
    for (const Refusal & refusal : refusals)
    {
        try
        {
            ValueText<Value>::Parse(refusal.text);
            // Reached only if Parse returned, since a throw skips this line.
            ADD_FAILURE() << "took '" << refusal.text << "' as " << ValueText<Value>::typeName;
        }
        catch (const std::invalid_argument & error)
        {
            EXPECT_THAT(error.what(), testing::HasSubstr(refusal.message)) << "for '" << refusal.text << "'";
        }
    }
}

TEST(PeerValueText, TypeNamesAreTheOnesThatTravel)
{
    EXPECT_EQ(ValueText<std::int64_t>::typeName, "int");
    EXPECT_EQ(ValueText<double>::typeName, "double");
    EXPECT_EQ(ValueText<bool>::typeName, "bool");
    EXPECT_EQ(ValueText<std::string>::typeName, "string");
}

TEST(PeerValueText, IntegersRoundTripToTheirBoundsAndNothingElseIsTaken)
{
    // The bounds are part of the contract: max and min must be read and written in full, while one
    // step beyond either is refused below.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::vector<Case<std::int64_t>> cases = {
        {"0", 0}, {"42", 42}, {"-7", -7}, {"9223372036854775807", max}, {"-9223372036854775808", min},
    };
    for (const auto & [text, value] : cases)
    {
        EXPECT_EQ(ValueText<std::int64_t>::Parse(text), value) << text;
        EXPECT_EQ(ValueText<std::int64_t>::Format(value), text) << text;
    }
    // Two kinds of refusal are told apart. The whole text must be an integer, so a space, a plus
    // sign or a trailing letter is "not an int"; 9223372036854775808 is well formed but equals max
    // + 1, so it is "out of range". For a hundred sevens the message must state the length.
    ExpectRefused<std::int64_t>({
        {"12x", "'12x' is not an int"},
        {"", "'' is not an int"},
        {"+1", "is not an int"},
        {" 1", "is not an int"},
        {"1 ", "is not an int"},
        {"1.0", "is not an int"},
        {"-", "is not an int"},
        {"0x10", "is not an int"},
        {"9223372036854775808", "'9223372036854775808' is out of range for int (64 bits)"},
        {"-9223372036854775809", "is out of range for int"},
        {std::string(100, '7'), "(100 bytes)"},
    });
}

TEST(PeerValueText, DoublesRoundTripExactlyAndRefuseWhatIsNotOne)
{
    const double largest = std::numeric_limits<double>::max();
    // The smallest positive subnormal, about 4.94e-324; "5e-324" is the shortest text that reads
    // back as it.
    const double smallest = std::numeric_limits<double>::denorm_min();
    const std::vector<Case<double>> cases = {
        {"0", 0.0},
        {"1.5", 1.5},
        {"-2", -2.0},
        {"0.1", 0.1},
        {"1.7976931348623157e+308", largest},
        {"5e-324", smallest},
        {"inf", std::numeric_limits<double>::infinity()},
        {"-inf", -std::numeric_limits<double>::infinity()},
    };
    for (const auto & [text, value] : cases)
    {
        // Compared with EXPECT_EQ and not with a tolerance, because the round trip has to give
        // back the very same double.
        EXPECT_EQ(ValueText<double>::Parse(text), value) << text;
        EXPECT_EQ(ValueText<double>::Format(value), text) << text;
    }
    // NaN is unequal to itself, so it cannot be a row of the table above and is tested with isnan.
    EXPECT_TRUE(std::isnan(ValueText<double>::Parse("nan")));
    EXPECT_EQ(ValueText<double>::Format(std::nan("")), "nan");
    // Read in another notation, a value comes back in the shortest one.
    EXPECT_EQ(ValueText<double>::Parse("1e3"), 1000.0);
    // An upper-case exponent is read too: -0.25 times 10 is -2.5.
    EXPECT_EQ(ValueText<double>::Parse("-0.25E1"), -2.5);
    // Infinity and NaN are taken only as "inf", "-inf" and "nan"; other spellings are refused.
    // 1e309 lies above the largest double, about 1.8e308, and must be reported instead of turning
    // into infinity.
    ExpectRefused<double>({
        {"1.5x", "'1.5x' is not a double"},
        {"", "is not a double"},
        {"+1", "is not a double"},
        {" 1", "is not a double"},
        {"0x1p3", "is not a double"},
        {"infinity", "is not a double"},
        {"NaN", "is not a double"},
        {"1e", "is not a double"},
        {"1e309", "'1e309' is out of range for double"},
        {"-1e309", "is out of range for double"},
    });
}

TEST(PeerValueText, BoolsAreTrueOrFalseExactly)
{
    EXPECT_TRUE(ValueText<bool>::Parse("true"));
    EXPECT_FALSE(ValueText<bool>::Parse("false"));
    EXPECT_EQ(ValueText<bool>::Format(true), "true");
    EXPECT_EQ(ValueText<bool>::Format(false), "false");
    // No numbers, other letter cases or surrounding spaces are taken as a bool.
    ExpectRefused<bool>({
        {"1", "'1' is not a bool (true or false)"},
        {"True", "is not a bool"},
        {"", "is not a bool"},
        {"true ", "is not a bool"},
    });
}

TEST(PeerValueText, StringsAreAnyBytes)
{
    // The length is given because the second byte is NUL, where a plain C string would end. The
    // last byte, 0xff, cannot occur in UTF-8, so a conversion that checked the encoding would fail
    // here.
    const std::string bytes("a\0b\n\"\xff", 6);
    for (const std::string & text : {std::string(), std::string("two words"), bytes})
    {
        EXPECT_EQ(ValueText<std::string>::Parse(text), text);
        EXPECT_EQ(ValueText<std::string>::Format(text), text);
    }
}

TEST(PeerValues, OfConvertsEachCppTypeToItsTypeName)
{
    // A short and an unsigned 32-bit value both have to become "int". 4000000000 is above the
    // signed 32-bit maximum and would turn negative if it passed through such a type.
    const short small = -3;
    const std::string text = "x";
    // 0.5f is exact in binary, so widening it to double still prints "0.5"; 0.1f would print as
    // 0.10000000149011612. The literal "c" must become a string although a pointer also converts
    // to bool.
    const Values values = Values::Of(2, small, std::uint32_t{4000000000}, 0.5f, 1.25, true, "c", text,
                                     std::string_view("v"));
    EXPECT_EQ(
        values.types,
        (std::vector<std::string>{"int", "int", "int", "double", "double", "bool", "string", "string", "string"}));
    EXPECT_EQ(values.values, (std::vector<std::string>{"2", "-3", "4000000000", "0.5", "1.25", "true", "c", "x", "v"}));
    EXPECT_EQ(values.Get<std::int64_t>(2), 4000000000);
    EXPECT_EQ(values.Get<double>(4), 1.25);
    EXPECT_TRUE(values.Get<bool>(5));
    EXPECT_EQ(values.Get<std::string>(8), "v");
}

TEST(PeerValues, GetNamesWhatIsMissingOrOfAnotherType)
{
    // Filled directly with type names and texts, not through Of, so that the third value can carry
    // a text that does not fit its type.
    const Values values{{"int", "string", "int"}, {"1", "x", "12x"}};
    // Get counts from 0 but its messages count from 1, so index 3 is reported as value 4.
    EXPECT_THAT([&] { values.Get<std::int64_t>(3); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("no value 4: there are 3")));
    EXPECT_THAT(
        [&] { values.Get<std::int64_t>(1); },
        testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("value 2 is of type 'string', expected int")));
    // The type name matches here, so the refusal comes from parsing the text, which happens in Get
    // and not when the Values are built.
    EXPECT_THAT([&] { values.Get<std::int64_t>(2); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("'12x' is not an int")));
}

} // namespace
