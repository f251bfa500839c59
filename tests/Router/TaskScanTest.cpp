// The router's one-pass scan takes and refuses what TaskCheck takes and refuses, for the same reason,
// and reads the fields that a Task built from the text reads.
#include "Router/detail/TaskScan.h"
#include "Protocol/TaskCheck.h"

#include "IPC/Task/Task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
using Kelstra::Tandrel::Protocol::PlainTaskReader;
using Kelstra::Tandrel::Protocol::TaskCheck;
using Kelstra::Tandrel::Routing::TaskScan;
namespace TaskDetails = Kelstra::Tandrel::TaskDetails;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

const TaskCheck::Limits routerLimits{256, 64};

// Both ways in which the plain reader may scan the bytes; each must read every text alike.
const PlainTaskReader::Bytes allBytes[] = {PlainTaskReader::Bytes::Fastest, PlainTaskReader::Bytes::Words};

// A task object: the header, then more members.
std::string TaskText(const std::string & type, const std::string & more = "", const std::string & version = "1.0_t")
{
    return R"({"task_key_type":)" + type +
        R"(,"task_key_sender":"a","task_key_target":"b","task_key_id":"7","task_key_version":")" + version + '"' +
        more + '}';
}

std::string Call(const std::string & function) { return TaskText("5", R"(,"task_key_target_function":)" + function); }

// The message with which read refuses a text, or "" when it takes it.
std::string Refusal(const std::function<void()> & read)
{
    try
    {
        read();
        return "";
    }
    catch (const std::invalid_argument & error)
    {
        return error.what();
    }
}

