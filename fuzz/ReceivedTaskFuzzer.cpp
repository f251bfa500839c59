// The peers' one-pass reader of received texts against their full parse, on any bytes as a received
// text (alone, and after a task's header) and under a few receivers' limits: a text that the one pass
// takes, the full parse takes too and reads alike, field by field; Read and TaskCheck::Parse take and
// refuse what the full parse does, with its message; and what the full parse reads is what the Task of
// the text reads. Each text that the check takes is compared again as a peer writes its task.
#include "FuzzCheck.h"
#include "TaskReaders.h"

#include "Core/DataInputString.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"
#include "IPC/Task/Task.h"
#include "Protocol/TaskCheck.h"
#include "Protocol/detail/ReceivedTask.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using FuzzSupport::AfterHeader;
using FuzzSupport::DescribeReceivedTask;
using FuzzSupport::ExpectedError;
using FuzzSupport::Finding;
using FuzzSupport::Printable;
using FuzzSupport::Refusal;
using Kelstra::Core::DataInputString;
using Kelstra::Core::DataStore;
using Kelstra::Core::JsonSerializer;
using Kelstra::Tandrel::Task;
using Kelstra::Tandrel::Protocol::ReceivedTask;
using Kelstra::Tandrel::Protocol::TaskCheck;

namespace {

// A reader's task, or its refusal's message.
struct Outcome
{
    std::optional<ReceivedTask> task;
    std::string refusal;
};

template <class Reader>
Outcome Attempt(Reader && reader)
{
    Outcome outcome;
    try
    {
        outcome.task.emplace(reader());
    }
    catch (...)
    {
        outcome.refusal = Refusal();
    }
    return outcome;
}

// The fields of a checked task as Task's readers read them, none of which may throw.
ReceivedTask ReadByTask(const Task & task, const std::string & text)
{
    try
    {
        ReceivedTask fields;
        fields.type = task.GetType();
        fields.sender = task.GetSender();
        fields.target = task.GetTarget();
        fields.id = task.GetId();
        fields.version = task.GetVersion();
        fields.hasError = task.HasError();
        fields.errorText = task.GetErrorText();
        fields.queryResultNeeded = task.IsQueryResultNeeded();
        // The Task reads a list it does not have as one empty version text; a received task has none.
        if (JsonSerializer::Deserialize(DataInputString::Create(&text)).Find(Task::s_keySupportedRouterVersions) !=
            nullptr)
            fields.routerVersions = task.GetRouterVersions();
        fields.members = task.GetMembersList();
        fields.function = task.GetTargetFunction();
        return fields;
    }
    catch (...)
    {
        Finding("a reader of the checked task " + Printable(text) + " throws: " + ExpectedError());
    }
}

// A reader that must agree with the full parse: it takes the text alike, reads it alike, or refuses it
// with the same message.
void ExpectAsFull(const std::string & text, const char * reader, const Outcome & outcome, const Outcome & full)
{
    if (outcome.task.has_value() != full.task.has_value())
        Finding(Printable(text) +
                (full.task ? " passes the full parse and " + std::string(reader) + " refuses it: " + outcome.refusal
                           : " passes " + std::string(reader) + " and the full parse refuses it: " + full.refusal));
    if (!full.task)
    {
        if (outcome.refusal != full.refusal)
            Finding(Printable(text) + " is refused for other reasons:\nfull parse: " + full.refusal + "\n" + reader +
                    ": " + outcome.refusal);
        return;
    }
    const std::string expected = DescribeReceivedTask(*full.task);
    const std::string read = DescribeReceivedTask(*outcome.task);
    if (read != expected)
        Finding(Printable(text) + " is read otherwise by " + reader + ":\n" + read + "---\nfull parse:\n" + expected);
}

void Compare(const std::string & text, const TaskCheck::Limits & limits)
{
    const Outcome full = Attempt([&] { return ReceivedTask::ReadFull(text, limits); });
    if (full.task && full.task->text != text)
        Finding("the full parse keeps another text than " + Printable(text));

    std::optional<ReceivedTask> plain;
    try
    {
        plain = ReceivedTask::ReadPlain(text, limits);
    }
    catch (...)
    {
        Finding("the one pass throws on " + Printable(text) + " instead of leaving it: " + ExpectedError());
    }
    if (plain)
        ExpectAsFull(text, "the one pass", Outcome{plain, std::string()}, full);

    const Outcome read = Attempt([&] { return ReceivedTask::Read(text, limits); });
    ExpectAsFull(text, "Read", read, full);
    if (read.task && read.task->text != text)
        Finding("Read keeps another text than " + Printable(text));

    // The check that every receiver makes, and the readers of the Task it returns.
    const Outcome checked = Attempt([&] { return ReadByTask(TaskCheck::Parse(text, limits), text); });
    ExpectAsFull(text, "the check and the Task's readers", checked, full);
}

// The checked task of text written anew as a peer writes its own, through the setters: the same fields,
// and no unknown key, no space, no escape where the values need none.
std::string AsPeersWriteIt(const Task & task, const std::string & text)
{
    const DataStore tree = JsonSerializer::Deserialize(DataInputString::Create(&text));
    const auto has = [&tree](const std::string & key) { return tree.Find(key) != nullptr; };
    Task written(task.GetType(), task.GetSender(), task.GetTarget(), task.GetVersion());
    written.SetId(task.GetId());
    written.SetError(task.HasError());
    written.SetErrorText(task.GetErrorText());
    written.SetQueryResultNeeded(task.IsQueryResultNeeded());
    if (has(Task::s_keySupportedPeerVersions))
        written.SetPeerSupportedVersions(task.GetVersionsList());
    if (has(Task::s_keySupportedRouterVersions))
        written.SetRouterSupportedVersions(task.GetRouterVersions());
    if (has(Task::s_keyRequestMembers))
        written.SetMembersList(task.GetMembersList());
    if (has(Task::s_keyTargetFunction))
    {
        const auto call = task.GetTargetFunction();
        written.SetFunction(call.name, call.paramTypes, call.paramValues);
    }
    return written.ToJsonString();
}

// No limits, a receiver's defaults, and limits that short fuzzed texts reach.
void CompareUnderLimits(const std::string & text)
{
    Compare(text, TaskCheck::Limits());
    Compare(text, TaskCheck::Limits{256, 64});
    Compare(text, TaskCheck::Limits{3, 2});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    // The input also as the members after a header as peers write it, so that mutations of plain
    // members stay plain.
    const std::string framed = AfterHeader(input, "s", "1");
    for (const std::string * text : {&input, &framed})
    {
        CompareUnderLimits(*text);
        // A text that the check takes, also as a peer writes its task: with unknown keys, spaces and
        // needless escapes gone, it is the one pass's to read.
        std::optional<Task> task;
        try
        {
            task.emplace(TaskCheck::Parse(*text));
        }
        catch (...)
        {
            Refusal();
            continue;
        }
        CompareUnderLimits(AsPeersWriteIt(*task, *text));
    }
    return 0;
}
