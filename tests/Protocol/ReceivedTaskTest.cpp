// A received task's fields, read from the check's one parse, are those that the Task of the same text
// reads, for every text that the check takes.
#include "Protocol/detail/ReceivedTask.h"

#include "IPC/Task/Task.h"
#include "Protocol/TaskCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
using Kelstra::Tandrel::Protocol::ReceivedTask;
using Kelstra::Tandrel::Protocol::TaskCheck;

// Whether text was taken; if so, its fields were compared.
bool ExpectTheFieldsOfTheTask(const std::string & text)
{
    SCOPED_TRACE(text);
    std::string refusal;
    try
    {
        const Task task = TaskCheck::Parse(text);
        const ReceivedTask received = ReceivedTask::Read(text, TaskCheck::Limits());
        EXPECT_EQ(received.type, task.GetType());
        EXPECT_EQ(received.sender, task.GetSender());
        EXPECT_EQ(received.target, task.GetTarget());
        EXPECT_EQ(received.id, task.GetId());
        EXPECT_EQ(received.version, task.GetVersion());
        EXPECT_EQ(received.hasError, task.HasError());
        EXPECT_EQ(received.errorText, task.GetErrorText());
        EXPECT_EQ(received.queryResultNeeded, task.IsQueryResultNeeded());
        // The Task reads a list it does not have as one empty version text.
        const bool hasRouterVersions = text.find(Task::s_keySupportedRouterVersions) != std::string::npos;
        EXPECT_EQ(received.routerVersions, hasRouterVersions ? task.GetRouterVersions() : std::vector<ApiVersion>());
        EXPECT_EQ(received.members, task.GetMembersList());
        const auto function = task.GetTargetFunction();
        EXPECT_EQ(received.function.version, function.version);
        EXPECT_EQ(received.function.name, function.name);
        EXPECT_EQ(received.function.paramTypes, function.paramTypes);
        EXPECT_EQ(received.function.paramValues, function.paramValues);
        EXPECT_EQ(received.ToString(), task.ToString());
        EXPECT_EQ(received.text, text);
        return true;
    }
    catch (const std::invalid_argument & error)
    {
        refusal = error.what();
    }
    // Refused: for the same reason by both.
    try
    {
        ReceivedTask::Read(text, TaskCheck::Limits());
        ADD_FAILURE() << "the check refuses it (" << refusal << "), the read takes it";
    }
    catch (const std::invalid_argument & error)
    {
        EXPECT_EQ(error.what(), refusal);
    }
    return false;
}

TEST(ReceivedTask, ReadsWhatTheTaskOfTheTextReads)
{
    const std::string header =
        R"({"task_key_type":5,"task_key_sender":"svc","task_key_target":"caller","task_key_id":"7",)"
        R"("task_key_version":"1.2_x")";
    const std::string texts[] = {
        // An answer, an error answer, a member list, the router's refusal of a Hello.
        header +
            R"(,"task_key_target_function":{"task_key_target_function_name":"Echo","task_key_param_types":)"
            R"([{"task_key_param_types":"string"}],"task_key_param_values":[{"task_key_param_values":"v"}]}})",
        header +
            R"(,"task_key_error":true,"task_key_error_text":"invocation_failed","task_key_target_function":)"
            R"({"task_key_target_function_name":"Fail","task_key_param_types":[{"task_key_param_types":"string"}],)"
            R"("task_key_param_values":[{"task_key_param_values":"it failed"}]}})",
        std::string(R"({"task_key_type":3,"task_key_sender":"router","task_key_target":"c","task_key_id":"9",)") +
            R"("task_key_version":"1.0","task_key_request_members":)"
            R"([{"task_key_member":"a"},{"task_key_member":"b\u00e9"},7,{}]})",
        std::string(R"({"task_key_type":4,"task_key_sender":"router","task_key_target":"c","task_key_id":"1",)") +
            R"("task_key_version":"","task_key_error":true,"task_key_error_text":"router_version_unsupported",)"
            R"("task_key_router_versions":"2.0_t;;3.1"})",
        // More types than values, a call without a name, duplicate keys, escapes, an unknown key.
        header +
            R"(,"task_key_query_result_needed":true,"task_key_target_function":{"task_key_param_types":)"
            R"([{"task_key_param_types":"int"},7],"task_key_param_values":[{}]}})",
        header + R"(,"task_key_sender":"\"other\"","task_key_id":"\u0038","unknown":[1.5,-0])" + "}",
        header +
            R"(,"task_key_target_function":{"task_key_target_function_name":1,"task_key_target_function_name":"B"}})",
        // Refused, for the same reason.
        header + R"(,"task_key_router_versions":"1.0;x"})",
        header + R"(,"task_key_target_function":{"task_key_param_types":{}}})",
    };
    int taken = 0;
    for (const std::string & text : texts)
        taken += ExpectTheFieldsOfTheTask(text) ? 1 : 0;
    EXPECT_EQ(taken, 7);
}