TEST(TaskScan, TakesAndRefusesWhatTheCheckDoesForTheSameReason)
{
    struct Case
    {
        std::string text;
        // Part of the refusal's message; empty for a text that both take.
        std::string reason;
    };
    // With the task and the object around them, at the core's nesting limit.
    const std::string nested = std::string(62, '[') + std::string(62, ']');
    const Case cases[] = {
        // Well-formed tasks of every kind.
        {TaskText("1"), ""},
        {TaskText("2", R"(,"task_key_supported_versions":"1.0_t;2.0_t")"), ""},
        {TaskText("3", R"(,"task_key_request_members":[{"task_key_member":"w"},7,[],{"other":1},{}])"), ""},
        {TaskText("4", R"(,"task_key_router_versions":"1.0_t","task_key_error":true,"task_key_error_text":"x")"), ""},
        {Call(R"({"task_key_target_function_name":"Echo","task_key_param_types":[{"task_key_param_types":"s"}],)"
              R"("task_key_param_values":[{"task_key_param_values":"v"}]})"),
         ""},
        {" \n" + TaskText("1", R"(,"unknown":{"deep":)" + nested + R"(,"n":[1.5,-0,1e999]})") + " \t", ""},
        {R"({"task_key_typ\u0065":1,"task_key_s\u0065nder":"\u00e9\n","task_key_target":"\"b\"",)"
         R"("task_key_id":"\/","task_key_version":"1.0_\u0074"})",
         ""},
        {TaskText("1", "", "1.0_caf\xc3\xa9 \xff"), ""},
        // Duplicate keys: the last one counts, as in the core's tree.
        {TaskText("1", R"(,"task_key_type":9)"), "unknown kind 9"},
        {TaskText("9", R"(,"task_key_type":2,"task_key_supported_versions":"1.0")"), ""},
        {Call(R"({"task_key_target_function_name":1,"task_key_target_function_name":"Echo"})"), ""},
        {Call(R"({"task_key_param_types":[5],"task_key_param_types":[],"task_key_param_values":[1]})"), ""},
        {TaskText("5", R"(,"task_key_target_function":{},"task_key_target_function":[])"),
         "key task_key_target_function holds array, expected object"},
        // Malformed JSON, with the core's offsets and reasons.
        {"hello there", "malformed JSON: JSON text malformed at offset 0: "},
        {"", "malformed JSON"},
        {TaskText("1") + "}", "unexpected text after the JSON value"},
        {TaskText("1").substr(0, 40), "malformed JSON"},
        {std::string(100, '[') + std::string(100, ']'), "malformed JSON"},
        {TaskText("1", R"(,"x":)" + std::string(64, '[') + std::string(64, ']')), "malformed JSON"},
        {TaskText("1", R"(,"task_key_sender":"\ud800")"), "malformed JSON"},
        {TaskText("1", R"(,"x":"\q")"), "malformed JSON"},
        // The top level and the header.
        {"[1,2]", "not a JSON object but array"},
        {"-0", "not a JSON object but number"},
        {R"("task")", "not a JSON object but string"},
        {R"({"task_key_type":1,"task_key_target":"router","task_key_id":"1","task_key_version":"1.0"})",
         "missing key task_key_sender"},
        {R"({"task_key_sender":7})", "missing key task_key_type"},
        {TaskText(R"("1")"), "key task_key_type holds string, expected integer"},
        {TaskText("1.0"), "key task_key_type holds number, expected integer"},
        {TaskText("-0"), "key task_key_type holds number, expected integer"},
        {TaskText("18446744073709551615"), "key task_key_type holds number, expected integer"},
        {TaskText("4294967298"), "unknown kind 4294967298"},
        {TaskText("0"), "unknown kind 0"},
        {TaskText("1", R"(,"task_key_id":7)"), "key task_key_id holds integer, expected string"},
        {TaskText("1", R"(,"task_key_sender":null)"), "key task_key_sender holds null, expected string"},
        {TaskText("2"), "missing key task_key_supported_versions in a Hello"},
        {TaskText("1", "", "x.y"), "malformed field"},
        {TaskText("1", "", "1..0"), "malformed field"},
        // An empty version text reads as 0.0.0.0, in the header and in the lists alike.
        {TaskText("1", "", ""), ""},
        {TaskText("2", R"(,"task_key_supported_versions":"1.0;;2.0")"), ""},
        {TaskText("4", R"(,"task_key_router_versions":"")"), ""},
        // The optional keys' kinds, in the check's order.
        {TaskText("5", R"(,"task_key_query_result_needed":false,"task_key_error":null)"),
         "key task_key_error holds null, expected boolean"},
        {TaskText("5", R"(,"task_key_query_result_needed":"yes","task_key_error":1)"),
         "key task_key_error holds integer, expected boolean"},
        {TaskText("5", R"(,"task_key_query_result_needed":"yes")"),
         "key task_key_query_result_needed holds string, expected boolean"},
        {TaskText("5", R"(,"task_key_error_text":[])"), "key task_key_error_text holds array, expected string"},
        {TaskText("3", R"(,"task_key_request_members":{})"),
         "key task_key_request_members holds object, expected array"},
        {TaskText("5", R"(,"task_key_target_function":"Echo")"),
         "key task_key_target_function holds string, expected object"},
        // The receiver's limits.
        {R"({"task_key_type":1,"task_key_sender":")" + std::string(257, 's') +
             R"(","task_key_target":"b","task_key_id":"1","task_key_version":"1.0"})",
         "sender of 257 bytes, more than the limit of 256"},
        {R"({"task_key_type":1,"task_key_sender":"a","task_key_target":")" + std::string(128, 't') +
             std::string(128, 't') + R"(\u00e9","task_key_id":"1","task_key_version":"1.0"})",
         "target of 258 bytes, more than the limit of 256"},
        {TaskText("2", R"(,"task_key_supported_versions":")" + std::string(64, ';') + '"'),
         "65 versions in task_key_supported_versions, more than the limit of 64"},
        {TaskText("4", R"(,"task_key_router_versions":")" + std::string(70, ';') + '"'),
         "71 versions in task_key_router_versions, more than the limit of 64"},
        {TaskText("2", R"(,"task_key_supported_versions":"1.0;1.2.3.4_)" + std::string(249, 'n') + '"'),
         "a version of 257 bytes in task_key_supported_versions, more than the limit of 256"},
        {TaskText("4", R"(,"task_key_router_versions":"1.2.3.4_)" + std::string(248, 'n') + R"(;1.0")"), ""},
        // The version lists, read as Task reads them.
        {TaskText("2", R"(,"task_key_supported_versions":"1.0;1.x")"), "malformed field"},
        {TaskText("1", R"(,"task_key_supported_versions":"1.0;x")"), "malformed field"},
        {TaskText("4", R"(,"task_key_router_versions":"1.0;1.2.3.4.5")"), "malformed field"},
        // The member list: entries that are objects hold a text or nothing under the member key.
        {TaskText("3", R"(,"task_key_request_members":[{"task_key_member":1.5}])"),
         "malformed field: DataStore: expected string, found number 1.5"},
        {TaskText("3", R"(,"task_key_request_members":[{"task_key_member":[]},{"task_key_member":1}])"),
         "malformed field: DataStore: expected string, found array"},
        // The call, in the order in which ReadCall reads it.
        {Call(R"({"task_key_target_function_name":-0})"),
         "malformed field: DataStore: expected string, found number -0"},
        {Call(R"({"task_key_param_values":5,"task_key_param_types":{}})"),
         "malformed field: DataStore: expected array, found object"},
        {Call(R"({"task_key_param_values":5,"task_key_param_types":[]})"),
         "malformed field: DataStore: expected array, found integer"},
        {Call(R"({"task_key_param_types":[{},"t"],"task_key_param_values":[null,{"task_key_param_values":true}]})"),
         "malformed field: DataStore: expected object, found string"},
        {Call(R"({"task_key_param_types":[{},{}],"task_key_param_values":[null,{"task_key_param_values":true}]})"),
         "malformed field: DataStore: expected string, found boolean"},
        {Call(R"({"task_key_param_types":[{"task_key_param_types":"int"},7],"task_key_param_values":[{}]})"), ""},
        {Call(R"({"task_key_param_types":[{"task_key_param_types":{}}]})"), ""},
        {Call(R"({"task_key_param_types":[{"task_key_param_types":{}}],"task_key_param_values":[1]})"),
         "malformed field: DataStore: expected string, found object"},
        {Call("null"), "key task_key_target_function holds null, expected object"},
    };
    for (const Case & c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string refusal = Refusal([&] { TaskCheck::Parse(c.text, routerLimits); });
        EXPECT_EQ(Refusal([&] { TaskScan::Read(c.text, routerLimits); }), refusal);
        if (c.reason.empty())
            EXPECT_EQ(refusal, "");
        else
            EXPECT_THAT(refusal, HasSubstr(c.reason));
    }
}

