// Builds a task from fuzzer-chosen fields (any bytes in every text, any numbers, any order of setters)
// and checks that every reader gives back what was stored, byte for byte, before and after a round
// through the JSON text.
#include "FieldReader.h"
#include "FuzzCheck.h"
#include "TaskReaders.h"

#include "IPC/Task/Task.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

using FuzzSupport::DescribeTask;
using FuzzSupport::ExpectedError;
using FuzzSupport::FieldReader;
using FuzzSupport::Finding;
using FuzzSupport::Printable;
using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::TargetFunctionDesc;
using Kelstra::Tandrel::Task;
using Kelstra::Tandrel::TaskDetails::Type;

namespace {

// The model that the task is compared with: whoever calls a setter on the task records here what
// the readers must then return. An optional field is empty while nothing was stored or while the
// stored value has no predictable reading, and Check skips its reader in that case.
struct Expected
{
    explicit Expected(ApiVersion stamped)
        : version(std::move(stamped))
    {
    }

    ApiVersion version;
    std::int32_t type = 0; // a task without a type reads as 0
    std::string sender;
    std::string target;
    std::string id;
    bool error = false;
    std::string errorText;
    bool queryResultNeeded = false;
    std::optional<std::vector<ApiVersion>> peerVersions;
    std::optional<std::vector<ApiVersion>> routerVersions;
    std::optional<TargetFunctionDesc> call;
    std::optional<std::vector<std::string>> members;
};

// The numbers go through named locals because the evaluation order of constructor arguments is
// unspecified; read in place, the same input could decode to different versions under different
// compilers.
ApiVersion ReadVersion(FieldReader & in)
{
    const std::int32_t major = in.Int32();
    const std::int32_t minor = in.Int32();
    const std::int32_t build = in.Int32();
    const std::int32_t revision = in.Int32();
    return ApiVersion(major, minor, build, revision, in.Text());
}

std::vector<ApiVersion> ReadVersions(FieldReader & in)
{
    std::vector<ApiVersion> versions;
    // Zero to eight versions. The count is taken once, before the items, so an input that ends
    // early still gives that many versions, the last ones made of zeros and an empty name.
    for (std::size_t count = in.Below(9); count > 0; --count)
        versions.push_back(ReadVersion(in));
    return versions;
}

// The limit is inclusive, hence the + 1 below: a limit of 8 gives zero to eight texts.
std::vector<std::string> ReadTexts(FieldReader & in, std::size_t limit)
{
    std::vector<std::string> texts;
    for (std::size_t count = in.Below(limit + 1); count > 0; --count)
        texts.push_back(in.Text());
    return texts;
}

// A text and a view of exactly its bytes inside a longer buffer, so that a writer which reads past
// the view's end stores the wrong text.
struct ViewedText
{
    explicit ViewedText(std::string value)
        : text(std::move(value))
        , buffer(text + "~past the view")
    {
    }
    // The byte after the view is '~', not a terminator, so a writer that treats data() as a C
    // string picks up the tail as well.
    std::string_view View() const { return std::string_view(buffer.data(), text.size()); }

    // Must stay declared before buffer: members are initialised in declaration order, and buffer
    // is built from this text.
    std::string text;
    std::string buffer;
};

// Hands a text to one of a field's three writers, chosen by the input; returns what the field must hold.
template <class Writer>
std::string WriteText(FieldReader & in, Writer && write)
{
    // The text leaves the input before the byte that picks the writer; swapping the two would
    // change what an existing corpus file means.
    const ViewedText text(in.Text());
    switch (in.Below(3))
    {
    case 0:
        write(text.text);
        return text.text;
    case 1:
        write(text.View());
        return text.text;
    default:
        write(text.text.c_str());
        // A C string ends at its first zero byte, so the three bytes 'a', 0, 'b' are expected back
        // as "a". Without a zero byte find gives npos and substr keeps the whole text.
        return text.text.substr(0, text.text.find('\0'));
    }
}

// What a list reads back as: a name with ";" splits on reading, and the empty list is stored as the
// empty text, which reads as the one version that the empty text parses to.
std::optional<std::vector<ApiVersion>> ListReadBack(const std::vector<ApiVersion> & written)
{
    // A name such as "a;b" would be read as two pieces, and the second may not even parse, so no
    // result is promised for the whole list.
    for (const ApiVersion & version : written)
        if (version.GetName().find(';') != std::string::npos)
            return std::nullopt;
    if (written.empty())
        return std::vector<ApiVersion>{ApiVersion(0, 0, 0, 0, "")};
    return written;
}

// Runs one setter, chosen by the next byte, and updates the model in the same branch. Setters may
// repeat in any order, and the last one to touch a field decides its expected value. A new setter
// needs a higher limit in Below as well as a case, and it must keep both sides in step.
void Apply(FieldReader & in, Task & task, Expected & expected)
{
    switch (in.Below(12))
    {
    case 0:
        expected.type = in.Int32();
        task.SetType(static_cast<Type>(expected.type));
        break;
    case 1:
        expected.sender = WriteText(in, [&](const auto & text) { task.SetSender(text); });
        break;
    case 2:
        expected.target = WriteText(in, [&](const auto & text) { task.SetTarget(text); });
        break;
    case 3:
        expected.id = in.Text();
        task.SetId(expected.id);
        break;
    case 4:
        expected.error = in.Flag();
        task.SetError(expected.error);
        break;
    case 5:
        expected.errorText = WriteText(in, [&](const auto & text) { task.SetErrorText(text); });
        break;
    case 6:
        expected.queryResultNeeded = in.Flag();
        task.SetQueryResultNeeded(expected.queryResultNeeded);
        break;
    case 7:
        expected.version = ReadVersion(in);
        task.SetVersion(expected.version);
        // A call is read back with the task's current version, not the one in force when
        // SetFunction ran. A call set under 1.0 and followed by SetVersion(2.0) must therefore
        // read as 2.0.
        if (expected.call)
            expected.call->version = expected.version;
        break;
    case 8:
    {
        const auto versions = ReadVersions(in);
        task.SetPeerSupportedVersions(versions);
        // Assigned even when the result is nullopt: an expectation left from an earlier list would
        // be wrong now.
        expected.peerVersions = ListReadBack(versions);
        break;
    }
    case 9:
    {
        const auto versions = ReadVersions(in);
        task.SetRouterSupportedVersions(versions);
        expected.routerVersions = ListReadBack(versions);
        break;
    }
    case 10:
    {
        const ViewedText name(in.Text());
        const auto types = ReadTexts(in, 8);
        const auto values = ReadTexts(in, 8);
        task.SetFunction(name.View(), types, values);
        // A call pairs types with values: only the parameters that have both are read back.
        const std::size_t count = std::min(types.size(), values.size());
        // With three types and five values count is 3, so all the types and the first three values
        // are expected. If either list is empty, the call is expected with a name and no
        // parameters.
        expected.call = TargetFunctionDesc{expected.version,
                                           name.text,
                                           {types.begin(), types.begin() + static_cast<std::ptrdiff_t>(count)},
                                           {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count)}};
        break;
    }
    default:
    {
        const auto members = ReadTexts(in, 16);
        task.SetMembersList(members);
        expected.members = members;
        break;
    }
    }
}

