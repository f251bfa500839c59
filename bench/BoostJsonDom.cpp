/*
 * Writes a call into a Boost.JSON tree, serializes it, parses the text again and reads the fields
 * back. RoundTrip does so on default storage and ArenaRoundTrip on a stack buffer with the
 * caller's parser; both start with Build and end in Read. View looks into a tree where Text copies
 * out of it, so a view must not outlive its document. Keys fetched with at throw when absent,
 * while sender and target may be missing on reading.
 */
#include "BoostJsonDom.h"

#include "BaselineText.h"

#include "IPC/Task/Task.h"
#include "IPC/Task/TaskDetails.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Bench::BoostJsonDom {

namespace json = boost::json;

namespace {

// Wraps each text in an object of one key: key k with texts a and b gives [{"k":"a"},{"k":"b"}].
// The readers below unwrap the entries by the same key.
json::array Entries(const std::string & key, const std::vector<std::string> & texts, const json::storage_ptr & storage)
{
    json::array entries(storage);
    entries.reserve(texts.size());
    for (const std::string & text : texts)
    {
        // The entry shares the array's storage so that the move below hands over its memory;
        // between different resources Boost.JSON copies instead.
        json::object entry(storage);
        entry.emplace(key, text);
        entries.emplace_back(std::move(entry));
    }
    return entries;
}

std::string_view View(const json::value & value)
{
    // as_string throws when the value is of another kind, so a number where a text belongs ends
    // the read.
    const json::string & text = value.as_string();
    return std::string_view(text.data(), text.size());
}

std::string Text(const json::value & value) { return std::string(View(value)); }

} // namespace

json::object Build(const CallData & data, const json::storage_ptr & storage)
{
    json::object document(storage);
    // Reserving up front keeps the object from growing while it is filled: nine keys are written
    // without a member list and ten with one.
    document.reserve(data.members.empty() ? 10 : 11);
    document.emplace(Task::s_keyId, BaselineText::NextTaskId());
    document.emplace(Task::s_keyApiVersion, ApiVersion::ToString(data.version));
    document.emplace(Task::s_keyType, static_cast<std::int64_t>(data.type));
    document.emplace(Task::s_keySender, data.sender);
    document.emplace(Task::s_keyTarget, data.target);

    json::object function(storage);
    function.reserve(3);
    function.emplace(Task::s_keyTargetFunctionName, data.function);
    function.emplace(Task::s_keyParamTypes, Entries(Task::s_keyParamTypes, data.paramTypes, storage));
    function.emplace(Task::s_keyParamValues, Entries(Task::s_keyParamValues, data.paramValues, storage));
    // A true move, since function was made on the same storage as document.
    document.emplace(Task::s_keyTargetFunction, std::move(function));

    document.emplace(Task::s_keySupportedPeerVersions, BaselineText::JoinVersions(data.peerVersions));
    document.emplace(Task::s_keySupportedRouterVersions, BaselineText::JoinVersions(data.routerVersions));
    // Read makes the same test on the same data before it asks for this key. Change both together,
    // or its at would throw.
    if (!data.members.empty())
        document.emplace(Task::s_keyRequestMembers, Entries(Task::s_keyMember, data.members, storage));
    document.emplace(Task::s_queryResultNeeded, true);
    return document;
}

Received Parse(const std::string & text)
{
    json::value document = json::parse(text);
    // Must come before the move on the next line, which empties document. ReadCall and LineParts
    // convert the same text again, so a round trip parses the version three times.
    ApiVersion version = ApiVersion::FromString(Text(document.as_object().at(Task::s_keyApiVersion)));
    return Received{std::move(document), std::move(version)};
}

TargetFunctionDesc ReadCall(const json::object & document)
{
    TargetFunctionDesc call;
    const json::object & function = document.at(Task::s_keyTargetFunction).as_object();
    call.version = ApiVersion::FromString(Text(document.at(Task::s_keyApiVersion)));
    call.name = Text(function.at(Task::s_keyTargetFunctionName));
    const json::array & types = function.at(Task::s_keyParamTypes).as_array();
    const json::array & values = function.at(Task::s_keyParamValues).as_array();
    // Lists of unequal length are cut to the shorter one: three types and two values give two
    // parameters.
    const std::size_t count = std::min(types.size(), values.size());
    call.paramTypes.reserve(count);
    call.paramValues.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        call.paramTypes.push_back(Text(types[i].as_object().at(Task::s_keyParamTypes)));
        call.paramValues.push_back(Text(values[i].as_object().at(Task::s_keyParamValues)));
    }
    return call;
}