TEST(TaskScan, ReadsTheFieldsThatTheTaskReads)
{
    const std::string texts[] = {
        TaskText("2", R"(,"task_key_supported_versions":"1.0_t;2.0.1_u","task_key_query_result_needed":true)"),
        R"({"task_key_type":5,"task_key_sender":"caf\u00e9\n","task_key_target":"w\"x","task_key_id":"\u0031",)"
        R"("task_key_version":"1.2.3.4_f\u0069les","task_key_error":true,"task_key_sender":"ed\\itor",)"
        R"("task_key_target_function":{"task_key_target_function_name":"Op\u0065n"}})",
        TaskText("1", R"(,"task_key_target_function":{"task_key_target_function_name":null})"),
    };
    for (const std::string & text : texts)
    {
        SCOPED_TRACE(text);
        const Task task = TaskCheck::Parse(text, routerLimits);
        const TaskScan::Fields fields = TaskScan::Read(text, routerLimits);
        EXPECT_EQ(fields.type, task.GetType());
        EXPECT_EQ(fields.sender.View(), task.GetSender());
        EXPECT_EQ(fields.target.View(), task.GetTarget());
        EXPECT_EQ(fields.id.View(), task.GetId());
        EXPECT_EQ(fields.version, task.GetVersion());
        EXPECT_EQ(fields.queryResultNeeded, task.IsQueryResultNeeded());
        EXPECT_EQ(fields.hasError, task.HasError());
        EXPECT_EQ(fields.functionName.View(), task.GetTargetFunction().name);
    }

    const TaskScan::Fields hello = TaskScan::Read(texts[0], routerLimits);
    EXPECT_THAT(hello.peerVersions, ElementsAre(ApiVersion(1, 0, 0, 0, "t"), ApiVersion(2, 0, 1, 0, "u")));
    EXPECT_FALSE(hello.hasCall);

    const TaskScan::Fields call = TaskScan::Read(texts[1], routerLimits);
    EXPECT_EQ(call.type, TaskDetails::QueryResult);
    EXPECT_EQ(call.sender.View(), "ed\\itor");
    EXPECT_EQ(call.target.View(), "w\"x");
    EXPECT_EQ(call.version, ApiVersion(1, 2, 3, 4, "files"));
    EXPECT_TRUE(call.hasCall);
    EXPECT_EQ(call.functionName.View(), "Open");
    EXPECT_TRUE(call.peerVersions.empty());
}

// The fields of two reads of one text are the same.
void ExpectSameFields(const TaskScan::Fields & plain, const TaskScan::Fields & full)
{
    EXPECT_EQ(plain.type, full.type);
    EXPECT_EQ(plain.sender.View(), full.sender.View());
    EXPECT_EQ(plain.target.View(), full.target.View());
    EXPECT_EQ(plain.id.View(), full.id.View());
    EXPECT_EQ(plain.version, full.version);
    EXPECT_EQ(plain.queryResultNeeded, full.queryResultNeeded);
    EXPECT_EQ(plain.hasError, full.hasError);
    EXPECT_EQ(plain.peerVersions, full.peerVersions);
    EXPECT_EQ(plain.hasCall, full.hasCall);
    EXPECT_EQ(plain.functionName.View(), full.functionName.View());
}

