/*
 * Carries a call through JSON text and back using nlohmann DOM trees. Build fills a tree from the
 * call data, and RoundTrip dumps it, parses the text into a second tree and reads the result from
 * that one alone. ReadCall copies the strings out, while LogLine and LineParts reach them by
 * reference through View, so the parsed tree has to stay alive and unchanged while they work.
 * Required keys are read with at, which throws when one is missing.
 */
#include "NlohmannDom.h"

#include "BaselineText.h"

#include "IPC/Task/Task.h"
#include "IPC/Task/TaskDetails.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Bench::NlohmannDom {

using nlohmann::json;

namespace {

// Wraps each text in an object with one key: "a" and "b" under key k become [{"k":"a"},{"k":"b"}].
// No texts give an empty array, not null.
json Entries(const std::string & key, const std::vector<std::string> & texts)
{
    json entries = json::array();
    // Reserving goes through the underlying array type; get_ref throws unless the value already is
    // an array, hence json::array() above.
    entries.get_ref<json::array_t &>().reserve(texts.size());
    for (const std::string & text : texts)
    {
        json entry = json::object();
        entry[key] = text;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Refers to the string inside the tree without copying it, and throws if the value is not a
// string.
const std::string & View(const json & value) { return value.get_ref<const std::string &>(); }

json Build(const CallData & data)
{
    json document = json::object();
    document[Task::s_keyId] = BaselineText::NextTaskId();
    document[Task::s_keyApiVersion] = ApiVersion::ToString(data.version);
    document[Task::s_keyType] = static_cast<std::int64_t>(data.type);
    document[Task::s_keySender] = data.sender;
    document[Task::s_keyTarget] = data.target;

    // The new key starts as null and turns into an object on the first write through this
    // reference.
    json & function = document[Task::s_keyTargetFunction];
    function[Task::s_keyTargetFunctionName] = data.function;
    function[Task::s_keyParamTypes] = Entries(Task::s_keyParamTypes, data.paramTypes);
    function[Task::s_keyParamValues] = Entries(Task::s_keyParamValues, data.paramValues);

    document[Task::s_keySupportedPeerVersions] = BaselineText::JoinVersions(data.peerVersions);
    document[Task::s_keySupportedRouterVersions] = BaselineText::JoinVersions(data.routerVersions);
    // The key is left out when there are no members, so RoundTrip tests the same condition before
    // it asks for it.
    if (!data.members.empty())
        document[Task::s_keyRequestMembers] = Entries(Task::s_keyMember, data.members);
    document[Task::s_queryResultNeeded] = true;
    return document;
}

TargetFunctionDesc ReadCall(const json & document)
{
    TargetFunctionDesc call;
    const json & function = document.at(Task::s_keyTargetFunction);
    call.version = ApiVersion::FromString(document.at(Task::s_keyApiVersion).get<std::string>());
    call.name = function.at(Task::s_keyTargetFunctionName).get<std::string>();
    const json & types = function.at(Task::s_keyParamTypes);
    const json & values = function.at(Task::s_keyParamValues);
    // Types and values pair up by index, so the shorter list decides: three types and two values
    // give two parameters.
    const std::size_t count = std::min(types.size(), values.size());
    call.paramTypes.reserve(count);
    call.paramValues.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        call.paramTypes.push_back(types[i].at(Task::s_keyParamTypes).get<std::string>());
        call.paramValues.push_back(values[i].at(Task::s_keyParamValues).get<std::string>());
    }
    return call;
}

// Leaves the types' text unread, yet their number still limits how many values are taken.
BaselineText::CallLineParts LineParts(const json & document)
{
    BaselineText::CallLineParts call;
    const json & function = document.at(Task::s_keyTargetFunction);
    call.version = ApiVersion::FromString(document.at(Task::s_keyApiVersion).get<std::string>());
    call.name = View(function.at(Task::s_keyTargetFunctionName));
    const json & types = function.at(Task::s_keyParamTypes);
    const json & values = function.at(Task::s_keyParamValues);
    const std::size_t count = std::min(types.size(), values.size());
    call.values.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        call.values.push_back(View(values[i].at(Task::s_keyParamValues)));
    return call;
}

std::string LogLine(const json & document)
{
    const auto sender = document.find(Task::s_keySender);
    // An absent sender becomes an empty view; a present one points into document.
    const std::string_view senderText = sender != document.end() ? View(*sender) : std::string_view();
    const auto target = document.find(Task::s_keyTarget);
    const std::string_view targetText = target != document.end() ? View(*target) : std::string_view();
    // Without a target function the line is built from the task's type instead.
    if (document.contains(Task::s_keyTargetFunction))
        return BaselineText::CallLine(senderText, targetText, LineParts(document));
    const auto type = static_cast<std::int32_t>(document.at(Task::s_keyType).get<std::int64_t>());
    return BaselineText::KindLine(senderText, targetText, static_cast<TaskDetails::Type>(type));
}

} // namespace

ReadBack RoundTrip(const CallData & data)
{
    // The built tree is gone after this statement, so only the text reaches the reading half. dump
    // throws on strings that are not valid UTF-8.
    const std::string text = Build(data).dump();
    const json document = json::parse(text);
    ReadBack out;
    out.version = ApiVersion::FromString(document.at(Task::s_keyApiVersion).get<std::string>());
    out.call = ReadCall(document);
    out.peerVersions = BaselineText::SplitVersions(View(document.at(Task::s_keySupportedPeerVersions)));
    if (!data.members.empty())
    {
        const json & entries = document.at(Task::s_keyRequestMembers);
        out.members.reserve(entries.size());
        for (const json & entry : entries)
            out.members.push_back(entry.at(Task::s_keyMember).get<std::string>());
    }
    if (const auto sender = document.find(Task::s_keySender); sender != document.end())
        out.sender = sender->get<std::string>();
    out.line = LogLine(document);
    out.jsonBytes = text.size();
    return out;
}

} // namespace Kelstra::Tandrel::Bench::NlohmannDom
