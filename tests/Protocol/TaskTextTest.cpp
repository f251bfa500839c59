// The writer of task texts writes what Task::ToJsonString writes for the same fields, byte for byte,
// escapes included: the peers' calls and answers and the router's own answers.
#include "Protocol/detail/TaskText.h"

#include "IPC/Task/Task.h"
#include "IPC/Version/detail/VersionListText.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
using Kelstra::Tandrel::Protocol::TaskText;
namespace TaskDetails = Kelstra::Tandrel::TaskDetails;
namespace VersionListText = Kelstra::Tandrel::VersionListText;

struct Call
{
    std::string function;
    std::vector<std::string> types;
    std::vector<std::string> values;
};

// One set of fields that both TaskOf and Written turn into text. The optional members keep a
// missing field apart from an empty one: an empty member list is still a list to write, whereas
// nullopt leaves it out.
struct Case
{
    const char * what;
    TaskDetails::Type type;
    std::string sender;
    std::string target;
    std::string id;
    // Empty means no error. Any other text makes TaskOf set the error flag as well as the error
    // text, while the writer is given the code alone.
    std::string errorCode;
    std::optional<Call> call;
    bool queryResultNeeded = false;
    std::optional<std::vector<ApiVersion>> routerVersions;
    std::optional<std::vector<std::string>> members;
};

// Shared by every case: TaskOf hands it to Task as an ApiVersion, Written hands it to the writer
// already turned into text.
const ApiVersion version(2, 3, 4, 5, "files");

// The task a peer or the router filled before the writer came, in the same order.
std::string TaskOf(const Case & c)
{
    Task task(c.type, c.sender, c.target, version);
    task.SetId(c.id);
    if (c.routerVersions)
        task.SetRouterSupportedVersions(*c.routerVersions);
    if (!c.errorCode.empty())
    {
        task.SetError(true);
        task.SetErrorText(c.errorCode);
    }
    if (c.members)
        task.SetMembersList(*c.members);
    if (c.call)
        task.SetFunction(c.call->function, c.call->types, c.call->values);
    if (c.queryResultNeeded)
        task.SetQueryResultNeeded(true);
    return task.ToJsonString();
}

// inPlace: the call's one value written by WriteWithValue's callback, as the router writes its Status.
std::string Written(const Case & c, bool inPlace = false)
{
    const std::string versionText = ApiVersion::ToString(version);
    // Stands in for the real value when it is written in place: the call still has one value, so
    // its count matches its one type, but the text must come from the callback. If the placeholder
    // were written instead, the result would differ from TaskOf's for any value that isn't empty.
    const std::vector<std::string> emptyValue = {std::string()};
    std::optional<TaskText::Call> call;
    if (c.call)
        call.emplace(TaskText::Call{c.call->function, c.call->types, inPlace ? emptyValue : c.call->values});
    // The writer takes both lists as finished text, so they are joined here first, whereas TaskOf
    // passes the vectors to Task.
    const std::optional<std::string> routerVersions = c.routerVersions
        ? std::optional<std::string>(VersionListText::Join(*c.routerVersions))
        : std::nullopt;
    const std::optional<std::string> members = c.members ? std::optional<std::string>(TaskText::MemberList(*c.members))
                                                         : std::nullopt;
    TaskText text{c.type, c.sender, c.target, c.id, versionText};
    // These members are pointers into the optionals above, which therefore have to live until the
    // write at the end of this function. Null stands for a missing field; an empty member list
    // still gives a pointer, to the text of an empty list.
    text.routerVersions = routerVersions ? &*routerVersions : nullptr;
    text.errorCode = c.errorCode;
    text.memberList = members ? &*members : nullptr;
    text.call = call ? &*call : nullptr;
    text.queryResultNeeded = c.queryResultNeeded;
    // Needs a case whose call has exactly one value, because the callback reads values.front().
    // The callback appends straight to the output and so does its own escaping; without
    // AppendEscaped, the value a"b would end its JSON string early.
    if (inPlace)
        return text.WriteWithValue([&c](std::string & out) { TaskText::AppendEscaped(c.call->values.front(), out); });
    return text.Write();
}