// The texts the writer makes take the one-pass reader; what it leaves to the full parse reads the same.
TEST(ReceivedTask, TakesTheWritersTextsInOnePassAndLeavesTheRestToTheParse)
{
    const ApiVersion version(1, 2, 0, 0, "x");
    Task call(Kelstra::Tandrel::TaskDetails::QueryResult, "caller", "svc", version);
    call.SetId("3f9a0c1d5e7b2a64.17");
    call.SetFunction("Echo", {"string", "int"}, {std::string(200, 'p') + "~\x7f", "-12"});
    call.SetQueryResultNeeded(true);
    Task failed(Kelstra::Tandrel::TaskDetails::QueryResult, "svc", "caller", version);
    failed.SetError(true);
    failed.SetErrorText("invocation_failed");
    failed.SetFunction("Fail", {"string"}, {"it failed"});
    Task hello(Kelstra::Tandrel::TaskDetails::Hello, "caller", "router", version);
    hello.SetPeerSupportedVersions({version, ApiVersion(2, 0, 0, 0, "")});
    Task refusal(Kelstra::Tandrel::TaskDetails::RouterOnline, "router", "caller", version);
    refusal.SetError(true);
    refusal.SetRouterSupportedVersions({ApiVersion(3, 1, 0, 0, "t")});
    Task members(Kelstra::Tandrel::TaskDetails::RequestMembers, "router", "caller", version);
    members.SetMembersList({"a", "svc"});
    Task noCall(Kelstra::Tandrel::TaskDetails::QueryResult, "svc", "caller", version);
    noCall.SetFunction("", {}, {});
    const std::string header =
        R"({"task_key_type":5,"task_key_sender":"svc","task_key_target":"caller","task_key_id":"7",)"
        R"("task_key_version":"1.2_x")";
    const std::string function =
        R"(,"task_key_target_function":{"task_key_param_values":[{"task_key_param_values":"a"},)"
        R"({"task_key_param_values":"b"}],"task_key_param_types":[{"task_key_param_types":"string"}],)"
        R"("task_key_target_function_name":"F"})";
    const std::string plain[] = {
        call.ToJsonString(),
        failed.ToJsonString(),
        hello.ToJsonString(),
        refusal.ToJsonString(),
        members.ToJsonString(),
        noCall.ToJsonString(),
        Task(Kelstra::Tandrel::TaskDetails::ConnectionCheck, "caller", "router", version).ToJsonString(),
        // Keys in another order, more values than types.
        R"({"task_key_version":"1.0","task_key_id":"","task_key_target":"t","task_key_sender":"s","task_key_type":1})",
        header + function + "}",
        header + R"(,"task_key_request_members":[]})",
        // Bytes beyond ASCII as they are, invalid UTF-8 too, as the parser takes them.
        header + R"(,"task_key_error_text":"caf)" + std::string("\xc3\xa9 \xff\x80") + R"("})",
    };
    for (const std::string & text : plain)
    {
        EXPECT_TRUE(ReceivedTask::ReadPlain(text, TaskCheck::Limits())) << text;
        EXPECT_TRUE(ExpectTheFieldsOfTheTask(text));
    }

    // The header with the kind's text and the version's given.
    const auto headerWith = [](const std::string & kind, const std::string & version) {
        return R"({"task_key_type":)" + kind +
            R"(,"task_key_sender":"svc","task_key_target":"caller","task_key_id":"7","task_key_version":")" + version +
            '"';
    };
    const std::string left[] = {
        // Taken by the parse: spaces, escapes, control bytes, a duplicate key, an unknown key,
        // another spelling of a number, a call without a name or a list, entries of other shapes.
        "{ " + headerWith("5", "1.2_x").substr(1) + "}",
        header + " }",
        header + "}\n",
        header + R"(,"task_key_error_text":"a\"b"})",
        header + R"(,"task_key_error_text":"tab)" + std::string("\t") + R"(here"})",
        header + R"(,"task_key_id":"8"})",
        header + R"(,"unknown":1})",
        headerWith("5.0", "1.2_x") + "}",
        header + R"(,"task_key_target_function":{"task_key_param_types":[],"task_key_param_values":[]}})",
        header + R"(,"task_key_target_function":{"task_key_target_function_name":"F","task_key_param_types":[]}})",
        header + R"(,"task_key_request_members":[{"task_key_member":"a"},7]})",
        header + R"(,"task_key_request_members":[{"task_key_member":"a","x":1}]})",
        header + R"(,"task_key_error":null})",
        // Refused by the parse, as before.
        headerWith("6", "1.2_x") + "}",
        headerWith("12", "1.2_x") + "}",
        headerWith("2", "1.2_x") + "}",
        R"({"task_key_type":5,"task_key_sender":"svc","task_key_target":"caller","task_key_version":"1.0"})",
        header + R"(,"task_key_router_versions":"1.0;x"})",
        headerWith("5", "x.y") + "}",
        header + R"(,"task_key_error":true)",
        header + "}}",
        header + R"(,"task_key_error":"true"})",
    };
    for (const std::string & text : left)
    {
        EXPECT_FALSE(ReceivedTask::ReadPlain(text, TaskCheck::Limits())) << text;
        ExpectTheFieldsOfTheTask(text);
    }
}

