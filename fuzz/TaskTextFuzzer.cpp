// The text constructor on any bytes, then every reader, none of which may change the task. A task
// that builds must survive one round through its JSON text unchanged: the rebuilt task writes the same
// text and reads the same. The JSON reader must also give the same tree, or refuse alike, when the
// text arrives byte by byte.
#include "FuzzCheck.h"
#include "TaskReaders.h"
#include "TrickleInput.h"

#include "Core/DataInputString.h"
#include "Core/JsonSerializer.h"
#include "IPC/Task/Task.h"

#include <optional>

using FuzzSupport::DescribeTask;
using FuzzSupport::ExpectedError;
using FuzzSupport::Finding;
using FuzzSupport::Printable;
using FuzzSupport::TrickleInput;
using Kelstra::Core::DataInputPtr;
using Kelstra::Core::DataInputString;
using Kelstra::Core::DataStore;
using Kelstra::Core::JsonSerializer;
using Kelstra::Tandrel::Task;

namespace {

// The tree that the JSON reader makes of the input; none when it refuses the input. Only refusal
// counts: the offset in the message may name the start of the token or the byte where it broke.
std::optional<DataStore> ReadTree(const DataInputPtr & input)
{
    try
    {
        return JsonSerializer::Deserialize(input);
    }
    catch (...)
    {
        ExpectedError();
        return std::nullopt;
    }
}

void ExpectSameTreeInParts(const std::string & text)
{
    if (ReadTree(DataInputString::Create(&text)) != ReadTree(TrickleInput::Create(text)))
        Finding(Printable(text) + " reads differently when it arrives byte by byte");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    ExpectSameTreeInParts(text);

    std::optional<Task> task;
    try
    {
        task.emplace(text);
    }
    catch (...)
    {
        ExpectedError();
        return 0;
    }
    const std::string json = task->ToJsonString();
    const std::string description = DescribeTask(*task);
    if (task->ToJsonString() != json)
        Finding("reading the task changed it: " + Printable(json));

    std::optional<Task> rebuilt;
    try
    {
        rebuilt.emplace(json);
    }
    catch (...)
    {
        Finding("the JSON text " + Printable(json) + " of a task does not build a task: " + ExpectedError());
    }
    const std::string again = rebuilt->ToJsonString();
    if (again != json)
        Finding("not a fixed point: " + Printable(json) + " became " + Printable(again));
    const std::string rebuiltDescription = DescribeTask(*rebuilt);
    if (rebuiltDescription != description)
        Finding("the rebuilt task reads differently:\n" + description + "---\n" + rebuiltDescription);
    return 0;
}
