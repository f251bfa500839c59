/*
 * Appends each chunk to a caller's string, after what it already holds, through a stream made by
 * Create.
 */
#include "Core/DataOutputString.h"

#include <stdexcept>

namespace Kelstra::Core {

IDataOutput::~IDataOutput() = default;

DataOutputPtr DataOutputString::Create(std::string * text)
{
    // Checked before the dereference, because the stream keeps a reference.
    if (text == nullptr)
        throw std::invalid_argument("DataOutputString::Create: null string");
    return DataOutputPtr(new DataOutputString(*text));
}

DataOutputString::DataOutputString(std::string & text) noexcept
    : m_text(text)
{
}

DataOutputString::~DataOutputString() = default;

void DataOutputString::Write(std::string_view text) { m_text.append(text); }

} // namespace Kelstra::Core