TEST(TaskScan, TextsAsSendersWriteThemTakeThePlainReaderAndReadAsTheParserReadsThem)
{
    Task call(TaskDetails::QueryResult, "caller-1", "svc-1", ApiVersion(1, 0, 0, 0, "tandrel"));
    call.SetFunction("Echo", {"string", "int"}, {std::string(300, 'p'), "42"});
    call.SetQueryResultNeeded(true);
    Task answer(TaskDetails::QueryResult, "svc-1", "caller-1", ApiVersion(1, 0, 0, 0, "tandrel"));
    answer.SetId(call.GetId());
    answer.SetFunction("Echo", {"string"}, {"ok"});
    Task hello(TaskDetails::Hello, "caller-1", "router", ApiVersion(1, 0, 0, 0, "tandrel"));
    hello.SetPeerSupportedVersions({ApiVersion(1, 0, 0, 0, "tandrel"), ApiVersion(2, 1, 0, 0, "tandrel")});
    Task members(TaskDetails::RequestMembers, "router", "caller-1", ApiVersion(1, 0, 0, 0, "tandrel"));
    members.SetMembersList({"svc-1", "caller-1"});
    Task online(TaskDetails::RouterOnline, "router", "caller-1", ApiVersion(1, 0, 0, 0, "tandrel"));
    online.SetRouterSupportedVersions({ApiVersion(1, 0, 0, 0, "tandrel")});
    online.SetError(true);
    online.SetErrorText("not registered");
    const std::string nested = std::string(60, '[') + R"({"k":[true,false,null,-12,0,"s"]})" + std::string(60, ']');
    const std::string texts[] = {
        call.ToJsonString(),
        answer.ToJsonString(),
        hello.ToJsonString(),
        members.ToJsonString(),
        online.ToJsonString(),
        // Bytes of any value in strings, valid UTF-8 or not; long strings; space between tokens.
        TaskText("1", R"(,"task_key_error_text":")" + std::string(5000, 'x') + '"', "1.0_caf\xc3\xa9 \x7f\xff"),
        // Larger than the copy that the reader keeps, with a shorter text after it.
        TaskText("1", R"(,"task_key_error_text":")" + std::string(300 * 1024, 'x') + '"', "1.0_large"),
        " \t\r\n" + TaskText("5", R"( , "task_key_target_function" : { "task_key_target_function_name" : "Op" } )") +
            "\n",
        // Values no check reads, nested to the core's limit with the task and the object around them.
        TaskText("1", R"(,"unknown":{"deep":)" + nested + R"(,"n":[123456789012345678,-1,{}]},"x":[])"),
        // Lists as the readers read them: entries without their key, other keys, members that are not
        // objects, null in place of a list or a name.
        Call(R"({"task_key_target_function_name":null,"task_key_param_types":[{},{"x":1}],)"
             R"("task_key_param_values":null,"other":[{"task_key_param_types":5}]})"),
        TaskText("3", R"(,"task_key_request_members":[{"task_key_member":null},7,"w",[],{}])"),
        // Refused by the checks that follow, which are the same whichever reader read the text.
        TaskText("9"),
        TaskText("2"),
        R"({"task_key_type":1,"task_key_sender":"a","task_key_target":"b","task_key_id":7,"task_key_version":"1"})",
        Call(R"({"task_key_target_function_name":{}})"),
    };
    for (const PlainTaskReader::Bytes bytes : allBytes)
        for (const std::string & text : texts)
        {
            SCOPED_TRACE(text);
            SCOPED_TRACE(static_cast<int>(bytes));
            std::optional<TaskScan::Fields> plain;
            const std::string plainRefusal = Refusal([&] { plain = TaskScan::ReadPlain(text, routerLimits, bytes); });
            std::optional<TaskScan::Fields> full;
            const std::string fullRefusal = Refusal([&] { full = TaskScan::ReadFull(text, routerLimits); });
            EXPECT_EQ(plainRefusal, fullRefusal);
            EXPECT_EQ(plainRefusal, Refusal([&] { TaskCheck::Parse(text, routerLimits); }));
            if (!plainRefusal.empty())
                continue;
            ASSERT_TRUE(plain.has_value());
            ExpectSameFields(*plain, *full);
        }
}

