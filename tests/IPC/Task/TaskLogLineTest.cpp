/*
 * Checks the one-line text that ToString gives for logging. The line names sender and target, then
 * shows the call with its parameter values and version if the task has one, and otherwise the name
 * of its type. Rendering must not alter the task. A last test compares the line with the
 * descriptor from GetTargetFunction, including the errors both raise on a malformed call.
 */
#include "IPC/Task/Task.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
namespace TaskDetails = Kelstra::Tandrel::TaskDetails;

TEST(TaskLogLine, RendersSenderTargetAndEitherTheCallOrTheKind)
{
    struct Case
    {
        const char * what;
        // A factory and not a finished Task, so that cases can apply setters or rebuild from text,
        // and each task is made only when its case runs.
        std::function<Task()> make;
        const char * line;
    };
    // Takes a plain int so that the table can also ask for values with no enumerator, such as 6 or
    // -1.
    const auto typed = [](int type, const char * sender, const char * target, const ApiVersion & version) {
        return Task(static_cast<TaskDetails::Type>(type), sender, target, version);
    };
    const ApiVersion files(1, 2, 3, 4, "files");
    const std::vector<Case> cases = {
        {"a kind", [&] { return typed(2, "editor", "router", files); }, "from editor to router type = Hello"},
        {"a call",
         [&] {
             // A call takes precedence: the type Hello is set, yet the line shows no type. Values
             // are printed, parameter types are not.
             Task task = typed(2, "editor", "worker", files);
             task.SetFunction("Open", {"string", "int"}, {"report.txt", "42"});
             return task;
         },
         "from editor to worker cmd = Open {report.txt;42;} ver = 1.2.3.4_files"},
        {"no sender or target",
         [&] {
             // The sender and target are missing here, and a missing text prints as nothing, which
             // leaves the two spaces in a row.
             Task task(files);
             task.SetType(TaskDetails::RouterOnline);
             return task;
         },
         "from  to  type = RouterOnline"},
        {"a call without parameters",
         [&] {
             // The version has no name, so its text ends after the fourth number without an
             // underscore.
             Task task = typed(1, "editor", "worker", ApiVersion(2, 0, 0, 0, ""));
             task.SetFunction("Ping", {}, {});
             return task;
         },
         "from editor to worker cmd = Ping {} ver = 2.0.0.0"},
        {"type 0", [&] { return typed(0, "a", "b", files); }, "from a to b type = Unknown"},
        {"type 6", [&] { return typed(6, "a", "b", files); }, "from a to b type = Unknown"},
        {"type -1", [&] { return typed(-1, "a", "b", files); }, "from a to b type = Unknown"},
        {"no type and no call", [&] { return Task(files); }, "from  to  type = Unknown"},
        {"empty values",
         [&] {
             // Each value is followed by a semicolon, the last one too, so two empty values still
             // show as ";;" and can be counted.
             Task task = typed(3, "a", "b", files);
             task.SetFunction("F", {"x", "y"}, {"", ""});
             return task;
         },
         "from a to b cmd = F {;;} ver = 1.2.3.4_files"},
        {"texts written unchanged",
         [&] {
             // Nothing is escaped, so a value holding separators or braces can't be told apart
             // from the line's own punctuation. The line is for reading, not for parsing back.
             Task task = typed(5, "my editor", "w;{}", files);
             task.SetFunction("Do it", {"t"}, {"a b;{c}"});
             return task;
         },
         "from my editor to w;{} cmd = Do it {a b;{c};} ver = 1.2.3.4_files"},
        {"received type 2^32+2",
         [] {
             // 4294967298 is 2^32 + 2; only the low 32 bits reach the type, which leaves 2, Hello.
             return Task(std::string(R"({"task_key_type":4294967298,"task_key_sender":"e","task_key_target":"r"})"));
         },
         "from e to r type = Hello"},
        {"received call without a version",
         [] { return Task(std::string(R"({"task_key_target_function":{"task_key_target_function_name":"F"}})")); },
         "from  to  cmd = F {} ver = 0.0.0.0"},
    };
    for (const Case & c : cases)
    {
        const Task task = c.make();
        const std::string before = task.ToJsonString();
        EXPECT_EQ(task.ToString(), c.line) << c.what;
        EXPECT_EQ(task.ToJsonString(), before) << c.what;
    }
}

TEST(TaskLogLine, WritesNothingElseOfTheTask)
{
    Task task(TaskDetails::QueryResult, "worker", "editor", ApiVersion(1, 0, 0, 0, "files"));
    // Taken before the setters run. None of the fields set below may show up in the line, not even
    // the error or a new id.
    const std::string line = task.ToString();
    task.SetError(true);
    task.SetErrorText("invocation_failed");
    task.SetQueryResultNeeded(true);
    task.SetId("12345");
    task.SetPeerSupportedVersions({ApiVersion(9, 9, 9, 9, "x")});
    task.SetMembersList({"m"});
    EXPECT_EQ(task.ToString(), line);
}

// The line reads the call apart from GetTargetFunction, so it is checked against the descriptor: the
// same texts where the call is well formed, the same error where it is not.
TEST(TaskLogLine, ShowsTheCallExactlyAsTheDescriptorReadsIt)
{
    // The first two calls are well formed. The next two have lists of unequal length, and the rest
    // hold values of the wrong kind. Some faults sit in parameter types, which the line never
    // prints but must still reject. The one with both a bad name and bad types also checks which
    // fault is reported first.
    const char * const functions[] = {
        R"({"task_key_target_function_name":"Open","task_key_param_types":[{"task_key_param_types":"int"}],
            "task_key_param_values":[{"task_key_param_values":"42"}]})",
        R"({})",
        R"({"task_key_param_types":[{},{}],"task_key_param_values":[{"task_key_param_values":"a"}]})",
        R"({"task_key_param_types":[{"task_key_param_types":"t"}],
            "task_key_param_values":[{"task_key_param_values":"a"},{"task_key_param_values":"b"}]})",
        R"({"task_key_param_types":[1],"task_key_param_values":[{}]})",
        R"({"task_key_param_types":[{"task_key_param_types":true}],"task_key_param_values":[{}]})",
        R"({"task_key_param_types":[{}],"task_key_param_values":[{"task_key_param_values":[]}]})",
        R"({"task_key_target_function_name":1,"task_key_param_types":5})",
        R"([])",
    };
    // "01.2" is not how a version is written out, so the line must show the parsed version in its
    // full form and not the text received.
    for (const char * version : {"2.0.0.0_x", "01.2"})
        for (const char * function : functions)
        {
            // Built outside the try blocks: these faults must not stop construction, only the
            // reads that follow.
            const Task task(std::string(R"({"task_key_sender":"s","task_key_target":"t","task_key_version":")") +
                            version + R"(","task_key_target_function":)" + function + "}");
            std::string expected;
            try
            {
                const Kelstra::Tandrel::TargetFunctionDesc call = task.GetTargetFunction();
                expected = "from s to t cmd = " + call.name + " {";
                for (const std::string & value : call.paramValues)
                    expected += value + ";";
                expected += "} ver = " + ApiVersion::ToString(call.version);
            }
            catch (const std::exception & error)
            {
                // Errors become text as well, so one comparison covers both outcomes. The prefix
                // keeps an error from matching a rendered line, which starts with "from".
                expected = std::string("error: ") + error.what();
            }
            std::string line;
            try
            {
                line = task.ToString();
            }
            catch (const std::exception & error)
            {
                line = std::string("error: ") + error.what();
            }
            EXPECT_EQ(line, expected) << function;
        }
}
