/*
 * Pins down how a version, four integers and a name, is printed, parsed, compared, copied and
 * moved. Printing and parsing undo each other for full versions; shorter input is accepted too,
 * but prints with its missing components filled in as zeros. Ordering does not follow the printed
 * order, because the fourth component outranks the third.
 */
#include "IPC/Version/ApiVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

using Kelstra::Tandrel::ApiVersion;

TEST(ApiVersion, TextForm)
{
    struct Case
    {
        ApiVersion version;
        const char * text;
    };
    // An empty name drops the separator as well, while the name "_" prints as two underscores,
    // separator and name. The smallest int is written as a subtraction because 2147483648 does not
    // fit an int, so negating it would give a wider type.
    const Case cases[] = {
        {ApiVersion(1, 2, 3, 4, "files"), "1.2.3.4_files"},
        {ApiVersion(1, 0, 0, 0, ""), "1.0.0.0"},
        {ApiVersion(-1, 0, -2147483647 - 1, 2147483647, "a_b.c"), "-1.0.-2147483648.2147483647_a_b.c"},
        {ApiVersion(0, 0, 0, 0, "_"), "0.0.0.0__"},
    };
    for (const Case & c : cases)
    {
        EXPECT_EQ(ApiVersion::ToString(c.version), c.text);
        EXPECT_EQ(c.version.ToString(), c.text);
        std::ostringstream stream;
        stream << c.version;
        EXPECT_EQ(stream.str(), c.text);
        EXPECT_EQ(ApiVersion::FromString(c.text), c.version) << c.text;
    }
}

TEST(ApiVersion, ParsingSplitsAtTheFirstUnderscore)
{
    struct Case
    {
        const char * text;
        ApiVersion version;
        const char * printed;
    };
    const Case cases[] = {
        {"1.2.3.4", ApiVersion(1, 2, 3, 4, ""), "1.2.3.4"},
        {"1.2_", ApiVersion(1, 2, 0, 0, ""), "1.2.0.0"},
        {"_name", ApiVersion(0, 0, 0, 0, "name"), "0.0.0.0_name"},
        {"", ApiVersion(0, 0, 0, 0, ""), "0.0.0.0"},
        {"3_a_b__c", ApiVersion(3, 0, 0, 0, "a_b__c"), "3.0.0.0_a_b__c"},
        {"1.0_na;me 1.0 \xff", ApiVersion(1, 0, 0, 0, "na;me 1.0 \xff"), "1.0.0.0_na;me 1.0 \xff"},
    };
    for (const Case & c : cases)
    {
        const ApiVersion parsed = ApiVersion::FromString(c.text);
        EXPECT_EQ(parsed, c.version) << c.text;
        EXPECT_EQ(parsed.ToString(), c.printed) << c.text;
    }
    // Without an underscore the whole text counts as numbers, which is why "files" is rejected
    // although "_name" is accepted. An empty component is refused between dots, as are a fifth
    // component and a leading space.
    for (const char * bad : {"1.x_files", "1..2", "1.2.3.4.5_n", " 1_n", "files"})
        EXPECT_THROW(ApiVersion::FromString(bad), std::invalid_argument) << bad;
}

TEST(ApiVersion, AccessorsAndEquality)
{
    const ApiVersion version(1, 2, 3, 4, "Files");
    EXPECT_EQ(version.GetMajor(), 1);
    EXPECT_EQ(version.GetMinor(), 2);
    EXPECT_EQ(version.GetBuild(), 3);
    EXPECT_EQ(version.GetRevision(), 4);
    EXPECT_EQ(version.GetName(), "Files");

    EXPECT_NE(version, ApiVersion(1, 2, 3, 4, "files"));
    EXPECT_NE(version, ApiVersion(1, 2, 3, 5, "Files"));
    // The explicit length adds a null byte to the name, so equality has to compare the full length
    // and not stop at the null.
    EXPECT_NE(version, ApiVersion(1, 2, 3, 4, std::string("Files\0", 6)));
    EXPECT_EQ(version, ApiVersion(version.GetCoreVersion(), "Files"));
}

TEST(ApiVersion, OrdersByComponentsOneTwoFourThreeThenNameBytes)
{
    // Each version is less than the next; component 4 is compared before component 3.
    const std::vector<ApiVersion> ascending = {
        ApiVersion(-1, 9, 9, 9, "z"),   ApiVersion(0, 0, 0, 0, ""),     ApiVersion(0, 0, 0, 0, "B"),
        ApiVersion(0, 0, 0, 0, "a"),    ApiVersion(0, 0, 0, 0, "ab"),   ApiVersion(0, 0, 0, 0, "b"),
        ApiVersion(0, 0, 0, 0, "\x7f"), ApiVersion(0, 0, 0, 0, "\x80"), ApiVersion(0, 0, 0, 0, "\xff"),
        ApiVersion(1, 0, 0, 0, "b"),    ApiVersion(1, 2, 3, 0, ""),     ApiVersion(1, 2, 4, 0, ""),
        ApiVersion(1, 2, 9, 0, ""),     ApiVersion(1, 2, 0, 1, ""),     ApiVersion(1, 2, 3, 9, ""),
        ApiVersion(1, 2, 4, 9, ""),     ApiVersion(1, 3, -5, -5, ""),   ApiVersion(2, 0, 0, 0, "a"),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i)
    {
        // All 18 by 18 pairs are checked in both directions and against themselves, so an ordering
        // that disagrees with equality fails here too.
        for (std::size_t j = 0; j < ascending.size(); ++j)
        {
            const ApiVersion & a = ascending[i];
            const ApiVersion & b = ascending[j];
            EXPECT_EQ(a < b, i < j) << a << " < " << b;
            EXPECT_EQ(a == b, i == j) << a << " == " << b;
        }
    }
}

TEST(ApiVersion, CopyAndMove)
{
    ApiVersion source(1, 2, 3, 4, "name");
    // Made before any move, this copy is the reference value for the checks that follow.
    ApiVersion copy(source);
    EXPECT_EQ(copy, source);

    ApiVersion moved(std::move(source));
    EXPECT_EQ(moved, copy);
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from version is tested
    EXPECT_EQ(source, ApiVersion(1, 2, 3, 4, "")) << "a moved-from version keeps its components";

    // Starts with different values throughout, so a component or name that the assignment missed
    // would show.
    ApiVersion target(9, 9, 9, 9, "old");
    target = std::move(moved);
    EXPECT_EQ(target, copy);
    EXPECT_EQ(moved, ApiVersion(1, 2, 3, 4, "")); // NOLINT(bugprone-use-after-move): tested

    // Assigning through a reference avoids the compiler's self-assignment warning. A move normally
    // empties the source's name, so moving a version onto itself must be handled without losing
    // it.
    ApiVersion & self = target;
    target = self;
    EXPECT_EQ(target, copy);
    target = std::move(self);
    EXPECT_EQ(target, copy);
}
