/*
 * Checks the task as a record: which keys and value kinds end up in its JSON text, and how a task
 * comes back from it. The document is the content of a task, while the version is also kept in
 * parsed form beside it, so the two have to stay in step through SetVersion, copying, moving and
 * assignment. Most checks parse the output again with Dom and compare single keys. Others compare
 * the raw text, where the order of keys and the spelling of numbers count too.
 */
#include "IPC/Task/Task.h"

#include "JsonDom.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
namespace TaskDetails = Kelstra::Tandrel::TaskDetails;
using TestSupport::Dom;

TEST(TaskRecord, ConstantsHoldTheWireTexts)
{
    // The texts are spelled out here on purpose of the comparison: if a constant changed, writer
    // and reader would still agree with each other, but not with a peer that uses the old text.
    const std::pair<const std::string &, const char *> constants[] = {
        {Task::s_keyType, "task_key_type"},
        {Task::s_keySender, "task_key_sender"},
        {Task::s_keyTarget, "task_key_target"},
        {Task::s_keyId, "task_key_id"},
        {Task::s_keyApiVersion, "task_key_version"},
        {Task::s_keyHasError, "task_key_error"},
        {Task::s_keyErrorText, "task_key_error_text"},
        {Task::s_queryResultNeeded, "task_key_query_result_needed"},
        {Task::s_keySupportedPeerVersions, "task_key_supported_versions"},
        {Task::s_keySupportedRouterVersions, "task_key_router_versions"},
        {Task::s_keyRequestMembers, "task_key_request_members"},
        {Task::s_keyMember, "task_key_member"},
        {Task::s_keyTargetFunction, "task_key_target_function"},
        {Task::s_keyTargetFunctionName, "task_key_target_function_name"},
        {Task::s_keyParamTypes, "task_key_param_types"},
        {Task::s_keyParamValues, "task_key_param_values"},
        {Task::s_taskNotFoundError, "task_not_found"},
        {Task::s_incorrectVersionError, "version_unsupported_by_target"},
        {Task::s_incorrectRouterVersionError, "router_version_unsupported"},
        {Task::s_invokationFailedError, "invocation_failed"},
        {Task::s_socketSendingError, "socket_sending_failed"},
    };
    for (const auto & [constant, text] : constants)
        EXPECT_EQ(constant, text);
}

TEST(TaskRecord, TypeNames)
{
    // Only 1 to 5 have names. Other numbers, negative or huge ones included, must give "Unknown"
    // and not index past a table.
    const std::pair<int, const char *> names[] = {
        {1, "ConnectionCheck"}, {2, "Hello"},   {3, "RequestMembers"}, {4, "RouterOnline"},     {5, "QueryResult"},
        {0, "Unknown"},         {6, "Unknown"}, {-1, "Unknown"},       {2147483647, "Unknown"},
    };
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare pointers.
    for (const auto & [number, name] : names)
        EXPECT_STREQ(TaskDetails::TypeName(static_cast<TaskDetails::Type>(number)), name) << number;
}

TEST(TaskRecord, VersionConstructorWritesIdAndVersionOnly)
{
    const Task task(ApiVersion(1, 2, 3, 4, "files"));
    const auto dom = Dom(task.ToJsonString());
    // Two keys and no more: type, sender and target are left out, not written as empty values.
    ASSERT_EQ(dom.size(), 2u);
    ASSERT_TRUE(dom.at("task_key_id").is_string()) << "the id travels as a string";
    EXPECT_EQ(dom.at("task_key_id").as_string(), task.GetId());
    EXPECT_EQ(dom.at("task_key_version").as_string(), "1.2.3.4_files");
    EXPECT_EQ(task.GetVersion(), ApiVersion(1, 2, 3, 4, "files"));
}

TEST(TaskRecord, TypeConstructorWritesTheHeader)
{
    // Eight characters with a null in the middle. The sender must be stored by length, since
    // stopping at the null would leave "editor".
    const std::string text("editor\0x", 8);
    // The view covers six characters of a longer literal and has no terminator at its end; code
    // that ignored the length would store "router!".
    const Task task(TaskDetails::Hello, text, std::string_view("router!", 6), ApiVersion(2, 0, 0, 0, ""));
    const auto dom = Dom(task.ToJsonString());
    ASSERT_EQ(dom.size(), 5u);
    EXPECT_TRUE(dom.at("task_key_id").is_string());
    EXPECT_EQ(dom.at("task_key_version").as_string(), "2.0.0.0");
    ASSERT_TRUE(dom.at("task_key_type").is_int64());
    EXPECT_EQ(dom.at("task_key_type").as_int64(), 2);
    EXPECT_EQ(std::string(dom.at("task_key_sender").as_string()), text);
    EXPECT_EQ(dom.at("task_key_target").as_string(), "router");
}

