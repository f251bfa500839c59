/*
 * Checks that a key gives back exactly the bytes it was built from, whether the text fits in place
 * or goes to the heap. The shared list of sample texts feeds the tests on reading, on copying and
 * moving, and on use as keys of a DataStore tree. The comparison tests build their own texts,
 * since they need pairs that differ in one known byte. The list is built once and handed out by
 * reference, so no test may change it.
 */
#include "Core/DataKey.h"
#include "Core/DataStore.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Kelstra::Core::DataKey;
using Kelstra::Core::DataStore;

namespace {

// Either side of the in-place limit, bytes that end a C string or look like the size byte.
const std::vector<std::string> & Texts()
{
    // The explicit length 10 in the NUL sample counts three letters, the NUL and six letters.
    // Without it the string would end at the NUL and the sample would be just "nul".
    static const std::vector<std::string> texts = {
        "",
        "k",
        std::string(15, 'a'),
        std::string(16, 'b'),
        "task_key_target_function_name",
        std::string(DataKey::inlineCapacity, 'c'),
        std::string(DataKey::inlineCapacity + 1, 'd'),
        std::string(300, 'e'),
        std::string("nul\0inside", 10),
        std::string(DataKey::inlineCapacity, '\xff'),
        std::string(DataKey::inlineCapacity + 1, '\xff'),
    };
    return texts;
}

} // namespace

TEST(DataKey, HoldsEveryByteOfItsText)
{
    for (const std::string & text : Texts())
    {
        const DataKey key(text);
        EXPECT_EQ(key.View(), text) << text.size();
        EXPECT_EQ(key.size(), text.size());
        EXPECT_EQ(key.ToString(), text);
        EXPECT_EQ(key.empty(), text.empty());
        std::ostringstream printed;
        printed << key;
        EXPECT_EQ(printed.str(), text);
    }
    EXPECT_TRUE(DataKey().empty());
    EXPECT_TRUE(DataKey(std::string_view()).empty());
}

// Runs over every ordered pair of the 11 samples, 121 in all, so each storage kind is assigned
// over each other one, and over itself.
TEST(DataKey, CopiesAndMovesBetweenInPlaceAndHeapKeys)
{
    for (const std::string & from : Texts())
        for (const std::string & to : Texts())
        {
            const DataKey source(from);

            // The destination already holds a text, so the assignment has to replace old content,
            // in place or on the heap, and not merely fill an empty key.
            DataKey copied(to);
            copied = source;
            EXPECT_EQ(copied, source);
            EXPECT_EQ(source.View(), from);

            DataKey moving(from);
            DataKey moved(to);
            moved = std::move(moving);
            EXPECT_EQ(moved.View(), from);
            EXPECT_TRUE(moving.empty()); // NOLINT(bugprone-use-after-move): the moved-from key is tested
            // A moved-from key must be empty and must also accept a new value of either storage
            // kind.
            moving = DataKey(to);
            EXPECT_EQ(moving.View(), to);
        }

    for (const std::string & text : Texts())
    {
        DataKey key(text);
        DataKey copy(key);
        DataKey moved(std::move(copy));
        EXPECT_EQ(moved.View(), text);
        EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move): the moved-from key is tested

        // Assigning through a reference to the same object makes source and destination one key.
        // Dropping the old text before reading the new one would lose it, for the copy as well as
        // for the move.
        DataKey & alias = key;
        key = alias;
        EXPECT_EQ(key.View(), text);
        key = std::move(alias);
        EXPECT_EQ(key.View(), text);
    }
}

TEST(DataKey, ComparesAsBytes)
{
    const DataKey key("task_key_sender");
    EXPECT_TRUE(key == "task_key_sender");
    EXPECT_TRUE(std::string("task_key_sender") == key);
    EXPECT_TRUE(key != "task_key_target");
    EXPECT_TRUE(key != "task_key_sende");
    // The right side is longer than the in-place limit and the left side is short, so the two
    // storage kinds meet in one comparison.
    EXPECT_TRUE(key != std::string(DataKey::inlineCapacity + 1, 'x'));
    EXPECT_EQ(DataKey(std::string(40, 'x')), DataKey(std::string(40, 'x')));
    // These two differ only after the NUL, so a comparison that stopped there would call them
    // equal.
    EXPECT_NE(DataKey(std::string("a\0b", 3)), DataKey(std::string("a\0c", 3)));
    EXPECT_TRUE(DataKey() == std::string_view()); // NOLINT(readability-container-size-empty): operator== is tested
    EXPECT_TRUE(key != std::string_view());
}

// In-place keys are copied and compared in overlapping pieces: every byte of every length counts.
TEST(DataKey, EveryByteOfAnInPlaceKeyIsCopiedAndCompared)
{
    for (std::size_t size = 0; size <= DataKey::inlineCapacity; ++size)
    {
        std::string text;
        // Each position gets its own character, so a piece copied to the wrong offset shows up as
        // a wrong text. With size 3 the text is "ABC".
        for (std::size_t i = 0; i < size; ++i)
            text += static_cast<char>('A' + i);
        const DataKey key(text);
        EXPECT_EQ(key.View(), text);
        EXPECT_EQ(DataKey(key).View(), text);
        EXPECT_TRUE(key == text);
        for (std::size_t i = 0; i < size; ++i)
        {
            std::string other = text;
            // The dash is not among the characters used above, so exactly one byte differs. For
            // "ABC" and i = 1 the other text is "A-C".
            other[i] = '-';
            EXPECT_FALSE(key == other) << size << " differs at " << i;
            EXPECT_FALSE(key == DataKey(other)) << size << " differs at " << i;
        }
    }
}

TEST(DataKey, KeysOfAnyLengthWorkInTheTree)
{
    DataStore object;
    for (const std::string & text : Texts())
        object.Insert(text, DataStore(text));
    // Equal counts show that no two samples were taken for the same key.
    ASSERT_EQ(object.Size(), Texts().size());
    for (const std::string & text : Texts())
        EXPECT_EQ(object[text].ToString(), text) << text.size();

    // A default string_view has a null data pointer, yet it must find the entry stored under the
    // empty text.
    EXPECT_EQ(object.Find(std::string_view())->ToString(), "");
    EXPECT_EQ(object.Find(std::string_view("k")), object.Find("k"));

    DataStore copy = object;
    // The last sample is one byte longer than the in-place limit, so its removal must leave the
    // copy's own key intact.
    object.Remove(Texts().back());
    EXPECT_EQ(copy.Size(), Texts().size());
    EXPECT_EQ(copy[Texts().back()].ToString(), Texts().back());
}
