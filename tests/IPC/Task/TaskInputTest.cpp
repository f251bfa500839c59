/*
 * Feeds broken JSON text and values of the wrong kind to Task and checks the error each one
 * raises. Text that is not one complete JSON object, or whose version can't be read, fails in the
 * constructor. Other keys are checked when a getter or ToString reads them, so a task with a bad
 * sender can be built and fails later. The cases are tables run through one helper that compares
 * the exception type and a part of its message.
 */
#include "Core/DataError.h"
#include "IPC/Task/Task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using Kelstra::Core::DataError;
using Kelstra::Tandrel::Task;
using testing::HasSubstr;

namespace {

// Passes when the action throws Error, or a type derived from it, with the message somewhere in
// what(). Error can't be deduced from the arguments, so each call names it. The last parameter
// labels the failing case.
template <class Error>
void ExpectError(const std::function<void()> & action, const std::string & message, const std::string & what)
{
    try
    {
        action();
        ADD_FAILURE() << what << ": no exception";
    }
    catch (const Error & error)
    {
        EXPECT_THAT(error.what(), HasSubstr(message)) << what;
    }
    catch (...)
    {
        // Reached when the exception doesn't match Error, so a wrong type fails this one case and
        // the loop over the table goes on.
        ADD_FAILURE() << what << ": an exception of another type";
    }
}

// A valid document from which the first cases are made by cutting characters off or adding some,
// so the damage is the only possible reason for the error.
const std::string good =
    R"({"task_key_id":"1","task_key_version":"1.0.0.0_files","task_key_type":2,"task_key_sender":"editor"})";

} // namespace

TEST(TaskInput, MalformedTextIsRejectedWithItsReason)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    // Dropping the last character loses the closing brace, and 40 characters end inside the
    // version text; both count as incomplete. Offsets start at 0, so an extra brace after the
    // document is reported at good.size(). Repeated '[' nests until the depth limit, while a
    // second '{' is already malformed because a key must follow the first. The balanced 50000
    // brackets show that depth alone is enough for rejection.
    const std::vector<Case> cases = {
        {good.substr(0, good.size() - 1), "incomplete JSON"},
        {good.substr(0, 40), "incomplete JSON"},
        {good + "}", "offset " + std::to_string(good.size()) + ": unexpected text"},
        {good + "garbage", "unexpected text"},
        {std::string(100000, '['), "too deep"},
        {std::string(100000, '{'), "JSON text malformed"},
        {"{\"a\":" + std::string(50000, '[') + std::string(50000, ']') + "}", "too deep"},
        {"", "incomplete JSON"},
        {"[" + good + "]", "not an object but array"},
        {R"("task_key_version")", "not an object but string"},
        {"42", "not an object but integer"},
        {"null", "not an object but null"},
        {"{'a':1}", "syntax error"},
    };
    // The label is cut to 60 characters because some inputs are 100000 long.
    for (const Case & c : cases)
        ExpectError<DataError>([&] { Task task(c.text); }, c.message, c.text.substr(0, 60));
}

TEST(TaskInput, AVersionThatDoesNotParseIsRejected)
{
    // The message quotes the part before the underscore, "1.x", since that is what fails to parse.
    // Unparsable text gives invalid_argument, whereas a version that isn't a string gives
    // DataError.
    ExpectError<std::invalid_argument>([] { Task task(std::string(R"({"task_key_version":"1.x_files"})")); }, "\"1.x\"",
                                       "malformed version text");
    ExpectError<DataError>([] { Task task(std::string(R"({"task_key_version":1})")); },
                           "expected string, found integer", "version of the wrong kind");
}

TEST(TaskInput, EveryKeyHoldingAValueOfTheWrongKindGivesAClearError)
{
    struct Case
    {
        const char * document;
        std::function<void(const Task &)> read;
        const char * message;
    };
    // Kinds are matched strictly: 2.0 is no integer, 1 is no boolean, and 18446744073709551615 is
    // reported as a number because it exceeds the signed 64-bit range. In "1.0;x" the first piece
    // parses and the second raises the error. None of the documents has a version key, which
    // construction accepts.
    const std::vector<Case> cases = {
        {R"({"task_key_type":"2"})", [](const Task & t) { t.GetType(); }, "expected integer, found string"},
        {R"({"task_key_type":2.0})", [](const Task & t) { t.GetType(); }, "expected integer, found number 2.0"},
        {R"({"task_key_type":18446744073709551615})", [](const Task & t) { t.GetType(); }, "found number"},
        {R"({"task_key_type":true})", [](const Task & t) { t.ToString(); }, "expected integer, found boolean"},
        {R"({"task_key_sender":5})", [](const Task & t) { t.GetSender(); }, "expected string, found integer"},
        {R"({"task_key_sender":[]})", [](const Task & t) { t.ToString(); }, "expected string, found array"},
        {R"({"task_key_target":{}})", [](const Task & t) { t.GetTarget(); }, "expected string, found object"},
        {R"({"task_key_id":1})", [](const Task & t) { t.GetId(); }, "expected string, found integer"},
        {R"({"task_key_error":"true"})", [](const Task & t) { t.HasError(); }, "expected boolean, found string"},
        {R"({"task_key_error":1})", [](const Task & t) { t.HasError(); }, "expected boolean, found integer"},
        {R"({"task_key_error_text":false})", [](const Task & t) { t.GetErrorText(); },
         "expected string, found boolean"},
        {R"({"task_key_query_result_needed":0})", [](const Task & t) { t.IsQueryResultNeeded(); },
         "expected boolean, found integer"},
        {R"({"task_key_supported_versions":["1.0"]})", [](const Task & t) { t.GetVersionsList(); },
         "expected string, found array"},
        {R"({"task_key_router_versions":1})", [](const Task & t) { t.GetRouterVersions(); },
         "expected string, found integer"},
        {R"({"task_key_supported_versions":"1.0;x"})", [](const Task & t) { t.GetVersionsList(); }, "\"x\""},
        {R"({"task_key_request_members":{}})", [](const Task & t) { t.GetMembersList(); },
         "expected array, found object"},
        {R"({"task_key_request_members":[{"task_key_member":1}]})", [](const Task & t) { t.GetMembersList(); },
         "expected string, found integer"},
        {R"({"task_key_target_function":"Open"})", [](const Task & t) { t.GetTargetFunction(); },
         "expected object, found string"},
        {R"({"task_key_target_function":{"task_key_target_function_name":7}})",
         [](const Task & t) { t.GetTargetFunction(); }, "expected string, found integer"},
        {R"({"task_key_target_function":{"task_key_param_types":{}}})", [](const Task & t) { t.ToString(); },
         "expected array, found object"},
        {R"({"task_key_target_function":{"task_key_param_types":["int"],"task_key_param_values":[{}]}})",
         [](const Task & t) { t.GetTargetFunction(); }, "expected object, found string"},
        {R"({"task_key_target_function":{"task_key_param_types":[{"task_key_param_types":1}],
             "task_key_param_values":[{"task_key_param_values":"1"}]}})",
         [](const Task & t) { t.GetTargetFunction(); }, "expected string, found integer"},
    };
    for (const Case & c : cases)
    {
        const Task task{std::string(c.document)};
        const std::string before = task.ToJsonString();
        // Expecting std::exception leaves the exact type open, as a bad version piece and a value
        // of the wrong kind need not throw the same one; the message tells the cases apart.
        ExpectError<std::exception>([&] { c.read(task); }, c.message, c.document);
        EXPECT_EQ(task.ToJsonString(), before) << "a failed read changes nothing";
    }
}
