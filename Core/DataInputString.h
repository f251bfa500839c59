#pragma once

#include "Core/IDataInput.h"

#include <string>

namespace Kelstra::Core {

// Reads a caller's string in place: the string must outlive the stream and stay unchanged.
class TANDREL_EXPORT DataInputString final : public IDataInput
{
public:
    // Throws std::invalid_argument for a null pointer.
    static DataInputPtr Create(const std::string * text);

    std::string_view Read() override;

private:
    explicit DataInputString(const std::string & text) noexcept;
    ~DataInputString() override;

    std::string_view m_remaining;
};

} // namespace Kelstra::Core