TEST(TaskScan, TextsThatThePlainReaderLeavesToTheParserAreReadAsTheParserReadsThem)
{
    const std::string texts[] = {
        // Escapes, in keys and in strings.
        TaskText("1", R"(,"task_key_error_text":"a\nb")"),
        std::string(R"({"task_key_typ\u0065":1,"task_key_sender":"a","task_key_target":"b",)") +
            R"("task_key_id":"7","task_key_version":"1.0"})",
        TaskText("1", R"(,"x\"":1)"),
        // Numbers that are not short integers, or are -0.
        TaskText("-0"),
        TaskText("1", R"(,"x":1.5)"),
        TaskText("1", R"(,"x":1e3)"),
        TaskText("1", R"(,"x":1234567890123456789)"),
        TaskText("1", R"(,"x":-9223372036854775808)"),
        TaskText("1", R"(,"x":01)"),
        Call(R"({"task_key_target_function_name":2.5})"),
        // Duplicate keys of the task and of the call.
        TaskText("1", R"(,"task_key_type":2,"task_key_supported_versions":"1.0")"),
        Call(R"({"task_key_target_function_name":"a","task_key_target_function_name":"b"})"),
        // Nesting beyond the core's limit; lists whose entries a reader refuses or that are not objects.
        TaskText("1", R"(,"x":)" + std::string(64, '[') + std::string(64, ']')),
        Call(R"({"task_key_param_types":[null],"task_key_param_values":[{"task_key_param_values":1}]})"),
        TaskText("3", R"(,"task_key_request_members":[{"task_key_member":[]}])"),
        // Malformed text of any kind.
        "",
        "[]",
        TaskText("1") + ",",
        TaskText("1").substr(0, 60),
        TaskText("1", R"(,"x":tru)"),
        TaskText("1", R"(,"x":[1,])"),
        TaskText("1", std::string(R"(,"x":"a)") + '\0' + R"(b")"),
    };
    for (const std::string & text : texts)
    {
        SCOPED_TRACE(text);
        for (const PlainTaskReader::Bytes bytes : allBytes)
            EXPECT_FALSE(TaskScan::ReadPlain(text, routerLimits, bytes).has_value());
        const std::string refusal = Refusal([&] { TaskCheck::Parse(text, routerLimits); });
        std::optional<TaskScan::Fields> read;
        EXPECT_EQ(Refusal([&] { read = TaskScan::Read(text, routerLimits); }), refusal);
        if (refusal.empty())
            ExpectSameFields(*read, TaskScan::ReadFull(text, routerLimits));
    }
}

// The scans of a string stop at its first '"', '\\' or control byte wherever it falls in a block of 16
// or 8 bytes, and the text may end anywhere in one: strings of every length up to three blocks, with
// a stop at every offset, in texts whose sizes cross a multiple of 16 one byte at a time.
TEST(TaskScan, EveryStopInAStringAndEveryEndOfTheTextIsFoundByBothScans)
{
    for (std::size_t size = 0; size <= 48; ++size)
    {
        const std::string sender(size, 's');
        const auto withSender = [](const std::string & name) {
            return R"({"task_key_type":1,"task_key_target":"b","task_key_id":"7","task_key_version":"1.0",)"
                   R"("task_key_sender":")" +
                name + R"("})";
        };
        const std::string plain = withSender(sender);
        // Cut before its '}', and inside the string, whose scan then meets the text's end.
        std::vector<std::string> leftToTheParser = {plain.substr(0, plain.size() - 1),
                                                    plain.substr(0, plain.size() - 2)};
        for (std::size_t at = 0; at < size; ++at)
            for (const char stop : {'\\', '\x01', '\x1f', '\0'})
            {
                std::string name = sender;
                name[at] = stop;
                // An escape that the parser takes, or a control byte that it refuses.
                leftToTheParser.push_back(withSender(stop == '\\' ? name.insert(at + 1, "n") : name));
            }
        for (const PlainTaskReader::Bytes bytes : allBytes)
        {
            SCOPED_TRACE(plain);
            SCOPED_TRACE(static_cast<int>(bytes));
            const std::optional<TaskScan::Fields> read = TaskScan::ReadPlain(plain, routerLimits, bytes);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->sender.View(), sender);
            for (const std::string & text : leftToTheParser)
            {
                SCOPED_TRACE(text);
                EXPECT_FALSE(TaskScan::ReadPlain(text, routerLimits, bytes).has_value());
            }
        }
        for (const std::string & text : leftToTheParser)
        {
            SCOPED_TRACE(text);
            EXPECT_EQ(Refusal([&] { TaskScan::Read(text, routerLimits); }),
                      Refusal([&] { TaskCheck::Parse(text, routerLimits); }));
        }
    }
}

