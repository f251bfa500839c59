#pragma once

#include "IPC/Task/TaskDetails.h"
#include "IPC/Version/detail/VersionListText.h"
#include "Protocol/TaskCheck.h"
#include "Protocol/detail/Refusal.h"
#include "Protocol/detail/TaskFields.h"

#include <cstddef>
#include <string_view>

namespace Kelstra::Tandrel::Protocol {

// What every reader of task texts checks once it has found the task's fields, in the check's order
// and with its refusals: each field's kind (the header's fields present), the names and version lists
// within the limits, the kind known, and the fields that the kind requires. Found is what a reader
// found; it answers:
//   FieldSet Present()                 the fields that the text has;
//   bool FieldsAsExpected()            whether each field present is of its kind and the header is
//                                      complete (false when not known: every field is then checked);
//   Core::DataStore::Type KindAt(Field) the kind of a present field's value;
//   std::string_view TextAt(Field)     the text of a present string field;
//   long long TypeNumber()             the kind's number, once the kind's field is an integer.
// Returns the task's kind; throws std::invalid_argument with the refusal's message.
//
// Not installed: header-only, so that the readers' checks inline it.
// Inlined: the router checks every text it receives, and a call here cost it some thirty
// instructions a text.
template <class Found>
[[gnu::always_inline]] inline TaskDetails::Type CheckFields(const Found & found, const TaskCheck::Limits & limits)
{
    const FieldSet present = found.Present();
    if (!found.FieldsAsExpected())
        for (std::size_t number = 0; number < fieldCount; ++number)
        {
            const auto field = static_cast<Field>(number);
            if ((present & 1U << field) == 0)
            {
                if (number < headerFields)
                    Refusal::MissingKey(field).Throw();
            }
            else if (const Kind kind = found.KindAt(field); kind != KindOf(field))
                Refusal::WrongKind(field, kind).Throw();
        }
    const auto checkName = [&](Field name) {
        if (const std::size_t size = found.TextAt(name).size(); size > limits.maxNameSize)
            Refusal::NameTooLong(name, size, limits.maxNameSize).Throw();
    };
    checkName(SenderField);
    checkName(TargetField);
    const auto checkList = [&](Field list) {
        if ((present & 1U << list) != 0)
            VersionListText::CheckBounds(found.TextAt(list), KeyOf(list), limits.maxVersions, limits.maxNameSize);
    };
    checkList(PeerVersionsField);
    checkList(RouterVersionsField);

    const long long number = found.TypeNumber();
    if (!IsKnownKind(number))
        Refusal::UnknownKind(number).Throw();
    const auto kind = static_cast<TaskDetails::Type>(number);
    if (const auto missing = static_cast<FieldSet>(requiredFieldsOf[kind] & ~present); missing != 0)
        Refusal::MissingForKind(static_cast<Field>(__builtin_ctz(missing)), kind).Throw();
    return kind;
}

} // namespace Kelstra::Tandrel::Protocol