// The expected text is whatever Task produces, not a literal kept here, so a change of format in
// either Task or the writer alone fails this test.
TEST(TaskText, WritesWhatTaskWrites)
{
    constexpr auto query = TaskDetails::QueryResult;
    const std::string large(70000, 'x');
    // A two-byte UTF-8 character, then two bytes that are not valid UTF-8, then 0x7f. The writer
    // has to treat them as Task does, whether or not they form valid text.
    const std::string highBytes = "caf\xc3\xa9 \xff\xfe\x7f";
    const std::vector<ApiVersion> routerVersions = {ApiVersion(1, 0, 0, 0, "tandrel"), version};
    // Fields are given by position, in the order in which Case declares them. The text that needs
    // an escape moves through value, type, function name, sender, target, id and error code, so a
    // field written without escaping shows up under its own case name. The last two cases place
    // text resembling the list's own key and brackets in a member and in the id, where it must
    // stay plain content.
    const Case cases[] = {
        // Peers' calls and answers.
        {"a call", query, "caller-0", "svc", "3f9a0c1d-17", "", Call{"Echo", {"string"}, {"hello"}}, true, std::nullopt,
         std::nullopt},
        {"an answer", query, "svc", "caller-0", "3f9a0c1d-17", "", Call{"Echo", {"string"}, {"hello"}}, false,
         std::nullopt, std::nullopt},
        {"an error answer", query, "svc", "caller-0", "id", "invalid_arguments",
         Call{"Add", {"string"}, {"Add takes 2 arguments"}}, false, std::nullopt, std::nullopt},
        {"no values", query, "a", "b", "1", "", Call{"Ping", {}, {}}, true, std::nullopt, std::nullopt},
        {"several values, empty texts", query, "a", "b", "", "", Call{"", {"int", "", "bool"}, {"42", "", "true"}},
         true, std::nullopt, std::nullopt},
        {"a large value", query, "a", "b", "1", "", Call{"Echo", {"string"}, {large}}, true, std::nullopt,
         std::nullopt},
        {"bytes above 0x7e", query, "a", "b", "1", "", Call{"Echo", {"string"}, {highBytes}}, false, std::nullopt,
         std::nullopt},
        {"another type", TaskDetails::ConnectionCheck, "a", "b", "1", "", Call{"F", {}, {}}, false, std::nullopt,
         std::nullopt},
        // Texts that need escapes, wherever they stand.
        {"a quote in a value", query, "a", "b", "1", "", Call{"Echo", {"string"}, {"a\"b"}}, true, std::nullopt,
         std::nullopt},
        {"a backslash in a value", query, "a", "b", "1", "", Call{"Echo", {"string"}, {"a\\b"}}, true, std::nullopt,
         std::nullopt},
        {"a control byte in a value", query, "a", "b", "1", "", Call{"Echo", {"string"}, {std::string("a\0b", 3)}},
         true, std::nullopt, std::nullopt},
        {"a newline in a type", query, "a", "b", "1", "", Call{"Echo", {"str\ning"}, {"v"}}, true, std::nullopt,
         std::nullopt},
        {"a quote in the function's name", query, "a", "b", "1", "", Call{"E\"cho", {}, {}}, true, std::nullopt,
         std::nullopt},
        {"a tab in the sender", query, "a\tb", "b", "1", "", Call{"Echo", {}, {}}, true, std::nullopt, std::nullopt},
        {"a quote in the target", query, "a", "\"", "1", "", Call{"Echo", {}, {}}, true, std::nullopt, std::nullopt},
        {"a backslash in the id", query, "a", "b", "\\", "", Call{"Echo", {}, {}}, true, std::nullopt, std::nullopt},
        {"a quote in the error code", query, "a", "b", "1", "x\"", Call{"Echo", {}, {}}, false, std::nullopt,
         std::nullopt},
        // The router's answers.
        {"a check-in's answer", TaskDetails::ConnectionCheck, "router", "svc", "7", "", std::nullopt, false,
         std::nullopt, std::nullopt},
        {"a Hello's answer", TaskDetails::RouterOnline, "router", "svc", "8", "", std::nullopt, false, routerVersions,
         std::nullopt},
        {"a refused Hello", TaskDetails::RouterOnline, "router", "svc\x01", "9", "name_in_use", std::nullopt, false,
         routerVersions, std::nullopt},
        {"a refusal", query, "router", "svc", "10", "sender_mismatch", std::nullopt, false, std::nullopt, std::nullopt},
        {"a member list", TaskDetails::RequestMembers, "router", "svc", "11", "", std::nullopt, false, std::nullopt,
         std::vector<std::string>{"alpha", "quote\"d", "tab\tand\x01", "caf\xc3\xa9",
                                  "\"task_key_request_members\":[]"}},
        {"an empty member list", TaskDetails::RequestMembers, "router", "a \"quoted\" asker", "[]", "", std::nullopt,
         false, std::nullopt, std::vector<std::string>{}},
    };
    for (const Case & c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Written(c), TaskOf(c));
        // Writing in place has room for one value only, so "no values" and "several values, empty
        // texts" are skipped here. The cases left include the large value, the escapes and an
        // error answer, and both ways of writing must give the same bytes.
        if (c.call && c.call->values.size() == 1)
        {
            EXPECT_EQ(Written(c, true), TaskOf(c)) << "the value written in place";
        }
    }
    // No place for a value written in place: no call, or not one parameter.
    const std::string versionText = ApiVersion::ToString(version);
    // No call is set yet, so the first WriteWithValue has no parameter whose value the callback
    // could supply.
    TaskText answer{TaskDetails::QueryResult, "router", "a", "1", versionText};
    // Writes nothing and throws nothing itself, so the logic_error expected below can only come
    // from WriteWithValue.
    const auto noValue = [](std::string &) {};
    EXPECT_THROW(answer.WriteWithValue(noValue), std::logic_error);
    // Serves as both the types and the values, so their counts agree at two. What gets refused is
    // the number of parameters, not a mismatch between the lists.
    const std::vector<std::string> two = {"", ""};
    const TaskText::Call call{"Status", two, two};
    // The same text is used again with a call now in place, which leaves the count of two as the
    // reason for the second throw. The pointer refers to the local above, which outlives the
    // write.
    answer.call = &call;
    EXPECT_THROW(answer.WriteWithValue(noValue), std::logic_error);
}

} // namespace
