#pragma once

#include "Core/IDataInput.h"

#include <string>
#include <string_view>

namespace FuzzSupport {

// Hands a text over one byte per read, so that every string, key and number reaches the reader in parts.
class TrickleInput final : public Kelstra::Core::IDataInput
{
public:
    static Kelstra::Core::DataInputPtr Create(std::string_view text)
    {
        return Kelstra::Core::DataInputPtr(new TrickleInput(text));
    }

    std::string_view Read() override
    {
        if (m_next == m_text.size())
            return {};
        return m_text.substr(m_next++, 1);
    }

private:
    explicit TrickleInput(std::string_view text) noexcept
        : m_text(text)
    {
    }
    ~TrickleInput() override = default;

    std::string_view m_text;
    std::size_t m_next = 0;
};

} // namespace FuzzSupport
