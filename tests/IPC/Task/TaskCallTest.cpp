/*
 * Checks how a task stores a function call and a member list as JSON, and how it reads them back.
 * The expected JSON is built here by helpers that do not use the task's own code, and is compared
 * with what Boost.JSON parses from the task's text. Other tests start from handwritten text, so
 * the readers also meet payloads that SetFunction would not produce. The last test sends a fully
 * filled task through its text and compares what the getters return on both sides.
 */
#include "IPC/Task/Task.h"

#include "JsonDom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::TargetFunctionDesc;
using Kelstra::Tandrel::Task;
namespace TaskDetails = Kelstra::Tandrel::TaskDetails;
namespace json = boost::json;
using TestSupport::Dom;
using Texts = std::vector<std::string>;

namespace {

// The fifth argument is a name carried beside the four numbers, and the comparisons below include
// it.
const ApiVersion version(1, 2, 3, 4, "files");

// The nesting the receiving processes rely on, written out independently.
json::value Entries(const char * key, const Texts & texts)
{
    json::array entries;
    // Each text becomes an object of its own with a single member, in the order given. With key
    // "k", the texts a and b give [{"k":"a"},{"k":"b"}].
    for (const std::string & text : texts)
        entries.push_back(json::object{{key, text}});
    return entries;
}

json::value FunctionObject(const std::string & name, const Texts & types, const Texts & values)
{
    // The type and value keys each appear twice: once as the name of the list and again as the
    // member name inside every entry.
    return json::object{{"task_key_target_function_name", name},
                        {"task_key_param_types", Entries("task_key_param_types", types)},
                        {"task_key_param_values", Entries("task_key_param_values", values)}};
}

} // namespace

TEST(TaskCall, SetFunctionStoresTheNestedPayloadAndReadsItBack)
{
    // The stored name and the read lists have their own fields because they can differ from what
    // is passed in.
    struct Case
    {
        std::string_view name;
        Texts types;
        Texts values;
        std::string storedName;
        Texts readTypes;
        Texts readValues;
    };
    // The view of "Opening" is 4 bytes long, so "Open" must be stored, not the rest of the
    // literal. In "Two" there are two types and three values: the JSON keeps all three values,
    // while reading yields two pairs. Two empty parameters still count as two.
    const Case cases[] = {
        {"Open", {"string", "int"}, {"report.txt", "42"}, "Open", {"string", "int"}, {"report.txt", "42"}},
        {std::string_view("Opening", 4), {"string"}, {"x"}, "Open", {"string"}, {"x"}},
        {"Ping", {}, {}, "Ping", {}, {}},
        {"Two", {"a", "b"}, {"1", "2", "3"}, "Two", {"a", "b"}, {"1", "2"}},
        {"", {"", ""}, {"", ""}, "", {"", ""}, {"", ""}},
    };
    for (const Case & c : cases)
    {
        Task task(TaskDetails::QueryResult, "editor", "worker", version);
        task.SetFunction(c.name, c.types, c.values);
        const auto dom = Dom(task.ToJsonString());
        // Compared with the lists as passed in, not as read back, because SetFunction stores
        // unpaired entries as well.
        EXPECT_EQ(dom.at("task_key_target_function"), FunctionObject(c.storedName, c.types, c.values)) << c.storedName;

        const TargetFunctionDesc call = task.GetTargetFunction();
        // SetFunction is given no version, so the descriptor must take it from the task itself.
        EXPECT_EQ(call.version, version);
        EXPECT_EQ(call.name, c.storedName);
        EXPECT_EQ(call.paramTypes, c.readTypes);
        EXPECT_EQ(call.paramValues, c.readValues);
    }
}

TEST(TaskCall, AReceivedCallPairsOnlyParametersWithBothTypeAndValue)
{
    const Task received(R"({"task_key_version":"2.0.0.0","task_key_target_function":{
        "task_key_target_function_name":"Open",
        "task_key_param_types":[{"task_key_param_types":"a"},{"task_key_param_types":"b"},{"task_key_param_types":"c"}],
        "task_key_param_values":[{"task_key_param_values":"1"},{"task_key_param_values":"2"}]}})");
    // Three types meet two values, so the type "c" has no partner and is left out.
    const TargetFunctionDesc call = received.GetTargetFunction();
    EXPECT_EQ(call.paramTypes, (Texts{"a", "b"}));
    EXPECT_EQ(call.paramValues, (Texts{"1", "2"}));
    // The received version text holds four numbers and no name, so the name reads as empty.
    EXPECT_EQ(call.version, ApiVersion(2, 0, 0, 0, ""));
}

