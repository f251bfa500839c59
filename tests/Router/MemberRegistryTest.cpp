// The router's members, found by connection or by name, and listed in the order of their names.
#include "Router/detail/MemberRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Routing::MemberRegistry;

namespace {

TEST(MemberRegistry, ForEachShowsTheFirstMembersByNameUpToItsLimit)
{
    MemberRegistry members;
    const std::vector<std::string> registered = {"kilo", "alpha", "echo", "zulu", "bravo", "mike", "delta"};
    for (const std::string & name : registered)
        members.Register(name, "connection-" + name, {ApiVersion(1, 0, 0, 0, "test")}, MemberRegistry::Clock::now());
    const std::vector<std::string> sorted = {"alpha", "bravo", "delta", "echo", "kilo", "mike", "zulu"};
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{6}, std::size_t{7},
                                    std::size_t{8}, std::size_t{SIZE_MAX}})
    {
        std::vector<std::string> shown;
        members.ForEach([&shown](const MemberRegistry::Member & member) { shown.push_back(member.name); }, limit);
        const std::size_t count = std::min(limit, sorted.size());
        EXPECT_EQ(shown, std::vector<std::string>(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count)))
            << "at most " << limit;
    }
}

} // namespace
