// The router's one-pass scan against the check it replaces, on any bytes as a received text (alone, and
// after a task's header) and under a few receivers' limits: both take or both refuse the text, with the
// same reason, and the scan reads what a Task built from the text reads; and the scan's reader of plain
// texts, wherever it takes a text, reads it as the parser does.
#include "FuzzCheck.h"

#include "Protocol/TaskCheck.h"
#include "Router/detail/TaskScan.h"

#include "Core/DataInputString.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"
#include "IPC/Task/Task.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

using FuzzSupport::AfterHeader;
using FuzzSupport::Finding;
using FuzzSupport::Printable;
using FuzzSupport::Refusal;
using Kelstra::Core::DataInputString;
using Kelstra::Core::DataStore;
using Kelstra::Core::JsonSerializer;
using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
using Kelstra::Tandrel::Protocol::PlainTaskReader;
using Kelstra::Tandrel::Protocol::TaskCheck;
using Kelstra::Tandrel::Routing::TaskScan;

namespace {

std::string Join(const std::vector<ApiVersion> & versions)
{
    std::string text;
    for (const ApiVersion & version : versions)
        text += std::to_string(version.ToString().size()) + ':' + version.ToString();
    return text;
}

template <class Value>
void ExpectEqual(const std::string & text, const char * field, const Value & scanned, const Value & built)
{
    if (!(scanned == built))
        Finding("the scan reads " + std::string(field) + " of " + Printable(text) + " differently");
}

// The fields that the scan reads, as one text to compare.
std::string Describe(const TaskScan::Fields & fields)
{
    std::string text = std::to_string(fields.type) + '|' + std::string(fields.sender.View()) + '|' +
        std::string(fields.target.View()) + '|' + std::string(fields.id.View()) + '|' + fields.version.ToString() +
        '|' + Join(fields.peerVersions) + '|' + std::string(fields.functionName.View()) + '|';
    for (const bool flag : {fields.queryResultNeeded, fields.hasError, fields.hasCall})
        text += flag ? '1' : '0';
    return text;
}

// The reader of plain texts, in either way of scanning the bytes, where it takes the text, against the
// parser: the same fields, or the same refusal by the checks that follow both.
void ComparePlain(std::string_view input, const TaskCheck::Limits & limits, PlainTaskReader::Bytes bytes)
{
    std::string plain;
    try
    {
        const std::optional<TaskScan::Fields> fields = TaskScan::ReadPlain(input, limits, bytes);
        if (!fields)
            return;
        plain = Describe(*fields);
    }
    catch (...)
    {
        plain = "refused: " + Refusal();
    }
    std::string full;
    try
    {
        full = Describe(TaskScan::ReadFull(input, limits));
    }
    catch (...)
    {
        full = "refused: " + Refusal();
    }
    if (plain != full)
        Finding(Printable(input) + " is read otherwise by the plain reader:\nplain:  " + plain + "\nparser: " + full);
}

void Compare(std::string_view input, const TaskCheck::Limits & limits)
{
    ComparePlain(input, limits, PlainTaskReader::Bytes::Fastest);
    ComparePlain(input, limits, PlainTaskReader::Bytes::Words);
    const std::string text(input);
    std::optional<Task> task;
    std::string checkError;
    try
    {
        task.emplace(TaskCheck::Parse(text, limits));
    }
    catch (...)
    {
        checkError = Refusal();
    }
    std::optional<TaskScan::Fields> fields;
    std::string scanError;
    try
    {
        // The fuzzer's own buffer, so that AddressSanitizer sees a read past the end of the text.
        fields.emplace(TaskScan::Read(input, limits));
    }
    catch (...)
    {
        scanError = Refusal();
    }
    if (task.has_value() != fields.has_value())
        Finding(Printable(text) +
                (task ? " passes the check and the scan refuses it: " + scanError
                      : " passes the scan and the check refuses it: " + checkError));
    if (!task)
    {
        if (scanError != checkError)
            Finding(Printable(text) + " is refused for other reasons:\ncheck: " + checkError + "\nscan:  " + scanError);
        return;
    }
    ExpectEqual(text, "the kind", fields->type, task->GetType());
    ExpectEqual(text, "the sender", fields->sender.View(), std::string_view(task->GetSender()));
    ExpectEqual(text, "the target", fields->target.View(), std::string_view(task->GetTarget()));
    ExpectEqual(text, "the id", fields->id.View(), std::string_view(task->GetId()));
    ExpectEqual(text, "the version", fields->version, task->GetVersion());
    ExpectEqual(text, "the result flag", fields->queryResultNeeded, task->IsQueryResultNeeded());
    ExpectEqual(text, "the error flag", fields->hasError, task->HasError());

    // Which optional keys the text has, as the check's tree has them.
    const DataStore tree = JsonSerializer::Deserialize(DataInputString::Create(&text));
    const bool hasList = tree.Find(Task::s_keySupportedPeerVersions) != nullptr;
    ExpectEqual(text, "the peer versions", Join(fields->peerVersions),
                hasList ? Join(task->GetVersionsList()) : std::string());
    const bool hasCall = tree.Find(Task::s_keyTargetFunction) != nullptr;
    ExpectEqual(text, "whether it has a call", fields->hasCall, hasCall);
    ExpectEqual(text, "the function name", fields->functionName.View(),
                std::string_view(task->GetTargetFunction().name));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // The input also as the members after a well-formed header.
    const std::string framed = AfterHeader(input, "s", "1");
    // The same but for the header's strings, read after it: a text of a shape that the plain reader
    // may have kept.
    const std::string reframed = AfterHeader(input, "a sender of another size", "12345678901234567");
    PlainTaskReader::Forget();
    for (const std::string_view text : {input, std::string_view(framed), std::string_view(reframed)})
    {
        // No limits, the router's defaults, and limits that short fuzzed texts reach.
        Compare(text, TaskCheck::Limits());
        Compare(text, TaskCheck::Limits{256, 64});
        Compare(text, TaskCheck::Limits{3, 2});
    }
    return 0;
}
