// The version list readers on any list text. The text travels under both list keys of a JSON
// document; both readers give one version per ";"-separated piece or refuse alike, and a list that
// reads is written and read back unchanged.
#include "FuzzCheck.h"

#include "Core/DataOutputString.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"
#include "IPC/Task/Task.h"

#include <algorithm>
#include <optional>
#include <vector>

using FuzzSupport::ExpectedError;
using FuzzSupport::Finding;
using FuzzSupport::Printable;
using Kelstra::Core::DataOutputString;
using Kelstra::Core::DataStore;
using Kelstra::Core::JsonSerializer;
using Kelstra::Tandrel::ApiVersion;
using Kelstra::Tandrel::Task;

namespace {

// Puts the text into the document directly, because the setters take parsed versions and could not
// carry a malformed list. Both keys get the same text, which lets the caller hold the two readers
// against each other.
Task TaskWithLists(const std::string & listText)
{
    DataStore document;
    document.Insert(Task::s_keyApiVersion, DataStore("1.0.0.0_lists"));
    document.Insert(Task::s_keySupportedPeerVersions, DataStore(listText));
    document.Insert(Task::s_keySupportedRouterVersions, DataStore(listText));
    std::string json;
    JsonSerializer::Serialize(document, DataOutputString::Create(&json));
    try
    {
        return Task(json);
    }
    catch (...)
    {
        // Building must succeed for any list text; a bad list may be refused only when it is read.
        Finding("a document with the list " + Printable(listText) + " does not build a task: " + ExpectedError());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
    const std::string listText(reinterpret_cast<const char *>(data), size);
    const Task task = TaskWithLists(listText);

    std::optional<std::vector<ApiVersion>> peers;
    try
    {
        peers = task.GetVersionsList();
    }
    catch (...)
    {
        const std::string peerError = ExpectedError();
        try
        {
            // The result is dropped: only whether this reader refuses as well, and with which
            // message, matters here.
            task.GetRouterVersions();
        }
        catch (...)
        {
            if (ExpectedError() == peerError)
                return 0;
        }
        // Reached when the router reader accepts the list or refuses it with another message.
        Finding("the readers disagree on " + Printable(listText));
    }
    if (task.GetRouterVersions() != *peers)
        Finding("the readers disagree on " + Printable(listText));
    // Separators plus one: "1.0;2.0" has two pieces, "1.0;" also has two with the last one empty,
    // and an empty text has one.
    const auto pieces = static_cast<std::size_t>(std::count(listText.begin(), listText.end(), ';')) + 1;
    if (peers->size() != pieces)
        Finding(Printable(listText) + " reads as " + std::to_string(peers->size()) + " versions, not " +
                std::to_string(pieces));

    // A copy, since task is const. Both lists are replaced by the parsed versions, so the JSON
    // text below carries what the setters wrote and not the input's own spelling.
    Task written = task;
    written.SetPeerSupportedVersions(*peers);
    written.SetRouterSupportedVersions(*peers);
    const Task rebuilt(written.ToJsonString());
    // Compared as versions, not as text, because the input may spell a version differently from
    // how it is written.
    if (rebuilt.GetVersionsList() != *peers || rebuilt.GetRouterVersions() != *peers)
        Finding("the list read from " + Printable(listText) + " does not survive writing");
    return 0;
}
