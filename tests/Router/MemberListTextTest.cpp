#include "Router/detail/MemberListText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelstra::Tandrel;
using Routing::MemberListText;
using Routing::MemberRegistry;

namespace {

const ApiVersion v1(1, 0, 0, 0, "tandrel");

Task Answer(const std::string & target, const std::string & id)
{
    Task answer(TaskDetails::RequestMembers, "router", target, v1);
    answer.SetId(id);
    return answer;
}

// The same answer's fields, for the router's writer.
Protocol::TaskText Fields(const std::string & target, const std::string & id)
{
    static const std::string version = ApiVersion::ToString(v1);
    return Protocol::TaskText{TaskDetails::RequestMembers, "router", target, id, version};
}

// The text the answer's Task writes with the list set.
std::string Expected(Task answer, const MemberRegistry & members)
{
    answer.SetMembersList(members.Names());
    return answer.ToJsonString();
}

} // namespace

// Every answer is the text its Task writes, whatever the names hold (quotes, escapes, bytes beyond
// ASCII, the list's own key) and whoever asks, as the members come and go: the list is written once
// for each set of members and put into each asker's answer.
TEST(MemberListText, EachAnswerIsTheTextItsTaskWritesAsMembersComeAndGo)
{
    const std::vector<std::string> names = {
        "alpha",
        "quote\"d",
        "back\\slash",
        "tab\tand\x01",
        "caf\xc3\xa9",
        "\"task_key_request_members\":[]",
        std::string(300, 'n'),
    };
    const auto now = MemberRegistry::Clock::now();
    MemberRegistry members;
    MemberListText lists;
    const std::vector<std::pair<std::string, std::string>> askers = {
        {"a", "1"}, {"a much longer asker", "q3Vf9-xZ0ah"}, {"\"task_key_request_members\":[]", "[]"}};
    const auto expectAll = [&](const std::string & when) {
        for (const auto & [target, id] : askers)
            EXPECT_EQ(lists.Text(Fields(target, id), members), Expected(Answer(target, id), members))
                << when << ", asked by " << target;
    };
    expectAll("with no members");
    for (std::size_t index = 0; index < names.size(); ++index)
    {
        members.Register(names[index], "connection-" + std::to_string(index), {v1}, now);
        expectAll("with " + std::to_string(index + 1) + " members");
    }
    members.RemoveConnection("connection-1");
    expectAll("after a removal");
    members.Register("alpha", "connection-9", {v1}, now);
    expectAll("after a name moved to another connection");
    members.RemoveWhere([](const MemberRegistry::Member & member) { return member.name.size() > 100; });
    expectAll("after a sweep");
}
