/*
 * Checks the conversion between four-part versions and text in both directions. Fixed cases cover
 * the component count, the separator, the 32-bit limits and the refused texts. A final round trip
 * with extreme and random values ties the two functions together. A count or text outside the
 * rules must throw invalid_argument, and for a text the message must quote it.
 */
#include "Core/VersionUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>

using Kelstra::Core::Version;
using Kelstra::Core::Util::VersionFromString;
using Kelstra::Core::Util::VersionToString;

TEST(VersionToString, WritesTheRequestedComponents)
{
    const Version version{1, -2, 30, 400};
    struct Case
    {
        int count;
        const char * separator;
        const char * text;
    };
    // A count of 0 means all four components, the same as 4. Smaller counts cut from the right, so
    // 2 turns 1, -2, 30, 400 into "1.-2".
    for (const Case & c : {Case{0, ".", "1.-2.30.400"}, Case{1, ".", "1"}, Case{2, ".", "1.-2"},
                           Case{3, ".", "1.-2.30"}, Case{4, ".", "1.-2.30.400"}, Case{0, "::", "1::-2::30::400"}})
        EXPECT_EQ(VersionToString(version, c.count, c.separator), c.text) << c.count;
    // Around the digit written without a conversion.
    EXPECT_EQ(VersionToString(Version{0, 9, 10, -9}, 0, "."), "0.9.10.-9");

    EXPECT_THROW(VersionToString(version, 5, "."), std::invalid_argument);
    EXPECT_THROW(VersionToString(version, -1, "."), std::invalid_argument);
}

TEST(VersionFromString, ParsesOneToFourComponents)
{
    struct Case
    {
        const char * text;
        Version version;
    };
    // Components left out read as zero, and so does the empty text as a whole. Leading zeros and a
    // negative zero are accepted: "-1.0.-0.007" gives -1, 0, 0, 7.
    const Case cases[] = {
        {"", {0, 0, 0, 0}},
        {"7", {7, 0, 0, 0}},
        {"1.2", {1, 2, 0, 0}},
        {"1.2.3", {1, 2, 3, 0}},
        {"1.2.3.4", {1, 2, 3, 4}},
        {"-1.0.-0.007", {-1, 0, 0, 7}},
        {"2147483647.-2147483648.0.0", {2147483647, -2147483648, 0, 0}},
        // Nine digits are read in the quick pass, ten by the general reader.
        {"999999999.1000000000.0000000001.12", {999999999, 1000000000, 1, 12}},
    };
    for (const Case & c : cases)
        EXPECT_EQ(VersionFromString(c.text, "."), c.version) << c.text;
    EXPECT_EQ(VersionFromString("1::2", "::"), (Version{1, 2, 0, 0}));
    // A separator is a separator even when it is a digit.
    EXPECT_EQ(VersionFromString("910", "1"), (Version{9, 0, 0, 0}));
    // Split at "0", the text gives "1", "2" and an empty last component, and an empty component is
    // refused.
    EXPECT_THROW(VersionFromString("1020", "0"), std::invalid_argument);
}

TEST(VersionFromString, RejectsAnythingElseNamingTheText)
{
    // Among these are an empty component at the start, middle and end, a fifth component, spaces,
    // a plus sign, and the values one step outside the 32-bit range on either side.
    for (const char * text : {"1.2.3.4.5", "1..2", ".1", "1.", "a", "1.x", " 1", "1 ", "+1", "-", "1.2-3", "0x10",
                              "2147483648", "-2147483649", "99999999999999999999", "1,2"})
    {
        try
        {
            VersionFromString(text, ".");
            ADD_FAILURE() << "accepted \"" << text << "\"";
        }
        catch (const std::invalid_argument & error)
        {
            EXPECT_THAT(error.what(), testing::HasSubstr("\"" + std::string(text) + "\"")) << text;
        }
    }
    // An empty separator is refused even though the text is a single number that would need no
    // splitting.
    EXPECT_THROW(VersionFromString("1", ""), std::invalid_argument);
}

TEST(VersionText, RoundTripsEveryFourIntegers)
{
    using Limits = std::numeric_limits<std::int32_t>;
    // The seed is fixed, so a failing version turns up again on the next run of the same build.
    std::mt19937 random(2026);
    std::uniform_int_distribution<std::int32_t> any(Limits::min(), Limits::max());
    // The extremes come first because 1000 random draws are unlikely to hit them.
    std::vector<Version> versions = {{Limits::min(), Limits::min(), Limits::min(), Limits::min()},
                                     {Limits::max(), Limits::max(), Limits::max(), Limits::max()},
                                     {0, 0, 0, 0}};
    for (int i = 0; i < 1000; ++i)
        versions.push_back({any(random), any(random), any(random), any(random)});
    for (const Version & version : versions)
    {
        const std::string text = VersionToString(version, 0, ".");
        EXPECT_EQ(text.find('_'), std::string::npos);
        EXPECT_EQ(VersionFromString(text, "."), version) << text;
    }
}
