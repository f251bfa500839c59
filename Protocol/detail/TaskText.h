#pragma once

#include "Core/DataOutputString.h"
#include "Core/DataStore.h"
#include "Core/JsonSerializer.h"
#include "IPC/Task/Task.h"
#include "IPC/Task/TaskDetails.h"
#include "Protocol/detail/PlainTaskText.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelstra::Tandrel::Protocol {

// The fields of a task that a peer or the router writes, and the writer of its text straight from
// them: the text that a Task filled with the same fields, in the order in which its type constructor,
// SetId, SetRouterSupportedVersions, SetError and SetErrorText, SetMembersList, SetFunction and
// SetQueryResultNeeded set them, writes, byte for byte, without the Task's tree. A plain value of
// views, which the caller keeps alive while it writes.
//
// Not installed: header-only, for the peer library and the router alike.
struct TaskText
{
    // The call a task carries: the function's name and its parameters' types and values.
    struct Call
    {
        std::string_view function;
        const std::vector<std::string> & types;
        const std::vector<std::string> & values;
    };

    // The header's fields; the others are set by name, where the task has them.
    TaskText(TaskDetails::Type kind, std::string_view from, std::string_view to, std::string_view taskId,
             std::string_view versionText) noexcept
        : type(kind)
        , sender(from)
        , target(to)
        , id(taskId)
        , version(versionText)
    {
    }

    TaskDetails::Type type;
    std::string_view sender;
    std::string_view target;
    std::string_view id;
    // ApiVersion::ToString of the task's version.
    std::string_view version;
    // The router's versions as their list's text (VersionListText::Join), or none.
    const std::string * routerVersions = nullptr;
    // Empty: no error fields.
    std::string_view errorCode;
    // The member list's value as MemberList writes it, or none.
    const std::string * memberList = nullptr;
    const Call * call = nullptr;
    bool queryResultNeeded = false;

    // The task's text.
    std::string Write() const
    {
        if (!IsPlain())
        {
            std::string text;
            const auto string = [&text](std::string_view value) { AppendEscaped(value, text); };
            Emit([&text](std::string_view piece) { text += piece; }, string, string);
            return text;
        }
        std::size_t size = 0;
        const auto count = [&size](std::string_view piece) { size += piece.size(); };
        Emit(count, count, count);
        // Sized by resize (which zeroes the bytes, a cheap pass) rather than reserve: appending each piece
        // costs four times as many instructions (callgrind: 3.4k against 0.8k a typical answer).
        std::string text(size, '\0');
        char * at = text.data();
        const auto copy = [&at](std::string_view piece) {
            std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        };
        Emit(copy, copy, copy);
        return text;
    }

    // The text of a task whose call has one parameter, with writeValue(text) appending that
    // parameter's value to the text as a JSON string holds it, without its quotes: for a value too
    // large to be written apart and copied in. Throws std::logic_error when the task has no such call.
    template <typename WriteValue>
    std::string WriteWithValue(WriteValue && writeValue) const
    {
        if (call == nullptr || call->values.size() != 1)
            throw std::logic_error("a task's text takes a written value only for a call of one parameter");
        std::string text;
        Emit([&text](std::string_view piece) { text += piece; },
             [&text](std::string_view value) { AppendEscaped(value, text); },
             [&text, &writeValue](std::string_view) { writeValue(text); });
        return text;
    }

    // The value of a member list of names, as a task's text holds it.
    static std::string MemberList(const std::vector<std::string> & names)
    {
        std::string list;
        Entries(
            Task::s_keyMember, names, [&list](std::string_view piece) { list += piece; },
            [&list](std::string_view value) { AppendEscaped(value, list); });
        return list;
    }

    // Appends text as a JSON string holds it, without its quotes: the core's writer's own escapes.
    static void AppendEscaped(std::string_view text, std::string & out)
    {
        if (Protocol::PlainTaskText::IsPlain(text))
        {
            out += text;
            return;
        }
        std::string quoted;
        Core::JsonSerializer::Serialize(Core::DataStore(text), Core::DataOutputString::Create(&quoted));
        out.append(quoted, 1, quoted.size() - 2);
    }

private:
    // Whether no string of the fields needs an escape.
    bool IsPlain() const noexcept
    {
        using Protocol::PlainTaskText::IsPlain;
        for (const std::string_view part : {sender, target, id, version, errorCode})
            if (!IsPlain(part))
                return false;
        if (routerVersions != nullptr && !IsPlain(*routerVersions))
            return false;
        if (call == nullptr)
            return true;
        if (!IsPlain(call->function))
            return false;
        for (const std::vector<std::string> * list : {&call->types, &call->values})
            for (const std::string & entry : *list)
                if (!IsPlain(entry))
                    return false;
        return true;
    }

    // A list of objects of one key each, [{"key":"text"},...], as Task writes the call's parameters and
    // the member list: put takes the punctuation and keys, string each text.
    template <typename Put, typename String>
    static void Entries(const std::string & key, const std::vector<std::string> & list, Put && put, String && string)
    {
        put(std::string_view("[", 1));
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            put(i == 0 ? std::string_view("{\"", 2) : std::string_view(",{\"", 3));
            put(std::string_view(key));
            put(std::string_view("\":\"", 3));
            string(std::string_view(list[i]));
            put(std::string_view("\"}", 2));
        }
        put(std::string_view("]", 1));
    }

    // Hands the pieces of the text, in order, to put, each string value but the call's parameters'
    // values, without its quotes, to string, and those values to value.
    template <typename Put, typename String, typename Value>
    void Emit(Put && put, String && string, Value && value) const
    {
        const auto key = [&put](const std::string & name) {
            put(std::string_view(",\"", 2));
            put(std::string_view(name));
            put(std::string_view("\":", 2));
        };
        const auto text = [&](const std::string & name, std::string_view value) {
            key(name);
            put(std::string_view("\"", 1));
            string(value);
            put(std::string_view("\"", 1));
        };
        // The first key has no comma before it.
        put(std::string_view("{\"", 2));
        put(std::string_view(Task::s_keyApiVersion));
        put(std::string_view("\":\"", 3));
        string(version);
        put(std::string_view("\"", 1));
        key(Task::s_keyType);
        char digits[24];
        const auto typed = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(type));
        put(std::string_view(digits, static_cast<std::size_t>(typed.ptr - digits)));
        text(Task::s_keySender, sender);
        text(Task::s_keyTarget, target);
        text(Task::s_keyId, id);
        if (routerVersions != nullptr)
            text(Task::s_keySupportedRouterVersions, *routerVersions);
        if (!errorCode.empty())
        {
            key(Task::s_keyHasError);
            put(std::string_view("true", 4));
            text(Task::s_keyErrorText, errorCode);
        }
        if (memberList != nullptr)
        {
            key(Task::s_keyRequestMembers);
            put(std::string_view(*memberList));
        }
        if (call != nullptr)
        {
            key(Task::s_keyTargetFunction);
            put(std::string_view("{\"", 2));
            put(std::string_view(Task::s_keyTargetFunctionName));
            put(std::string_view("\":\"", 3));
            string(call->function);
            put(std::string_view("\"", 1));
            key(Task::s_keyParamTypes);
            Entries(Task::s_keyParamTypes, call->types, put, string);
            key(Task::s_keyParamValues);
            Entries(Task::s_keyParamValues, call->values, put, value);
            put(std::string_view("}", 1));
        }
        if (queryResultNeeded)
        {
            key(Task::s_queryResultNeeded);
            put(std::string_view("true", 4));
        }
        put(std::string_view("}", 1));
    }
};

} // namespace Kelstra::Tandrel::Protocol