// The receiver's limits are the parse's to enforce, with its messages: a text past them is left to it.
TEST(ReceivedTask, LeavesATextPastTheLimitsToTheParse)
{
    const std::string text =
        R"({"task_key_type":4,"task_key_sender":"router","task_key_target":"caller","task_key_id":"7",)"
        R"("task_key_version":"1.0","task_key_router_versions":"1.0;2.0;3.0_abcd"})";
    const struct
    {
        TaskCheck::Limits limits;
        bool plain;
    } cases[] = {{{8, 3}, true}, {{5, 3}, false}, {{7, 3}, false}, {{8, 2}, false}};
    for (const auto & entry : cases)
    {
        SCOPED_TRACE(std::to_string(entry.limits.maxNameSize) + " " + std::to_string(entry.limits.maxVersions));
        EXPECT_EQ(ReceivedTask::ReadPlain(text, entry.limits).has_value(), entry.plain);
        std::string refusal;
        try
        {
            TaskCheck::Parse(text, entry.limits);
        }
        catch (const std::invalid_argument & error)
        {
            refusal = error.what();
        }
        try
        {
            ReceivedTask::Read(text, entry.limits);
            EXPECT_TRUE(refusal.empty()) << refusal;
        }
        catch (const std::invalid_argument & error)
        {
            EXPECT_EQ(error.what(), refusal);
        }
    }
}

// Each seed also as the members after a well-formed header, as the scan's fuzzer frames its inputs.
TEST(ReceivedTask, ReadsWhatTheTaskReadsForEverySeedOfTheFuzzers)
{
    const std::string header =
        R"({"task_key_type":5,"task_key_sender":"s","task_key_target":"t","task_key_id":"1","task_key_version":"1.0",)";
    int taken = 0;
    for (const char * corpus : {"task_scan", "task_text", "task_fields"})
        for (const auto & file : std::filesystem::directory_iterator(std::filesystem::path(FUZZ_CORPUS) / corpus))
        {
            std::ifstream input(file.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
            taken += ExpectTheFieldsOfTheTask(text) ? 1 : 0;
            taken += ExpectTheFieldsOfTheTask(header + text + '}') ? 1 : 0;
        }
    // Most seeds are refused by design; a corpus that lost its tasks would test little.
    EXPECT_GT(taken, 10);
}

} // namespace