// Walks the document as ReadCall does, but the name and values are views into it, so the document
// must outlive the result. The types matter only for the count.
BaselineText::CallLineParts LineParts(const json::object & document)
{
    BaselineText::CallLineParts call;
    const json::object & function = document.at(Task::s_keyTargetFunction).as_object();
    call.version = ApiVersion::FromString(Text(document.at(Task::s_keyApiVersion)));
    call.name = View(function.at(Task::s_keyTargetFunctionName));
    const json::array & types = function.at(Task::s_keyParamTypes).as_array();
    const json::array & values = function.at(Task::s_keyParamValues).as_array();
    const std::size_t count = std::min(types.size(), values.size());
    call.values.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        call.values.push_back(View(values[i].as_object().at(Task::s_keyParamValues)));
    return call;
}

std::string LogLine(const json::object & document)
{
    // if_contains gives null for a missing key, and the line then shows an empty name instead of
    // failing.
    const json::value * sender = document.if_contains(Task::s_keySender);
    const std::string_view senderText = sender != nullptr ? View(*sender) : std::string_view();
    const json::value * target = document.if_contains(Task::s_keyTarget);
    const std::string_view targetText = target != nullptr ? View(*target) : std::string_view();
    if (document.contains(Task::s_keyTargetFunction))
        return BaselineText::CallLine(senderText, targetText, LineParts(document));
    // Reached only when the document holds no call; the line then names the task type. as_int64
    // throws unless the number is held as a signed integer.
    const auto type = static_cast<std::int32_t>(document.at(Task::s_keyType).as_int64());
    return BaselineText::KindLine(senderText, targetText, static_cast<TaskDetails::Type>(type));
}

ReadBack Read(Received && received, const CallData & data, std::size_t jsonBytes)
{
    const json::object & document = received.document.as_object();
    ReadBack out;
    // Only the version is moved out. The document must stay whole, because everything below still
    // reads from it.
    out.version = std::move(received.version);
    out.call = ReadCall(document);
    out.peerVersions = BaselineText::SplitVersions(View(document.at(Task::s_keySupportedPeerVersions)));
    if (!data.members.empty())
    {
        const json::array & entries = document.at(Task::s_keyRequestMembers).as_array();
        out.members.reserve(entries.size());
        for (const json::value & entry : entries)
            out.members.push_back(Text(entry.as_object().at(Task::s_keyMember)));
    }
    if (const json::value * sender = document.if_contains(Task::s_keySender))
        out.sender = Text(*sender);
    out.line = LogLine(document);
    out.jsonBytes = jsonBytes;
    return out;
}

ReadBack RoundTrip(const CallData & data)
{
    const std::string text = json::serialize(Build(data));
    return Read(Parse(text), data, text.size());
}

ReadBack ArenaRoundTrip(const CallData & data, json::stream_parser & parser)
{
    // Declared before the documents so that it is destroyed after them. storage refers to the
    // arena without owning it, and a tree that outgrows the 32 KiB continues in blocks from the
    // heap.
    unsigned char buffer[32 * 1024];
    json::monotonic_resource arena(buffer, sizeof buffer);
    const json::storage_ptr storage(&arena);

    const std::string text = json::serialize(Build(data, storage));
    // The order is fixed: reset drops earlier state and sets this call's arena, write feeds the
    // text, finish checks that it is complete, and release hands over the document.
    parser.reset(storage);
    parser.write(text.data(), text.size());
    parser.finish();
    json::value document = parser.release();
    ApiVersion version = ApiVersion::FromString(Text(document.as_object().at(Task::s_keyApiVersion)));
    return Read(Received{std::move(document), std::move(version)}, data, text.size());
}

} // namespace Kelstra::Tandrel::Bench::BoostJsonDom
