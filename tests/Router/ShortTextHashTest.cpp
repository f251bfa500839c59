#include "Router/detail/ShortTextHash.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

using Kelstra::Tandrel::Routing::ShortTextHash;

// Routing ids and names differ from each other in single bytes anywhere (libzmq's ids in their last
// bytes, names in a suffix): each byte of every size must reach the hash, whatever path the size takes.
TEST(ShortTextHash, EveryByteOfATextOfAnySizeChangesItsHash)
{
    const ShortTextHash hash;
    for (std::size_t size = 0; size <= 40; ++size)
    {
        std::string text(size, '\0');
        for (std::size_t at = 0; at < size; ++at)
            text[at] = static_cast<char>('a' + at % 26);
        const std::size_t original = hash(text);
        EXPECT_EQ(hash(std::string(text)), original) << "size " << size;
        for (std::size_t at = 0; at < size; ++at)
        {
            std::string changed = text;
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            EXPECT_NE(hash(changed), original) << "size " << size << ", byte " << at;
        }
        // A text is not its own prefix padded with zero bytes.
        EXPECT_NE(hash(text + std::string(1, '\0')), original) << "size " << size;
    }
}
