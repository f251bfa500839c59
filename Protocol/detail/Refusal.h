#pragma once

#include "Core/DataStore.h"
#include "IPC/Task/TaskDetails.h"
#include "Protocol/detail/TaskFields.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace Kelstra::Tandrel::Protocol {

// Why a task text is refused, and what the reason names: a value that a reader returns or throws, with
// the message that peers see made here alone, so that every reader of task texts refuses with the
// same words. Peers may match these messages: they stay as they are. A plain value.
//
// Not installed: header-only, for the peer library and the router alike.
class Refusal
{
public:
    // The parser's message for text that is not JSON.
    static Refusal MalformedJson(std::string parserMessage)
    {
        return Refusal(Reason::MalformedJson, std::move(parserMessage));
    }

    static Refusal NotAnObject(Kind found)
    {
        Refusal refusal(Reason::NotAnObject);
        refusal.m_found = found;
        return refusal;
    }

    // A field of the header that the text lacks.
    static Refusal MissingKey(Field field)
    {
        Refusal refusal(Reason::MissingKey);
        refusal.m_field = field;
        return refusal;
    }

    static Refusal WrongKind(Field field, Kind found)
    {
        Refusal refusal(Reason::WrongKind);
        refusal.m_field = field;
        refusal.m_found = found;
        return refusal;
    }

    // The sender or the target longer than limit.
    static Refusal NameTooLong(Field field, std::size_t size, std::size_t limit)
    {
        Refusal refusal(Reason::NameTooLong);
        refusal.m_field = field;
        refusal.m_size = size;
        refusal.m_limit = limit;
        return refusal;
    }

    static Refusal UnknownKind(long long number)
    {
        Refusal refusal(Reason::UnknownKind);
        refusal.m_number = number;
        return refusal;
    }

    // A field that a task of kind must carry beyond the header.
    static Refusal MissingForKind(Field field, TaskDetails::Type kind)
    {
        Refusal refusal(Reason::MissingForKind);
        refusal.m_field = field;
        refusal.m_number = kind;
        return refusal;
    }

    // What a reader of a field's value (a version, a version list, the call, the member list) threw.
    static Refusal MalformedField(std::string readerMessage)
    {
        return Refusal(Reason::MalformedField, std::move(readerMessage));
    }

    // A value inside the call or the member list of another kind than expected: refused as the core's
    // conversions refuse it, naming a number by its text.
    static Refusal WrongInnerKind(Kind expected, Kind found, std::string_view numberText)
    {
        std::string message = "DataStore: expected ";
        message += Core::DataStore::TypeName(expected);
        message += ", found ";
        message += Core::DataStore::TypeName(found);
        if (found == Kind::Number)
            message.append(" ").append(numberText);
        return MalformedField(std::move(message));
    }

    std::string Message() const
    {
        switch (m_reason)
        {
        case Reason::MalformedJson:
            return "malformed JSON: " + m_detail;
        case Reason::NotAnObject:
            return std::string("not a JSON object but ") + Core::DataStore::TypeName(m_found);
        case Reason::MissingKey:
            return "missing key " + KeyOf(m_field);
        case Reason::WrongKind:
            return "key " + KeyOf(m_field) + " holds " + Core::DataStore::TypeName(m_found) + ", expected " +
                Core::DataStore::TypeName(KindOf(m_field));
        case Reason::NameTooLong:
            return std::string(m_field == SenderField ? "sender" : "target") + " of " + std::to_string(m_size) +
                " bytes, more than the limit of " + std::to_string(m_limit);
        case Reason::UnknownKind:
            return "unknown kind " + std::to_string(m_number);
        case Reason::MissingForKind:
            return "missing key " + KeyOf(m_field) + " in a " +
                TaskDetails::TypeName(static_cast<TaskDetails::Type>(m_number));
        case Reason::MalformedField:
            return "malformed field: " + m_detail;
        }
        return std::string();
    }

    // std::invalid_argument with the message: how the readers refuse a text.
    [[noreturn]] void Throw() const { throw std::invalid_argument(Message()); }

private:
    enum class Reason : std::uint8_t
    {
        MalformedJson,
        NotAnObject,
        MissingKey,
        WrongKind,
        NameTooLong,
        UnknownKind,
        MissingForKind,
        MalformedField,
    };

    explicit Refusal(Reason reason, std::string detail = std::string())
        : m_reason(reason)
        , m_detail(std::move(detail))
    {
    }

    Reason m_reason;
    Field m_field = fieldCount;
    Kind m_found = Kind::Null;
    long long m_number = 0;
    std::size_t m_size = 0;
    std::size_t m_limit = 0;
    std::string m_detail;
};

} // namespace Kelstra::Tandrel::Protocol