TEST(TaskRecord, RebuildFromTextGivesTheSameTask)
{
    // The version text is "1.0.-3.7_files_v2". Reading it back needs a negative number accepted
    // and the split made at the first underscore, so that the rest stays in the name.
    Task task(TaskDetails::QueryResult, "worker", "editor", ApiVersion(1, 0, -3, 7, "files_v2"));
    task.SetError(true);
    task.SetErrorText("invocation_failed");
    task.SetQueryResultNeeded(false);
    task.SetFunction("Open", {"string"}, {"report.txt"});

    const Task rebuilt(task.ToJsonString());
    // Equal text means that the keys also keep their order through the rebuild.
    EXPECT_EQ(rebuilt.ToJsonString(), task.ToJsonString());
    EXPECT_EQ(Dom(rebuilt.ToJsonString()), Dom(task.ToJsonString()));
    EXPECT_EQ(rebuilt.GetId(), task.GetId());
    EXPECT_EQ(rebuilt.GetVersion(), task.GetVersion());
    EXPECT_EQ(rebuilt.GetType(), TaskDetails::QueryResult);
    EXPECT_TRUE(rebuilt.HasError());
    EXPECT_EQ(rebuilt.GetErrorText(), "invocation_failed");
}

TEST(TaskRecord, ReceivedDocumentsKeepWhatTheSenderWrote)
{
    struct Case
    {
        const char * received;
        ApiVersion version;
    };
    const Case cases[] = {
        {R"({"task_key_version":"3.1"})", ApiVersion(3, 1, 0, 0, "")},
        {R"({"task_key_version":"3.1_"})", ApiVersion(3, 1, 0, 0, "")},
        {R"({"other":[null,1.25,-0,18446744073709551615],"task_key_version":"1.0.0.0_x"})",
         ApiVersion(1, 0, 0, 0, "x")},
        {R"({})", ApiVersion(0, 0, 0, 0, "")},
        {R"({"task_key_id":"abc"})", ApiVersion(0, 0, 0, 0, "")},
    };
    for (const Case & c : cases)
    {
        const Task task{std::string(c.received)};
        EXPECT_EQ(task.GetVersion(), c.version) << c.received;
        EXPECT_EQ(task.ToJsonString(), c.received) << "nothing added or lost";
    }
}

TEST(TaskRecord, SetVersionRewritesTextAndCache)
{
    Task task(ApiVersion(1, 0, 0, 0, "a"));
    task.SetVersion(ApiVersion(2, 5, 0, 1, "b"));
    EXPECT_EQ(task.GetVersion(), ApiVersion(2, 5, 0, 1, "b"));
    // The empty name follows a version named "b", so a name left over in the parsed copy would
    // show here.
    task.SetVersion(ApiVersion(3, 0, 0, 0, ""));
    EXPECT_EQ(task.GetVersion(), ApiVersion(3, 0, 0, 0, ""));
    const auto dom = Dom(task.ToJsonString());
    EXPECT_EQ(dom.size(), 2u);
    EXPECT_EQ(dom.at("task_key_version").as_string(), "3.0.0.0");
    // The old text must be gone from the whole document, not just hidden behind a second key.
    EXPECT_EQ(task.ToJsonString().find("2.5.0.1"), std::string::npos);
}

TEST(TaskRecord, CopyMoveAndAssignment)
{
    Task original(TaskDetails::Hello, "editor", "router", ApiVersion(1, 2, 3, 4, "files"));
    // Kept apart as the reference, because original is moved from further down.
    const std::string text = original.ToJsonString();

    Task copy(original);
    copy.SetSender("changed");
    EXPECT_EQ(original.GetSender(), "editor") << "copies are independent";
    EXPECT_EQ(copy.GetId(), original.GetId());

    // Starts with another version, so an assignment that copied the document but not the parsed
    // version would be caught.
    Task assigned(ApiVersion(9, 9, 9, 9, "other"));
    assigned = original;
    EXPECT_EQ(assigned.ToJsonString(), text);
    EXPECT_EQ(assigned.GetVersion(), original.GetVersion());
    Task & self = assigned;
    // Self-assignment must leave the document intact, which fails if the target is cleared before
    // the source is read.
    assigned = self;
    EXPECT_EQ(assigned.ToJsonString(), text);

    Task moved(std::move(original));
    EXPECT_EQ(moved.ToJsonString(), text);
    EXPECT_EQ(moved.GetVersion(), ApiVersion(1, 2, 3, 4, "files"));
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from task is tested
    EXPECT_EQ(original.GetVersion(), ApiVersion(1, 2, 3, 4, "")) << "moved-from: the numbers stay, the name goes";

    Task moveAssigned(ApiVersion(0, 0, 0, 0, ""));
    // Move assignment has to carry the document over and take the version name out of the source,
    // just as the move constructor does.
    moveAssigned = std::move(moved);
    EXPECT_EQ(moveAssigned.ToJsonString(), text);
    EXPECT_EQ(moved.GetVersion().GetName(), ""); // NOLINT(bugprone-use-after-move): the moved-from task is tested

    // A moved-from task can be assigned again and then reports the new version in full, with its
    // name.
    original = Task(ApiVersion(5, 0, 0, 0, "again"));
    EXPECT_EQ(original.GetVersion(), ApiVersion(5, 0, 0, 0, "again"));
}