// A text that has the shape of one read before, other bytes inside its strings, is read by comparing
// the bytes around the strings: it reads as the parser reads it, and any other change of the text
// (a key, a number, a literal, space, its length) is read as if no text had come before.
TEST(TaskScan, TextsOfAShapeReadBeforeReadAsTheParserReadsThem)
{
    const auto call = [](const std::string & sender, const std::string & id, const std::string & value) {
        Task task(TaskDetails::QueryResult, sender, "svc-1", ApiVersion(1, 0, 0, 0, "tandrel"));
        task.SetFunction("Echo", {"string"}, {value});
        task.SetQueryResultNeeded(true);
        std::string text = task.ToJsonString();
        const std::string key = R"("task_key_id":")";
        const std::size_t at = text.find(key) + key.size();
        return text.replace(at, text.find('"', at) - at, id);
    };
    const std::string before = call("caller-1", "1", std::string(96, 'p'));
    const auto replaced = [&](const std::string & what, const std::string & with) {
        std::string text = before;
        return text.replace(text.find(what), what.size(), with);
    };
    std::vector<std::string> texts;
    for (std::size_t size = 0; size <= 40; size += 3)
        texts.push_back(call(std::string(size, 'c'), std::string(size / 2, '9'), std::string(size * 2, 'v')));
    texts.insert(texts.end(),
                 {
                     replaced("svc-1", ""),
                     replaced("Echo", "Echo and more"),
                     replaced(R"("task_key_target")", R"("task_key_targex")"),
                     replaced(R"("task_key_type":5)", R"("task_key_type":1)"),
                     replaced("true", "false"),
                     replaced("caller-1", "caller\u002d1"),
                     replaced("caller-1", std::string("caller", 7)),
                     replaced(R"(,"task_key_sender")", R"(, "task_key_sender")"),
                     before.substr(0, before.size() - 1),
                     before + " ",
                     before + "}",
                 });
    for (const PlainTaskReader::Bytes bytes : allBytes)
        for (const std::string & text : texts)
        {
            SCOPED_TRACE(text);
            SCOPED_TRACE(static_cast<int>(bytes));
            PlainTaskReader::Forget();
            ASSERT_TRUE(TaskScan::ReadPlain(before, routerLimits, bytes).has_value());
            std::optional<TaskScan::Fields> plain;
            const std::string refusal = Refusal([&] { plain = TaskScan::ReadPlain(text, routerLimits, bytes); });
            const std::string checkRefusal = Refusal([&] { TaskCheck::Parse(text, routerLimits); });
            // Left to the parser, or read.
            if (refusal.empty() && !plain)
            {
                EXPECT_EQ(Refusal([&] { TaskScan::Read(text, routerLimits); }), checkRefusal);
                continue;
            }
            EXPECT_EQ(refusal, checkRefusal);
            if (!refusal.empty())
                continue;
            ExpectSameFields(*plain, TaskScan::ReadFull(text, routerLimits));
            const std::less<const char *> less;
            EXPECT_FALSE(less(plain->sender.View().data(), text.data()));
            EXPECT_TRUE(less(plain->sender.View().data(), text.data() + text.size()));
        }
}

TEST(TaskScan, PlainTextsAreViewsIntoTheTextAndDecodedOnesAreCopiesThatTravelWithTheFields)
{
    const std::string text =
        R"({"task_key_type":1,"task_key_sender":"plain","task_key_target":"esc\u0061ped","task_key_id":"1",)"
        R"("task_key_version":"1.0"})";
    std::optional<TaskScan::Fields> fields = TaskScan::Read(text, routerLimits);
    const std::less<const char *> before;
    const std::string_view sender = fields->sender.View();
    EXPECT_FALSE(before(sender.data(), text.data()));
    EXPECT_TRUE(before(sender.data(), text.data() + text.size()));

    // Copied and moved, the decoded text goes along; the original is gone.
    TaskScan::Fields copy = *fields;
    fields.reset();
    const TaskScan::Fields moved = std::move(copy);
    EXPECT_EQ(moved.target.View(), "escaped");
    EXPECT_EQ(moved.sender.View(), "plain");
}

} // namespace