TEST(TaskCall, MissingPartsOfAReceivedCallReadAsEmptyAndChangeNothing)
{
    // These run from an empty or null call, through a list without its partner and entries without
    // their member, to no call at all.
    const char * documents[] = {
        R"({"task_key_target_function":{}})",
        R"({"task_key_target_function":null})",
        R"({"task_key_target_function":{"task_key_param_types":[{"task_key_param_types":"a"}]}})",
        R"({"task_key_target_function":{"task_key_param_types":[{}],"task_key_param_values":[{}]}})",
        R"({})",
    };
    for (const char * document : documents)
    {
        // The text is made a std::string explicitly, so the task is built from JSON text.
        const Task task{std::string(document)};
        const TargetFunctionDesc call = task.GetTargetFunction();
        EXPECT_EQ(call.name, "") << document;
        // The number of parameters is left open here; what counts is that the two lists pair up. A
        // type without any value must not yield a lone type.
        EXPECT_EQ(call.paramTypes.size(), call.paramValues.size()) << document;
        for (const std::string & text : call.paramTypes)
            EXPECT_EQ(text, "");
        EXPECT_EQ(call.version, ApiVersion(0, 0, 0, 0, ""));
        // The comparison is on the exact text, so a getter that created a missing key or replaced
        // the null would be noticed.
        EXPECT_EQ(task.ToJsonString(), document) << "reading the call never changes the task";
    }
}

TEST(TaskCall, TheDescriptorFollowsTheVersionTextAtTheTimeOfTheCall)
{
    Task task(version);
    task.SetFunction("Open", {}, {});
    // The version changes after the function was stored, and the descriptor must show the new one.
    // A version copied into the call by SetFunction would still read 1.2.3.4.
    task.SetVersion(ApiVersion(3, 0, 0, 0, "next"));
    EXPECT_EQ(task.GetTargetFunction().version, ApiVersion(3, 0, 0, 0, "next"));
    task.SetFunction("Close", {"t"}, {"v"});
    EXPECT_EQ(Dom(task.ToJsonString()).at("task_key_target_function"), FunctionObject("Close", {"t"}, {"v"}))
        << "a second call replaces the first";
}

TEST(TaskCall, MembersTravelAsOneKeyObjects)
{
    // The second list is empty, and the third has a repeated and an empty name. Neither may be
    // dropped or merged.
    for (const Texts & members : {Texts{"a", "b", "c"}, Texts{}, Texts{"same", "same", ""}})
    {
        Task task(TaskDetails::RequestMembers, "router", "editor", version);
        task.SetMembersList(members);
        EXPECT_EQ(Dom(task.ToJsonString()).at("task_key_request_members"), Entries("task_key_member", members));
        EXPECT_EQ(task.GetMembersList(), members);
        // Read once more from a task rebuilt from the text, so the list must not depend on
        // anything kept outside the JSON.
        EXPECT_EQ(Task(task.ToJsonString()).GetMembersList(), members);
    }
    EXPECT_EQ(Task(version).GetMembersList(), Texts{}) << "an absent list reads as empty";
}

TEST(TaskCall, AFullTaskSurvivesTheRoundTrip)
{
    Task task(TaskDetails::Hello, "editor", "worker", version);
    // The blob is four bytes: a NUL, a byte that is not valid UTF-8, a semicolon and a brace. The
    // length is given so that the NUL does not end it.
    task.SetFunction("Open", {"string", "int", "blob"}, {"report.txt", "42", std::string("\0\xff;}", 4)});
    task.SetQueryResultNeeded(true);
    task.SetPeerSupportedVersions({version, ApiVersion(1, 0, 0, 0, "")});
    task.SetRouterSupportedVersions({ApiVersion(2, 0, 0, 0, "files")});
    task.SetMembersList({"editor", "worker"});

    const Task rebuilt(task.ToJsonString());
    // Both descriptors are read through the same getter, so this compares the two tasks with each
    // other. The exact layout of the JSON is checked by the tests above.
    const TargetFunctionDesc sent = task.GetTargetFunction(), received = rebuilt.GetTargetFunction();
    EXPECT_EQ(received.version, sent.version);
    EXPECT_EQ(received.name, sent.name);
    EXPECT_EQ(received.paramTypes, sent.paramTypes);
    EXPECT_EQ(received.paramValues, sent.paramValues);
    EXPECT_EQ(rebuilt.GetVersionsList(), task.GetVersionsList());
    EXPECT_EQ(rebuilt.GetRouterVersions(), task.GetRouterVersions());
    EXPECT_EQ(rebuilt.GetMembersList(), task.GetMembersList());
    EXPECT_EQ(rebuilt.ToString(), task.ToString());
    EXPECT_TRUE(rebuilt.IsQueryResultNeeded());
}
