/*
 * Checks the simple fields of a task: its texts, id, type and flags. Each is set through the
 * public writers, then read through the getter and, for the stored form, through Boost.JSON's
 * parse of the task's text. A table of member pointers lets one test body cover the three text
 * fields. Some tasks are built from handwritten JSON, to see how absent or oversized values are
 * read. The last test drives random bytes through the writers, the text and the readers together.
 */
#include "IPC/Task/Task.h"

#include "JsonDom.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
namespace TaskDetails = Kelstra::Tandrel::TaskDetails;
using TestSupport::Dom;

namespace {

const ApiVersion version(1, 0, 0, 0, "files");

// One text field with its three writers and its reader.
struct TextField
{
    // The key is the member's name in the JSON, so a writer and getter that agreed on a wrong key
    // would still be caught.
    const char * key;
    void (Task::*fromString)(const std::string &);
    void (Task::*fromView)(const std::string_view &);
    void (Task::*fromPointer)(const char *);
    std::string (Task::*read)() const;
};

// Each setter name stands three times for three overloads. The type of the member pointer being
// initialised decides which one is taken.
const TextField textFields[] = {
    {"task_key_sender", &Task::SetSender, &Task::SetSender, &Task::SetSender, &Task::GetSender},
    {"task_key_target", &Task::SetTarget, &Task::SetTarget, &Task::SetTarget, &Task::GetTarget},
    {"task_key_error_text", &Task::SetErrorText, &Task::SetErrorText, &Task::SetErrorText, &Task::GetErrorText},
};

} // namespace

TEST(TaskHeader, AFreshTaskReadsNeutralValues)
{
    const Task task(version);
    EXPECT_EQ(task.GetSender(), "");
    EXPECT_EQ(task.GetTarget(), "");
    EXPECT_EQ(task.GetErrorText(), "");
    EXPECT_FALSE(task.HasError());
    EXPECT_FALSE(task.IsQueryResultNeeded());
    EXPECT_EQ(task.GetType(), 0) << "an absent type reads as the empty value's 0";
    // A task built from a version alone already has an id of its own, which is why the size checks
    // below count it.
    EXPECT_FALSE(task.GetId().empty());
}

TEST(TaskHeader, TextWritersStoreTheSameCharactersAndReplace)
{
    for (const TextField & field : textFields)
    {
        // One task for each writer, so that a value left by one overload cannot hide a failure of
        // another.
        Task a(version), b(version), c(version);
        (a.*field.fromString)(std::string("abc"));
        (b.*field.fromView)(std::string_view("abcdef", 3));
        (c.*field.fromPointer)("abc");
        for (const Task * task : {&a, &b, &c})
        {
            EXPECT_EQ((task->*field.read)(), "abc") << field.key;
            EXPECT_EQ(Dom(task->ToJsonString()).at(field.key).as_string(), "abc") << field.key;
        }

        (a.*field.fromString)(std::string());
        const auto dom = Dom(a.ToJsonString());
        // The check comes before at(), which would throw on a missing key and hide the reason.
        ASSERT_TRUE(dom.contains(field.key)) << "an empty text is stored: " << field.key;
        EXPECT_EQ(dom.at(field.key).as_string(), "");
        // The three members are the version, the id and this field.
        EXPECT_EQ(dom.size(), 3u) << "a second store replaces the first";
        EXPECT_EQ((a.*field.read)(), "");

        // The text is taken before the refused call, so even a partial change, such as emptying
        // the field, would show.
        const std::string before = c.ToJsonString();
        EXPECT_THROW((c.*field.fromPointer)(nullptr), std::invalid_argument) << field.key;
        EXPECT_EQ(c.ToJsonString(), before) << "a rejected null pointer changes nothing";
    }
}

TEST(TaskHeader, SetIdReplacesTheId)
{
    Task task(version);
    task.SetId("abc");
    task.SetId("");
    task.SetId("xyz");
    EXPECT_EQ(task.GetId(), "xyz");
    const auto dom = Dom(task.ToJsonString());
    // Version and id are the two members. Three calls to SetId have neither added a second id nor
    // removed the first.
    EXPECT_EQ(dom.size(), 2u);
    EXPECT_EQ(dom.at("task_key_id").as_string(), "xyz");

    // This task comes from a text without an id, so SetId has to add the member where above it
    // replaced one.
    Task fromText{std::string(R"({"task_key_version":"1"})")};
    fromText.SetId("first");
    EXPECT_EQ(fromText.GetId(), "first");
}