// The names are plain pointers, so a check that holds builds no strings; the message is put
// together only on failure.
void Expect(bool holds, const char * field, const char * which)
{
    if (!holds)
        Finding(std::string(field) + " of the " + which + " task is not what was stored");
}

// Compares each reader with the model and stops at the first mismatch, since Finding does not
// return. No exception is caught here: a reader that throws on a stored value ends the run too.
void Check(const Task & task, const Expected & expected, const char * which)
{
    Expect(task.GetVersion() == expected.version, "the version", which);
    Expect(task.GetType() == static_cast<Type>(expected.type), "the type", which);
    Expect(task.GetSender() == expected.sender, "the sender", which);
    Expect(task.GetTarget() == expected.target, "the target", which);
    Expect(task.GetId() == expected.id, "the id", which);
    Expect(task.HasError() == expected.error, "the error flag", which);
    Expect(task.GetErrorText() == expected.errorText, "the error text", which);
    Expect(task.IsQueryResultNeeded() == expected.queryResultNeeded, "the query-result flag", which);
    if (expected.peerVersions)
        Expect(task.GetVersionsList() == *expected.peerVersions, "the peer versions", which);
    if (expected.routerVersions)
        Expect(task.GetRouterVersions() == *expected.routerVersions, "the router versions", which);
    if (expected.call)
    {
        const TargetFunctionDesc call = task.GetTargetFunction();
        Expect(call.version == expected.call->version && call.name == expected.call->name &&
                   call.paramTypes == expected.call->paramTypes && call.paramValues == expected.call->paramValues,
               "the call", which);
    }
    if (expected.members)
        Expect(task.GetMembersList() == *expected.members, "the member list", which);
}

// Decimal digits without a leading zero: "10" passes, while "", "07" and "0" do not.
bool IsDecimalId(const std::string & id)
{
    return !id.empty() && id.front() != '0' &&
        std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The input opens with a version and a flag that picks one of the two constructors; the rest is a
// sequence of setter calls. The same model then checks the task as built and the task rebuilt from
// its JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
    FieldReader in(data, size);
    Expected expected(ReadVersion(in));
    std::optional<Task> task;
    if (in.Flag())
    {
        expected.type = in.Int32();
        const ViewedText sender(in.Text());
        const ViewedText target(in.Text());
        // The constructor gets views followed by other bytes, just as the setters do, so it has to
        // respect their length too.
        task.emplace(static_cast<Type>(expected.type), sender.View(), target.View(), expected.version);
        expected.sender = sender.text;
        expected.target = target.text;
    }
    else
    {
        task.emplace(expected.version);
    }
    // The task makes its own first id, so the model has to copy it and only its form can be
    // checked. This comes before the setters, because SetId may replace it with any bytes.
    expected.id = task->GetId();
    if (!IsDecimalId(expected.id))
        Finding("a fresh task has the id " + Printable(expected.id));

    // Ends for every input: Apply takes at least one byte while any are left, and fields cut off
    // by the end read as zeros or empty texts.
    while (!in.Empty())
        Apply(in, *task, expected);
    Check(*task, expected, "built");

    const std::string json = task->ToJsonString();
    std::optional<Task> rebuilt;
    try
    {
        rebuilt.emplace(json);
    }
    catch (...)
    {
        Finding("the JSON text " + Printable(json) + " does not build a task: " + ExpectedError());
    }
    Check(*rebuilt, expected, "rebuilt");
    // Equal values are not enough: the second writing must also give the same bytes.
    if (rebuilt->ToJsonString() != json)
        Finding("the JSON text " + Printable(json) + " changes in a round trip");
    // Covers what Check skips, such as lists whose names hold ";" and fields never set. There a
    // refusal counts as a result too, and both tasks must refuse with the same message.
    if (DescribeTask(*rebuilt) != DescribeTask(*task))
        Finding("the rebuilt task reads differently from " + Printable(json));
    return 0;
}
