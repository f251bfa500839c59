// The conversions between parameter texts and C++ values, both ways, and the values of a call.
#include "Peer/ValueText.h"
#include "Peer/Values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Kelstra::Tandrel::Peer;

namespace {

// Tests the conversions between parameter texts and typed C++ values, and the list of values that
// a call carries. Tables of text and value pairs drive Parse and Format in both directions, while
// texts that must be refused go through ExpectRefused, which looks for std::invalid_argument and a
// piece of its message. ExpectTheEdges and ExpectFloating run a shared set of rows for each type
// and add that type's own bounds or rows. The last tests use Values, which keeps type names and
// texts in two parallel vectors and turns a text back into the type that Get is asked for.
template <typename Value>
struct Case
{
    // Where a row is checked both ways, this must be exactly the text that Format writes, not just
    // one that Parse takes.
    std::string text;
    Value value;
};

// Needs no type parameter, since a refused text has no value: the same rows can be tried on
// several types.
struct Refusal
{
    std::string text;
    // A piece of the expected message, so a row may give the quoted text with its reason or the
    // reason alone.
    std::string message;
};

// The type cannot be deduced from the rows, so a caller names it, as in
// ExpectRefused<bool>({...}). An exception other than std::invalid_argument is not caught here and
// fails the test at that row.
template <typename Value>
void ExpectRefused(const std::vector<Refusal> & refusals)
{
    for (const Refusal & refusal : refusals)
    {
        try
        {
            ValueText<Value>::Parse(refusal.text);
            // Reached only if Parse returned. The failure is not fatal, so the remaining rows are
            // still tried and reported.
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
    // Values::Of records these same names beside its texts, and Get compares them, so renaming one
    // changes what a receiver accepts.
    EXPECT_EQ(ValueText<std::int64_t>::typeName, "int");
    EXPECT_EQ(ValueText<double>::typeName, "double");
    EXPECT_EQ(ValueText<bool>::typeName, "bool");
    EXPECT_EQ(ValueText<std::string>::typeName, "string");
    // Every integer type travels as "int", every floating type as "double".
    EXPECT_EQ(ValueText<std::uint8_t>::typeName, "int");
    EXPECT_EQ(ValueText<int>::typeName, "int");
    // The name tells neither width nor sign, so the type that receives a text has to check the
    // range itself.
    EXPECT_EQ(ValueText<unsigned long long>::typeName, "int");
    EXPECT_EQ(ValueText<float>::typeName, "double");
    EXPECT_EQ(ValueText<long double>::typeName, "double");
}

TEST(PeerValueText, IntegersRoundTripToTheirBoundsAndNothingElseIsTaken)
{
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Taken from numeric_limits because the bound cannot be written as a plain literal:
    // 9223372036854775808 does not fit std::int64_t before the minus is applied.
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::vector<Case<std::int64_t>> cases = {
        {"0", 0}, {"42", 42}, {"-7", -7}, {"9223372036854775807", max}, {"-9223372036854775808", min},
    };
    for (const auto & [text, value] : cases)
    {
        EXPECT_EQ(ValueText<std::int64_t>::Parse(text), value) << text;
        // The same row is used backwards, so only texts in the form that Format writes belong in
        // this table; "007" would parse but come back as "7".
        EXPECT_EQ(ValueText<std::int64_t>::Format(value), text) << text;
    }
    // The form of a text is judged before its size: twenty nines followed by an x are "not an
    // int", although the digits alone are already too many. For the text of 100 digits the message
    // states its length.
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
        {"99999999999999999999x", "is not an int"},
        {std::string(100, '7'), "(100 bytes)"},
    });
}

// The decimal text one above a non-negative one: "255" -> "256", "9" -> "10".
std::string OneMore(std::string digits)
{
    // Adds one as on paper, from the last digit: each 9 becomes 0 and carries on, and the first
    // other digit takes the carry and ends the loop. "1299" goes through "1290" and "1200" to
    // "1300". Working on text allows a number one above the largest that a type can hold.
    for (auto at = digits.rbegin(); at != digits.rend(); ++at)
    {
        if (*at != '9')
        {
            ++*at;
            return digits;
        }
        *at = '0';
    }
    // Only nines, or no digits at all, get here: "99" has become "00" by now and returns as "100".
    return "1" + digits;
}

// Every integer type takes its bounds and "-0", and refuses one beyond each bound naming its range.
template <typename Integer>
void ExpectTheEdges(const std::string & range)
{
    // Adds the range to each failure below, since the same lines run for many types and the line
    // number alone would not tell which one failed.
    SCOPED_TRACE(range);
    const Integer min = std::numeric_limits<Integer>::min();
    const Integer max = std::numeric_limits<Integer>::max();
    // std::to_string promotes the narrow types to int, so the minimum of signed char gives "-128"
    // and not a character.
    const std::string minText = std::to_string(min);
    const std::string maxText = std::to_string(max);
    // For an unsigned type minText is "0" as well, so the first and third rows are then the same.
    const std::vector<Case<Integer>> cases = {{minText, min}, {maxText, max}, {"0", 0}, {"7", 7}};
    for (const auto & [text, value] : cases)
    {
        EXPECT_EQ(ValueText<Integer>::Parse(text), value) << text;
        EXPECT_EQ(ValueText<Integer>::Format(value), text) << text;
    }
    // A minus before zero is taken even by unsigned types, because the value is within range. It
    // stays out of the table above since zero is written as "0".
    EXPECT_EQ(ValueText<Integer>::Parse("-0"), Integer{0});
    EXPECT_EQ(ValueText<Integer>::Parse("007"), Integer{7});
    // For a signed type the minus is cut off, the digits are raised by one and the minus is put
    // back: "-128" gives "128", then "129", then "-129". An unsigned type has 0 as its minimum, so
    // "-1" is the nearest text below it.
    const std::string belowMin = std::is_signed_v<Integer> ? "-" + OneMore(minText.substr(1)) : "-1";
    // Thirty digits are more than any 64-bit integer has (at most 20), so a parser that collects
    // digits in its widest integer overflows here too. That must be reported as out of range and
    // must not wrap round to a small value.
    const std::string huge(30, '9');
    // Two kinds of refusal are kept apart: a well-formed number beyond the bounds names the range
    // of the type, and a malformed text is "not an int" whatever the width.
    ExpectRefused<Integer>({
        {OneMore(maxText), "'" + OneMore(maxText) + "' is out of range for " + range},
        {belowMin, "'" + belowMin + "' is out of range for " + range},
        {huge, "'" + huge + "' is out of range for " + range},
        {"-" + huge, "is out of range for " + range},
        {std::string(100, '7'), "(100 bytes) is out of range for " + range},
        {"12x", "'12x' is not an int"},
        {"-x", "'-x' is not an int"},
        {"-", "'-' is not an int"},
        {"--1", "is not an int"},
        {"+1", "is not an int"},
        {" 1", "is not an int"},
        {"1.0", "is not an int"},
        {"", "'' is not an int"},
    });
}

TEST(PeerValueText, EveryIntegerTypeTakesItsRangeAndRefusesWhatIsBeyond)
{
    // std::int64_t (long on a 64-bit Linux, long long on Windows, where long has 32 bits) keeps the
    // message it always had; the others name their range.
    static_assert(sizeof(int) == 4);
    ExpectTheEdges<std::int64_t>("int (64 bits)");
    // The character types are read as numbers too: "7" must give 7 and not the code of the
    // character '7', which is 55.
    ExpectTheEdges<signed char>("an 8-bit integer (-128 to 127)");
    ExpectTheEdges<std::int8_t>("an 8-bit integer (-128 to 127)");
    ExpectTheEdges<unsigned char>("an 8-bit unsigned integer (0 to 255)");
    ExpectTheEdges<std::uint8_t>("an 8-bit unsigned integer (0 to 255)");
    ExpectTheEdges<short>("a 16-bit integer (-32768 to 32767)");
    ExpectTheEdges<std::int16_t>("a 16-bit integer (-32768 to 32767)");
    ExpectTheEdges<unsigned short>("a 16-bit unsigned integer (0 to 65535)");
    ExpectTheEdges<std::uint16_t>("a 16-bit unsigned integer (0 to 65535)");
    ExpectTheEdges<int>("a 32-bit integer (-2147483648 to 2147483647)");
    ExpectTheEdges<std::int32_t>("a 32-bit integer (-2147483648 to 2147483647)");
    ExpectTheEdges<unsigned>("a 32-bit unsigned integer (0 to 4294967295)");
    ExpectTheEdges<std::uint32_t>("a 32-bit unsigned integer (0 to 4294967295)");
#if defined(_WIN32)
    // Stops the build where long has another width, since the expected ranges below would then be
    // wrong.
    static_assert(sizeof(long) == 4);
    ExpectTheEdges<long>("a 32-bit integer (-2147483648 to 2147483647)");
    ExpectTheEdges<unsigned long>("a 32-bit unsigned integer (0 to 4294967295)");
    // Here long long is the type behind std::int64_t, so it gives the short message and not the
    // one with both bounds.
    ExpectTheEdges<long long>("int (64 bits)");
#else
    static_assert(sizeof(long) == 8);
    ExpectTheEdges<long>("int (64 bits)");
    ExpectTheEdges<unsigned long>("a 64-bit unsigned integer (0 to 18446744073709551615)");
    // Here std::int64_t is long, and long long is a separate type of the same width. The range is
    // therefore equal but the message is the general one.
    ExpectTheEdges<long long>("a 64-bit integer (-9223372036854775808 to 9223372036854775807)");
#endif
    ExpectTheEdges<std::uint64_t>("a 64-bit unsigned integer (0 to 18446744073709551615)");
    ExpectTheEdges<unsigned long long>("a 64-bit unsigned integer (0 to 18446744073709551615)");
}

TEST(PeerValueText, ParseWithinTakesAnyWidthUpTo64Bits)
{
    // The second argument is a width in bits. Three signed bits hold -4 to 3, so "-4" is the
    // lowest text taken and "4" below is the first one refused; one unsigned bit holds 0 and 1.
    EXPECT_EQ(ValueText<std::int64_t>::ParseWithin("-4", 3), -4);
    EXPECT_EQ(ValueText<std::uint64_t>::ParseWithin("1", 1), 1U);
    EXPECT_THAT([] { ValueText<std::int64_t>::ParseWithin("4", 3); },
                testing::ThrowsMessage<std::invalid_argument>(
                    testing::StrEq("'4' is out of range for a 3-bit integer (-4 to 3)")));
    EXPECT_THAT([] { ValueText<std::uint64_t>::ParseWithin("2", 1); },
                testing::ThrowsMessage<std::invalid_argument>(
                    testing::StrEq("'2' is out of range for a 1-bit unsigned integer (0 to 1)")));
    // The text "1" is well formed, so the width alone is at fault: 0 and 65 lie just outside the
    // allowed 1 to 64. That is a mistake of the caller, hence std::logic_error.
    EXPECT_THROW(ValueText<std::int64_t>::ParseWithin("1", 0), std::logic_error);
    EXPECT_THROW(ValueText<std::uint64_t>::ParseWithin("1", 65), std::logic_error);
}

// A floating type takes its bounds, the infinities, nan, both zeros and a text too small for it (as
// a zero of its sign), writes the shortest text that reads back the same, and refuses the rest.
template <typename Floating>
struct FloatingCases
{
    // Rows checked both ways, so each text must be the shortest one for its value.
    std::vector<Case<Floating>> cases;
    // Read to these values, written otherwise.
    std::vector<Case<Floating>> readOnly;
    // Rows that depend on the type's range; malformed texts are the same for all and stand in
    // ExpectFloating.
    std::vector<Refusal> refusals;
};

template <typename Floating>
void ExpectFloating(const FloatingCases<Floating> & table)
{
    using Text = ValueText<Floating>;
    constexpr Floating infinity = std::numeric_limits<Floating>::infinity();
    // Holds for every floating type, because these values are exact in each of them. Whole numbers
    // are written without a point: "-2", not "-2.0".
    std::vector<Case<Floating>> cases = {
        {"0", 0}, {"1.5", 1.5}, {"-2", -2}, {"inf", infinity}, {"-inf", -infinity}, {"-0", -Floating(0)},
    };
    cases.insert(cases.end(), table.cases.begin(), table.cases.end());
    for (const auto & [text, value] : cases)
    {
        // Compares exactly, with no tolerance: a result that is one step off fails.
        EXPECT_EQ(Text::Parse(text), value) << text;
        // -0.0 == 0.0 is true, so the line above cannot tell the zeros apart. Comparing the sign
        // bit catches a "-0" that lost its sign.
        EXPECT_EQ(std::signbit(Text::Parse(text)), std::signbit(value)) << text;
        EXPECT_EQ(Text::Format(value), text) << text;
    }
    // Other spellings that are taken: a capital E, a plus in the exponent, and a point with digits
    // on one side only. "-0.25E1" is -0.25 times 10, so -2.5. Format is not checked on these rows.
    std::vector<Case<Floating>> readOnly = {{"1e3", 1000}, {"-0.25E1", -2.5}, {".5", 0.5}, {"5.", 5}, {"1e+2", 100}};
    readOnly.insert(readOnly.end(), table.readOnly.begin(), table.readOnly.end());
    for (const auto & [text, value] : readOnly)
    {
        EXPECT_EQ(Text::Parse(text), value) << text;
        EXPECT_EQ(std::signbit(Text::Parse(text)), std::signbit(value)) << text;
    }
    // A nan is unequal even to itself, so it cannot stand in the tables, which compare with
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(Text::Parse("nan")));
    EXPECT_TRUE(std::isnan(Text::Parse("-nan")));
    EXPECT_EQ(Text::Format(std::numeric_limits<Floating>::quiet_NaN()), "nan");
    // The message says "double" for float and long double as well, since that is the type name
    // they share. Of the words, only the exact lower-case "inf" and "nan" are taken, with or
    // without a minus; hexadecimal digits and a leading plus are not.
    std::vector<Refusal> refusals = {
        {"1.5x", "'1.5x' is not a double"}, {"", "is not a double"},      {"+1", "is not a double"},
        {" 1", "is not a double"},          {"0x1p3", "is not a double"}, {"infinity", "is not a double"},
        {"NaN", "is not a double"},         {"1e", "is not a double"},    {"1e5x", "is not a double"},
        {"1-", "is not a double"},
    };
    refusals.insert(refusals.end(), table.refusals.begin(), table.refusals.end());
    ExpectRefused<Floating>(refusals);
}

