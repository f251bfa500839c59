#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace Kelstra::Tandrel::Protocol {

// Equality of the short texts that the router compares for every message it handles (the keys of a
// task, routing ids, member names), inline: a call of memcmp costs more than their few dozen bytes.
// Two pieces of a fixed size that overlap cover any size from one to twice theirs and compile to
// plain loads; longer texts are compared as usual.
struct ShortTextEqual
{
    bool operator()(std::string_view left, std::string_view right) const noexcept
    {
        const std::size_t size = left.size();
        if (size != right.size())
            return false;
        const char * a = left.data();
        const char * b = right.data();
        if (size > 32)
            return left == right;
        if (size >= 16)
            return SamePieces<16>(a, b, size);
        if (size >= 8)
            return SamePieces<8>(a, b, size);
        if (size >= 4)
            return SamePieces<4>(a, b, size);
        // An empty view may have no bytes at all, which are never read.
        return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
    }

private:
    template <std::size_t piece>
    static bool SamePieces(const char * a, const char * b, std::size_t size) noexcept
    {
        return std::memcmp(a, b, piece) == 0 && std::memcmp(a + size - piece, b + size - piece, piece) == 0;
    }
};

} // namespace Kelstra::Tandrel::Protocol
