#include "Peer/detail/CallIds.h"

#include "Peer/detail/ProgramName.h"

#include <cstring>
#include <random>

namespace Kelstra::Tandrel::Peer {

namespace {

// Characters that JSON writes as they are, so that an id needs no escape in any text.
constexpr char idDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
constexpr std::size_t tagSize = 10;
// The counter's most digits: 64^11 > 2^64.
constexpr std::size_t maxCounterSize = 11;

// count digits of the 2^bits in digits, from the system's random source: as many of each draw of 32
// bits as it holds whole.
std::string RandomDigits(const char * digits, unsigned bits, std::size_t count)
{
    std::random_device source;
    std::string text;
    while (text.size() < count)
    {
        unsigned draw = source();
        for (unsigned used = 0; used + bits <= 32 && text.size() < count; used += bits, draw >>= bits)
            text += digits[draw & ((1U << bits) - 1)];
    }
    return text;
}

int DigitValue(char digit)
{
    const char * found = std::strchr(idDigits, digit);
    return digit != '\0' && found != nullptr ? static_cast<int>(found - idDigits) : -1;
}

} // namespace

CallIds::CallIds()
    : m_prefix(RandomDigits(idDigits, 6, tagSize))
{
}

std::string CallIds::Next()
{
    std::uint64_t number = m_next.fetch_add(1, std::memory_order_relaxed);
    char buffer[tagSize + maxCounterSize];
    std::memcpy(buffer, m_prefix.data(), tagSize);
    char counter[maxCounterSize];
    std::size_t size = 0;
    for (; number != 0; number >>= 6)
        counter[size++] = idDigits[number & 63];
    for (std::size_t i = 0; i < size; ++i)
        buffer[tagSize + i] = counter[size - 1 - i];
    return std::string(buffer, tagSize + size);
}

bool CallIds::WasIssued(const std::string & id) const
{
    if (id.size() <= tagSize || id.size() > tagSize + maxCounterSize || id.compare(0, tagSize, m_prefix) != 0 ||
        id[tagSize] == idDigits[0])
        return false;
    // At most 64 bits: the largest a counter of eleven digits may read as is 2^66 - 1.
    std::uint64_t number = 0;
    for (std::size_t i = tagSize; i < id.size(); ++i)
    {
        const int value = DigitValue(id[i]);
        if (value < 0 || number > (UINT64_MAX >> 6))
            return false;
        number = number << 6 | static_cast<std::uint64_t>(value);
    }
    return number < m_next.load(std::memory_order_relaxed);
}

std::string CallIds::RandomTag(std::size_t digits) { return RandomDigits("0123456789abcdef", 4, digits); }

std::string CallIds::DefaultName()
{
    const std::string program = ProgramName();
    return (program.empty() ? std::string("peer") : program) + "-" + RandomTag(8);
}

} // namespace Kelstra::Tandrel::Peer
