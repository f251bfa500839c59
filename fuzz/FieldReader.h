#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace FuzzSupport {

// Takes typed fields off the front of a fuzzer's input. An exhausted input yields zeros and empty texts,
// so every input decodes to some sequence of fields.
class FieldReader
{
public:
    FieldReader(const std::uint8_t * data, std::size_t size) noexcept
        : m_data(data)
        , m_size(size)
    {
    }

    bool Empty() const noexcept { return m_size == 0; }

    std::uint8_t Byte() noexcept
    {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }

    bool Flag() noexcept { return (Byte() & 1) != 0; }

    // A number below limit.
    std::size_t Below(std::size_t limit) noexcept { return Byte() % limit; }

    std::int32_t Int32() noexcept
    {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = bits << 8 | Byte();
        std::int32_t value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Any bytes: a length byte, where 255 adds a further two-byte length for long texts, then the text,
    // cut short where the input ends.
    std::string Text()
    {
        std::size_t length = Byte();
        if (length == 255)
        {
            const std::size_t high = Byte();
            length += high << 8 | Byte();
        }
        length = std::min(length, m_size);
        std::string text(reinterpret_cast<const char *>(m_data), length);
        m_data += length;
        m_size -= length;
        return text;
    }

private:
    const std::uint8_t * m_data;
    std::size_t m_size;
};

} // namespace FuzzSupport
