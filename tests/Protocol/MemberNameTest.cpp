// The one rule for GROUP#INSTANCE names, which the peers, the router and its allow-list all apply.
#include "Protocol/MemberName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using Kelstra::Tandrel::Protocol::MemberName;

namespace {

TEST(MemberName, AnInstanceIsOneMarkBetweenTwoNamesThatAreNotEmpty)
{
    struct Case
    {
        std::string_view name;
        bool wellFormed;
        // Unset means that the name has no mark, while an empty text means that the mark comes
        // first, as in "#1". The group ends at the first mark, so "a#b#c" gives "a" although the
        // name is malformed.
        std::optional<std::string_view> group;
    };
    const Case cases[] = {
        {"worker", true, std::nullopt}, {"worker#1", true, "worker"}, {"", false, std::nullopt}, {"#1", false, ""},
        {"worker#", false, "worker"},   {"a#b#c", false, "a"},        {"#", false, ""},          {"w#1#", false, "w"},
    };
    for (const Case & c : cases)
    {
        EXPECT_EQ(MemberName::IsWellFormed(c.name), c.wellFormed) << c.name;
        EXPECT_EQ(MemberName::GroupOf(c.name), c.group) << c.name;
        // Plain only means without a mark: the empty name is plain and still not well formed.
        EXPECT_EQ(MemberName::IsPlain(c.name), !c.group.has_value()) << c.name;
    }
    EXPECT_EQ(MemberName::OfInstance("worker", "3f9a0c1d"), "worker#3f9a0c1d");
}

TEST(MemberName, ACallIsAnsweredByItsTargetOrAnInstanceOfTheGroupItNames)
{
    struct Case
    {
        std::string_view sender;
        std::string_view target;
        bool answers;
    };
    // The relation runs one way: "worker#1" answers for "worker", but "worker" doesn't for
    // "worker#1". Groups compare whole, so "workers#1" fails, and "worker#" fails although its
    // group reads "worker".
    const Case cases[] = {
        {"worker", "worker", true},      {"worker#1", "worker", true},   {"worker#1", "worker#1", true},
        {"worker#2", "worker#1", false}, {"workers#1", "worker", false}, {"worker", "worker#1", false},
        {"worker#", "worker", false},    {"other", "worker", false},
    };
    for (const Case & c : cases)
        EXPECT_EQ(MemberName::AnswersFor(c.sender, c.target), c.answers) << c.sender << " for " << c.target;
}

} // namespace
