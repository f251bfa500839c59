// Writes a task from fuzzer-chosen fields (any bytes in every text, with or without each optional
// part) with the writer of task texts, and checks that the text is the one a Task filled with the same
// fields writes, byte for byte: the escapes of every string included.
#include "FieldReader.h"
#include "FuzzCheck.h"

#include "IPC/Task/Task.h"
#include "IPC/Version/detail/VersionListText.h"
#include "Protocol/detail/TaskText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using FuzzSupport::Finding;
using FuzzSupport::Printable;
using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;
using Kelstra::Tandrel::Protocol::TaskText;
using Kelstra::Tandrel::TaskDetails::Type;
namespace VersionListText = Kelstra::Tandrel::VersionListText;

namespace {

struct Call
{
    std::string function;
    std::vector<std::string> types;
    std::vector<std::string> values;
};

std::vector<std::string> ReadTexts(FuzzSupport::FieldReader & in)
{
    std::vector<std::string> texts;
    for (std::size_t count = in.Below(5); count > 0; --count)
        texts.push_back(in.Text());
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
    FuzzSupport::FieldReader in(data, size);
    // Every kind, and numbers beyond them, which the writer writes as Task does.
    const auto type = static_cast<Type>(in.Below(8));
    const std::string sender = in.Text();
    const std::string target = in.Text();
    const std::string id = in.Text();
    const std::int32_t major = in.Int32();
    const std::int32_t minor = in.Int32();
    const ApiVersion version(major, minor, 0, 0, in.Text());
    std::optional<std::vector<ApiVersion>> routerVersions;
    if (in.Flag())
        routerVersions.emplace(std::vector<ApiVersion>{version, ApiVersion(1, 0, 0, 0, in.Text())});
    const std::string errorCode = in.Flag() ? in.Text() : std::string();
    std::optional<std::vector<std::string>> members;
    if (in.Flag())
        members = ReadTexts(in);
    std::optional<Call> call;
    if (in.Flag())
    {
        // One statement each: the order in which arguments are read is unspecified.
        std::string function = in.Text();
        std::vector<std::string> types = ReadTexts(in);
        call = Call{std::move(function), std::move(types), ReadTexts(in)};
    }
    const bool queryResultNeeded = in.Flag();

    Task task(type, sender, target, version);
    task.SetId(id);
    if (routerVersions)
        task.SetRouterSupportedVersions(*routerVersions);
    if (!errorCode.empty())
    {
        task.SetError(true);
        task.SetErrorText(errorCode);
    }
    if (members)
        task.SetMembersList(*members);
    if (call)
        task.SetFunction(call->function, call->types, call->values);
    if (queryResultNeeded)
        task.SetQueryResultNeeded(true);
    const std::string expected = task.ToJsonString();

    const std::string versionText = ApiVersion::ToString(version);
    const std::optional<std::string> routerText = routerVersions
        ? std::optional<std::string>(VersionListText::Join(*routerVersions))
        : std::nullopt;
    const std::optional<std::string> memberList = members ? std::optional<std::string>(TaskText::MemberList(*members))
                                                          : std::nullopt;
    std::optional<TaskText::Call> written;
    if (call)
        written.emplace(TaskText::Call{call->function, call->types, call->values});
    TaskText fields(type, sender, target, id, versionText);
    fields.routerVersions = routerText ? &*routerText : nullptr;
    fields.errorCode = errorCode;
    fields.memberList = memberList ? &*memberList : nullptr;
    fields.call = written ? &*written : nullptr;
    fields.queryResultNeeded = queryResultNeeded;
    const std::string text = fields.Write();
    if (text != expected)
        Finding("the writer wrote " + Printable(text) + " where Task writes " + Printable(expected));

    return 0;
}