TEST(PeerValueText, DoublesRoundTripExactlyAndRefuseWhatIsNotOne)
{
    const std::string range = " is out of range for a double (-1.7976931348623157e+308 to 1.7976931348623157e+308)";
    // The three inner lists are the round trips, the texts that are only read, and the refusals.
    // The size of a number comes from its digits and exponent together: 1e-310 alone is still a
    // denormal double, but the zeros in front take it to 0, and 1000000000000e300 is 1e312, too
    // large although 300 is a usual exponent. An exponent of twenty digits must likewise end as
    // zero or as out of range.
    ExpectFloating<double>({
        {
            {"0.1", 0.1},
            {"1.7976931348623157e+308", std::numeric_limits<double>::max()},
            {"-1.7976931348623157e+308", std::numeric_limits<double>::lowest()},
            {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
            {"5e-324", std::numeric_limits<double>::denorm_min()},
        },
        {{"1e-400", 0}, {"-1e-400", -0.0}, {"0.000000000000000000000001e-310", 0}, {"1e-99999999999999999999", 0}},
        {
            {"1e309", "'1e309'" + range},
            {"-1e309", "'-1e309'" + range},
            {"1.7976931348623159e308", range},
            {"1000000000000e300", range},
            {"1e99999999999999999999", range},
        },
    });
}

TEST(PeerValueText, FloatsAreReadRoundedToTheNearestFloatAndWrittenShortest)
{
    const std::string range = " is out of range for a float (-3.4028235e+38 to 3.4028235e+38)";
    // The edge lies halfway between the largest float and the next step: 3.40282356e38 still
    // rounds down to the maximum, while 3.4028236e38 is refused. 16777217 is 2^24 + 1, midway
    // between two floats, and goes to the even one, 16777216.
    ExpectFloating<float>({
        {
            {"0.1", 0.1F},
            {"3.4028235e+38", std::numeric_limits<float>::max()},
            {"-3.4028235e+38", std::numeric_limits<float>::lowest()},
            {"1.1754944e-38", std::numeric_limits<float>::min()},
            {"1e-45", std::numeric_limits<float>::denorm_min()},
            {"16777216", 16777216.0F},
        },
        {
            // The nearest float, also where a double between would round it the other way: this text is
            // just above the middle of 1 and the next float, and the nearest double is that middle.
            {"1.0000000596046447753906251", std::nextafter(1.0F, 2.0F)},
            {"16777217", 16777216.0F},
            {"3.40282356e38", std::numeric_limits<float>::max()},
            {"1e-50", 0},
            {"-1e-50", -0.0F},
            {"0.1000000000000000055511151231257827", 0.1F},
        },
        {
            {"3.4028236e38", range},
            {"1e39", "'1e39'" + range},
            {"-1e39", "'-1e39'" + range},
            {"1e309", "'1e309'" + range},
            {"1.7976931348623157e+308", range},
        },
    });
    // A float is written as the shortest text of the float, not of the double it widens to.
    EXPECT_EQ(ValueText<float>::Format(0.1F), "0.1");
    // The argument is widened to double before Format sees it, so the text shows the rounding
    // error that 0.1F carries.
    EXPECT_EQ(ValueText<double>::Format(0.1F), "0.10000000149011612");
}

TEST(PeerValueText, LongDoublesTakeTheirOwnRange)
{
#if defined(_WIN32)
    // MinGW's long double reads within double's range, and a refusal names that range.
    const std::string readable = ValueText<long double>::Format(std::numeric_limits<double>::max());
    // The expected bounds are built with Format itself, so the row follows however many digits a
    // long double is written with here.
    ExpectRefused<long double>(
        {{"1e+309", "'1e+309' is out of range for a long double (-" + readable + " to " + readable + ")"}});
    // Returns from the test, so nothing below runs here, yet it is still compiled, the
    // static_assert included.
    GTEST_SKIP() << "MinGW's long double computes and reads at double's precision and range";
#endif
    // Fails the build where long double has another format, as its shortest texts and its maximum
    // would differ from those below.
    static_assert(std::numeric_limits<long double>::digits == 64, "the texts below are those of x86's 80 bits");
    const std::string max = "1.189731495357231765e+4932";
    const std::string range = " is out of range for a long double (-" + max + " to " + max + ")";
    // 0.1L is written "0.1", but the double 0.1 widened to long double is another value and needs
    // twenty decimals to read back the same. 1e+309, too large for a double, is an ordinary value
    // here, and 1e4933 is the first power of ten above the maximum.
    ExpectFloating<long double>({
        {
            {"0.1", 0.1L},
            {"1e+309", 1e309L},
            {max, std::numeric_limits<long double>::max()},
            {"-" + max, std::numeric_limits<long double>::lowest()},
            {"0.10000000000000000555", static_cast<long double>(0.1)},
        },
        {{"1e-5000", 0}, {"-1e-5000", -0.0L}},
        {{"1e5000", "'1e5000'" + range}, {"-1e4933", range}},
    });
}

TEST(PeerValueText, BoolsAreTrueOrFalseExactly)
{
    EXPECT_TRUE(ValueText<bool>::Parse("true"));
    EXPECT_FALSE(ValueText<bool>::Parse("false"));
    EXPECT_EQ(ValueText<bool>::Format(true), "true");
    EXPECT_EQ(ValueText<bool>::Format(false), "false");
    // Case and spaces count, and numbers are not taken as truth values.
    ExpectRefused<bool>({
        {"1", "'1' is not a bool (true or false)"},
        {"True", "is not a bool"},
        {"", "is not a bool"},
        {"true ", "is not a bool"},
    });
}

TEST(PeerValueText, StringsAreAnyBytes)
{
    // The length is given because the literal holds a zero byte: without it the string would end
    // after "a". The six bytes are a, zero, b, a line feed, a quote and 0xff, which is not valid
    // UTF-8.
    const std::string bytes("a\0b\n\"\xff", 6);
    // The empty text is a value here, whereas the integer, floating and bool conversions refuse
    // it.
    for (const std::string & text : {std::string(), std::string("two words"), bytes})
    {
        EXPECT_EQ(ValueText<std::string>::Parse(text), text);
        EXPECT_EQ(ValueText<std::string>::Format(text), text);
    }
}

TEST(PeerValues, OfConvertsEachCppTypeToItsTypeName)
{
    const short small = -3;
    const std::string text = "x";
    // Covers three kinds of string argument. A literal such as "c" is a pointer, which C++ would
    // convert to bool by itself, so the type "string" below shows that it was not taken that way.
    const Values values = Values::Of(2, small, std::uint32_t{4000000000}, 0.5f, 1.25, true, "c", text,
                                     std::string_view("v"));
    EXPECT_EQ(
        values.types,
        (std::vector<std::string>{"int", "int", "int", "double", "double", "bool", "string", "string", "string"}));
    EXPECT_EQ(values.values, (std::vector<std::string>{"2", "-3", "4000000000", "0.5", "1.25", "true", "c", "x", "v"}));
    // Put in as std::uint32_t and read as std::int64_t: only the name "int" and the range have to
    // fit, not the C++ type. Indexes count from 0.
    EXPECT_EQ(values.Get<std::int64_t>(2), 4000000000);
    EXPECT_EQ(values.Get<double>(4), 1.25);
    EXPECT_TRUE(values.Get<bool>(5));
    EXPECT_EQ(values.Get<std::string>(8), "v");
}

TEST(PeerValues, EveryArithmeticTypeGoesAsIntOrDoubleAndComesBackWithinItsRange)
{
    const Values values = Values::Of(std::numeric_limits<std::uint64_t>::max(), std::int8_t{-128}, std::uint8_t{255},
                                     40000U, -7L, 9LL, 0.1F, 1e309L, static_cast<unsigned short>(65535));
    EXPECT_EQ(values.types,
              (std::vector<std::string>{"int", "int", "int", "int", "int", "int", "double", "double", "int"}));
    EXPECT_EQ(values.values,
              (std::vector<std::string>{"18446744073709551615", "-128", "255", "40000", "-7", "9", "0.1", "1e+309",
                                        "65535"}));
    EXPECT_EQ(values.Get<std::uint64_t>(0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(values.Get<std::int8_t>(1), -128);
    EXPECT_EQ(values.Get<std::uint8_t>(2), 255);
    // The same value as the line above, read as a wider type.
    EXPECT_EQ(values.Get<unsigned short>(2), 255);
    EXPECT_EQ(values.Get<float>(6), 0.1F);
    // The value went in as 0.1F but travels as the text "0.1", so a double reads the number
    // nearest to 0.1 and not the widened float, 0.10000000149011612.
    EXPECT_EQ(values.Get<double>(6), 0.1);
#if defined(_WIN32)
    // MinGW reads a long double within double's range only.
    EXPECT_THROW(values.Get<long double>(7), std::invalid_argument);
#else
    EXPECT_EQ(values.Get<long double>(7), 1e309L);
#endif
    // The receiving type decides the range.
    const struct
    {
        // Lets calls of Get with different types share one table. The lambdas refer to values and
        // run only in the loop below.
        std::function<void()> get;
        // Messages count values from 1 while Get counts from 0, so Get<float>(0) speaks of value
        // 1. In the last two rows the type name decides, not the text: the digits of value 1 would
        // read as a float, but an "int" is not taken as one.
        std::string message;
    } refusals[] = {
        {[&] { values.Get<std::int64_t>(0); }, "'18446744073709551615' is out of range for int (64 bits)"},
        {[&] { values.Get<std::uint32_t>(0); }, "is out of range for a 32-bit unsigned integer (0 to 4294967295)"},
        {[&] { values.Get<std::uint8_t>(1); }, "'-128' is out of range for an 8-bit unsigned integer (0 to 255)"},
        {[&] { values.Get<std::int8_t>(2); }, "'255' is out of range for an 8-bit integer (-128 to 127)"},
        {[&] { values.Get<short>(3); }, "'40000' is out of range for a 16-bit integer (-32768 to 32767)"},
        {[&] { values.Get<unsigned long long>(4); }, "'-7' is out of range for a 64-bit unsigned integer"},
        {[&] { values.Get<double>(7); }, "'1e+309' is out of range for a double"},
        {[&] { values.Get<float>(7); }, "'1e+309' is out of range for a float"},
        {[&] { values.Get<float>(0); }, "value 1 is of type 'int', expected double"},
        {[&] { values.Get<unsigned>(6); }, "value 7 is of type 'double', expected int"},
    };
    for (const auto & refusal : refusals)
        EXPECT_THAT(refusal.get, testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr(refusal.message)));
}

TEST(PeerValues, GetNamesWhatIsMissingOrOfAnotherType)
{
    // Filled in by hand, because Of writes its texts from real values and could not produce an
    // "int" with the text "12x".
    const Values values{{"int", "string", "int"}, {"1", "x", "12x"}};
    // Index 3 is the first one past the end; the message counts it as value 4.
    EXPECT_THAT([&] { values.Get<std::int64_t>(3); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("no value 4: there are 3")));
    EXPECT_THAT(
        [&] { values.Get<std::int64_t>(1); },
        testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("value 2 is of type 'string', expected int")));
    // The type name matches this time, so the text is what fails, with the same message that Parse
    // gives.
    EXPECT_THAT([&] { values.Get<std::int64_t>(2); },
                testing::ThrowsMessage<std::invalid_argument>(testing::HasSubstr("'12x' is not an int")));
}

} // namespace
