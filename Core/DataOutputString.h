#pragma once

#include "Core/IDataOutput.h"

#include <string>

namespace Kelstra::Core {

// Appends to a caller's string, which must outlive the stream.
class TANDREL_EXPORT DataOutputString final : public IDataOutput
{
public:
    // Throws std::invalid_argument for a null pointer.
    static DataOutputPtr Create(std::string * text);

    void Write(std::string_view text) override;

private:
    explicit DataOutputString(std::string & text) noexcept;
    ~DataOutputString() override;

    std::string & m_text;
};

} // namespace Kelstra::Core