TEST(TaskHeader, TypeIsStoredWhateverItsNumberAndReadAsItsLow32Bits)
{
    Task task(TaskDetails::Hello, "a", "b", version);
    task.SetType(static_cast<TaskDetails::Type>(7));
    // The number is cast into the enum and must be stored and read back as given, not checked
    // against the named types.
    EXPECT_EQ(task.GetType(), 7);
    EXPECT_EQ(Dom(task.ToJsonString()).at("task_key_type").as_int64(), 7);
    task.SetType(static_cast<TaskDetails::Type>(-1));
    EXPECT_EQ(Dom(task.ToJsonString()).at("task_key_type").as_int64(), -1) << "widened with its sign";

    // Reading keeps the low 32 bits as a signed number. 4294967299 is 2^32 + 3 and gives 3,
    // 2147483648 has just the top bit set and gives the lowest int, and 9223372036854775807 has
    // all 32 low bits set and gives -1.
    const std::pair<const char *, int> received[] = {
        {"4294967299", 3}, {"4294967298", 2}, {"-1", -1}, {"2147483648", -2147483647 - 1}, {"9223372036854775807", -1},
    };
    for (const auto & [number, type] : received)
        EXPECT_EQ(Task(std::string(R"({"task_key_type":)") + number + "}").GetType(), type) << number;
}

TEST(TaskHeader, FlagsAreStoredAsBooleansAndReadIndependently)
{
    Task task(version);
    task.SetError(false);
    task.SetQueryResultNeeded(false);
    auto dom = Dom(task.ToJsonString());
    // A false flag is written out as a member, so at() finds it; leaving it out would make at()
    // throw.
    EXPECT_EQ(dom.at("task_key_error"), false);
    EXPECT_EQ(dom.at("task_key_query_result_needed"), false);
    EXPECT_FALSE(task.HasError());

    task.SetErrorText("failed");
    EXPECT_FALSE(task.HasError()) << "the text does not set the flag";
    task.SetError(true);
    task.SetQueryResultNeeded(true);
    dom = Dom(task.ToJsonString());
    EXPECT_EQ(dom.at("task_key_error"), true);
    EXPECT_EQ(dom.at("task_key_query_result_needed"), true);
    EXPECT_TRUE(task.HasError());
    EXPECT_TRUE(task.IsQueryResultNeeded());

    // Both flags come from a received text here, without any setter having run on this task.
    const Task received{std::string(R"({"task_key_query_result_needed":true,"task_key_error":true})")};
    EXPECT_TRUE(received.IsQueryResultNeeded());
    EXPECT_TRUE(received.HasError());
    EXPECT_EQ(received.GetErrorText(), "") << "the flag does not set a text";
}

// Random byte strings through every text writer, the JSON text and the readers.
TEST(TaskHeader, AnyBytesSurviveTheRoundTrip)
{
    // The fixed seed repeats the same texts on every run of one build, so a failing round can be
    // looked into.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    // Values 0 to 40 take in the control characters and the quote, which is 34. Shifted by 60 they
    // become 60 to 100, which takes in the backslash at 92.
    std::uniform_int_distribution<int> lowByte(0, 40);
    // Makes a text of 0 to 40 random bytes. With withNul false, each zero byte is turned into 1,
    // so the text can pass through a C string whole.
    auto bytes = [&](bool withNul) {
        std::string text(static_cast<std::size_t>(length(random)), '\0');
        for (char & c : text)
        {
            // Favour control characters, quotes and backslashes, where escaping goes wrong.
            int value = random() % 2 ? lowByte(random) + (random() % 2 ? 0 : 60) : byte(random);
            if (!withNul && value == 0)
                value = 1;
            c = static_cast<char>(value);
        }
        return text;
    };

    for (int round = 0; round < 300; ++round)
    {
        // The target alone is made without NULs, because it is passed as a C string below and
        // would be cut at the first one.
        const std::string sender = bytes(true), target = bytes(false), errorText = bytes(true), id = bytes(true);
        const std::string name = bytes(true), versionName = bytes(true);
        // Two types and two values, so every parameter has its partner and none is left out on
        // reading.
        const std::vector<std::string> types = {bytes(true), bytes(true)}, values = {bytes(true), bytes(true)};
        const std::vector<std::string> members = {bytes(true), bytes(true), bytes(true)};

        // The round number goes in with both signs, so negative version components travel too,
        // down to -299.
        Task task(ApiVersion(1, round, -round, 3, versionName));
        task.SetSender(std::string_view(sender));
        task.SetTarget(target.c_str());
        task.SetErrorText(errorText);
        task.SetId(id);
        task.SetFunction(name, types, values);
        task.SetMembersList(members);

        const Task rebuilt(task.ToJsonString());
        EXPECT_EQ(rebuilt.GetSender(), sender);
        EXPECT_EQ(rebuilt.GetTarget(), target);
        EXPECT_EQ(rebuilt.GetErrorText(), errorText);
        EXPECT_EQ(rebuilt.GetId(), id);
        EXPECT_EQ(rebuilt.GetVersion(), ApiVersion(1, round, -round, 3, versionName));
        const auto call = rebuilt.GetTargetFunction();
        EXPECT_EQ(call.name, name);
        EXPECT_EQ(call.paramTypes, types);
        EXPECT_EQ(call.paramValues, values);
        EXPECT_EQ(rebuilt.GetMembersList(), members);
        // Writing the rebuilt task must give the same text again, which also covers the order of
        // the members and anything the getters do not show.
        EXPECT_EQ(rebuilt.ToJsonString(), task.ToJsonString());
        // Stops after the first failing round, so its messages are not buried under those of later
        // rounds.
        if (HasFailure())
            break;
    }
}
