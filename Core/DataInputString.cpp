/*
 * Lends a caller's string to a reader as a single chunk, without copying it, through a stream made
 * by Create.
 */
#include "Core/DataInputString.h"

#include <stdexcept>
#include <utility>

namespace Kelstra::Core {

IDataInput::~IDataInput() = default;

DataInputPtr DataInputString::Create(const std::string * text)
{
    if (text == nullptr)
        throw std::invalid_argument("DataInputString::Create: null string");
    return DataInputPtr(new DataInputString(*text));
}

DataInputString::DataInputString(const std::string & text) noexcept
    : m_remaining(text)
{
}

DataInputString::~DataInputString() = default;

// The exchange leaves an empty view behind, so a second call reports the end.
std::string_view DataInputString::Read() { return std::exchange(m_remaining, std::string_view()); }

} // namespace Kelstra::Core
