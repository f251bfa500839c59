// The text constructor on any bytes, then every reader. A task that builds must survive one round
// through its JSON text unchanged: the rebuilt task writes the same text and reads the same.
#include "FuzzCheck.h"
#include "TaskReaders.h"

#include "IPC/Task/Task.h"

#include <optional>

using FuzzSupport::DescribeTask;
using FuzzSupport::ExpectedError;
using FuzzSupport::Finding;
using FuzzSupport::Printable;
using Kelstra::Tandrel::Task;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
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
    const std::string description = DescribeTask(*task);
    const std::string json = task->ToJsonString();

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
