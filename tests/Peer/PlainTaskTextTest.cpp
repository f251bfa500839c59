// The peers' writer of call and answer texts writes what Task::ToJsonString writes for the same
// fields, byte for byte, and leaves every text that needs an escape to Task.
#include "Peer/detail/PlainTaskText.h"

#include "IPC/Task/Task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
namespace TaskDetails = Kelstra::Tandrel::TaskDetails;
namespace PlainTaskText = Kelstra::Tandrel::Peer::PlainTaskText;

// One table row, which feeds both writers: TaskText builds the expected text from it and the test
// passes the same fields to WriteCall. A field added here has to reach both, or the two texts are
// no longer built from the same data.
struct Case
{
    const char * what;
    TaskDetails::Type type;
    std::string sender;
    std::string target;
    std::string id;
    ApiVersion version;
    // Empty stands for no error; TaskText then leaves the task's error flag and error text
    // untouched.
    std::string errorCode;
    std::string function;
    // Runs parallel to values: entry i is the type of value i, and each row gives both lists the
    // same length.
    std::vector<std::string> types;
    std::vector<std::string> values;
    bool queryResultNeeded;
    // The result expected of WriteCall: true when it must write the text itself, false when some
    // field holds a character that JSON has to escape.
    bool plain;
};

// The task a peer filled before the writer came, in the same order.
std::string TaskText(const Case & c)
{
    // The id is set from the row, so the expected text carries the same id that WriteCall is
    // given.
    Task task(c.type, c.sender, c.target, c.version);
    task.SetId(c.id);
    if (!c.errorCode.empty())
    {
        task.SetError(true);
        task.SetErrorText(c.errorCode);
    }
    task.SetFunction(c.function, c.types, c.values);
    // Set only when wanted, so a row with false is compared with the text of a task on which the
    // setter was never called.
    if (c.queryResultNeeded)
        task.SetQueryResultNeeded(true);
    return task.ToJsonString();
}

TEST(PlainTaskText, WritesWhatTaskWritesAndLeavesEscapesToIt)
{
    const ApiVersion version(1, 0, 0, 0, "tandrel");
    // Longer than 65535 bytes, so a length cut to 16 bits would show up as a differing text.
    const std::string large(70000, 'x');
    // JSON demands escapes only for the quote, the backslash and bytes below 0x20. These bytes are
    // none of those, though 0xff and 0xfe never occur in valid UTF-8, so the row expects them to
    // be written and to match Task's output.
    const std::string highBytes = "caf\xc3\xa9 \xff\xfe\x7f";
    // Rows that expect a refusal put the offending character in a single field and keep the rest
    // plain, so a check left out for one field fails under that row's name. The control byte is a
    // NUL, built with an explicit length of 3 because a plain literal would end at "a".
    const Case cases[] = {
        {"a call",
         TaskDetails::QueryResult,
         "caller-0",
         "svc",
         "3f9a0c1d-17",
         version,
         "",
         "Echo",
         {"string"},
         {"hello"},
         true,
         true},
        {"an answer",
         TaskDetails::QueryResult,
         "svc",
         "caller-0",
         "3f9a0c1d-17",
         version,
         "",
         "Echo",
         {"string"},
         {"hello"},
         false,
         true},
        {"an error answer",
         TaskDetails::QueryResult,
         "svc",
         "caller-0",
         "id",
         ApiVersion(2, 3, 4, 5, "files"),
         "invalid_arguments",
         "Add",
         {"string"},
         {"Add takes 2 arguments"},
         false,
         true},
        {"no values", TaskDetails::QueryResult, "a", "b", "1", version, "", "Ping", {}, {}, true, true},
        {"several values, empty texts",
         TaskDetails::QueryResult,
         "a",
         "b",
         "",
         version,
         "",
         "",
         {"int", "", "bool"},
         {"42", "", "true"},
         true,
         true},
        {"a large value",
         TaskDetails::QueryResult,
         "a",
         "b",
         "1",
         version,
         "",
         "Echo",
         {"string"},
         {large},
         true,
         true},
        {"bytes above 0x7e",
         TaskDetails::QueryResult,
         "a",
         "b",
         "1",
         version,
         "",
         "Echo",
         {"string"},
         {highBytes},
         false,
         true},
        {"another type", TaskDetails::ConnectionCheck, "a", "b", "1", version, "", "F", {}, {}, false, true},
        {"a quote in a value",
         TaskDetails::QueryResult,
         "a",
         "b",
         "1",
         version,
         "",
         "Echo",
         {"string"},
         {"a\"b"},
         true,
         false},
        {"a backslash in a value",
         TaskDetails::QueryResult,
         "a",
         "b",
         "1",
         version,
         "",
         "Echo",
         {"string"},
         {"a\\b"},
         true,
         false},
        {"a control byte in a value",
         TaskDetails::QueryResult,
         "a",
         "b",
         "1",
         version,
         "",
         "Echo",
         {"string"},
         {std::string("a\0b", 3)},
         true,
         false},
        {"a newline in a type",
         TaskDetails::QueryResult,
         "a",
         "b",
         "1",
         version,
         "",
         "Echo",
         {"str\ning"},
         {"v"},
         true,
         false},
        {"a quote in the function's name",
         TaskDetails::QueryResult,
         "a",
         "b",
         "1",
         version,
         "",
         "E\"cho",
         {},
         {},
         true,
         false},
        {"a tab in the sender", TaskDetails::QueryResult, "a\tb", "b", "1", version, "", "Echo", {}, {}, true, false},
        {"a quote in the target", TaskDetails::QueryResult, "a", "\"", "1", version, "", "Echo", {}, {}, true, false},
        {"a backslash in the id", TaskDetails::QueryResult, "a", "b", "\\", version, "", "Echo", {}, {}, true, false},
        {"a quote in the error code",
         TaskDetails::QueryResult,
         "a",
         "b",
         "1",
         version,
         "x\"",
         "Echo",
         {},
         {},
         false,
         false},
    };
    for (const Case & c : cases)
    {
        SCOPED_TRACE(c.what);
        // The starting text serves both outcomes: a refusal must leave it as it is, and a
        // successful write must replace it, since appending to it would break the comparison with
        // TaskText.
        std::string text = "left as it was";
        // WriteCall takes the version as text while Task takes the ApiVersion itself. The
        // temporary string from ToString lives until this whole statement ends, so it outlasts the
        // call.
        const bool written = PlainTaskText::WriteCall(
            PlainTaskText::CallFields{c.type, c.sender, c.target, c.id, ApiVersion::ToString(c.version), c.errorCode,
                                      c.function, c.types, c.values, c.queryResultNeeded},
            text);
        EXPECT_EQ(written, c.plain);
        // Branches on what WriteCall returned, not on c.plain: after a wrong return value the text
        // is still checked against what that value promises.
        if (written)
            EXPECT_EQ(text, TaskText(c));
        else
            EXPECT_EQ(text, "left as it was");
    }
}

} // namespace
