// A peer's call ids: distinct, short enough for the small-string buffer, its own known by WasIssued.
#include "Peer/detail/CallIds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using Kelstra::Tandrel::Peer::CallIds;

TEST(CallIds, AreDistinctShortAndKnownAsIssuedByTheirSourceAlone)
{
    CallIds ids;
    CallIds other;
    std::set<std::string> seen;
    std::string last;
    for (int i = 0; i < 5000; ++i)
    {
        last = ids.Next();
        EXPECT_LE(last.size(), 15U) << last;
        EXPECT_EQ(last.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"),
                  std::string::npos)
            << last;
        EXPECT_TRUE(seen.insert(last).second) << last;
        EXPECT_TRUE(seen.insert(other.Next()).second);
    }
    EXPECT_TRUE(ids.WasIssued(last));
    EXPECT_TRUE(ids.WasIssued(*seen.begin()) != other.WasIssued(*seen.begin()));

    const std::string prefix = last.substr(0, 10);
    const std::string notIssued[] = {
        prefix,                     // no counter
        prefix + "0",               // counter 0, never given
        prefix + "01",              // a leading zero: the id of 1 is spelled otherwise
        prefix + "zzz",             // beyond the last given
        prefix + "1.",              // not a digit
        prefix + "_______________", // past 64 bits
        other.Next(),               // another source's
        "1",
        "",
    };
    for (const std::string & id : notIssued)
        EXPECT_FALSE(ids.WasIssued(id)) << id;
}

} // namespace
