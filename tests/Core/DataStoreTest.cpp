/*
 * Exercises the value tree directly, without any JSON text. A default value is null and turns into
 * an object or an array with the first insert, creating lookup or push. Lookup through a const
 * value yields a shared null for a missing key, while lookup through a non-const value adds the
 * key. Conversions and changes that do not fit the kind throw a DataError naming both kinds, and
 * the tests also check that a refused call leaves the container's size as it was.
 */
#include "Core/DataStore.h"
#include "Core/DataError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using Kelstra::Core::DataError;
using Kelstra::Core::DataStore;
using testing::HasSubstr;

namespace {

// Copies the keys out in stored order, so one comparison checks both which members exist and how
// they are ordered.
std::vector<std::string> Keys(const DataStore & object)
{
    std::vector<std::string> keys;
    for (const auto & member : object.Members())
        keys.push_back(member.key.ToString());
    return keys;
}

} // namespace

TEST(DataStore, ObjectsKeepInsertionOrderAndInsertReplacesInPlace)
{
    DataStore object;
    object.Insert("b", DataStore(1));
    object.Insert("a", DataStore(2));
    object.Insert("c", DataStore(3));
    // The second insert of "a" changes its value and keeps its place between "b" and "c".
    // Appending it anew would give b, c, a.
    object.Insert("a", DataStore("again"));

    EXPECT_EQ(object.GetType(), DataStore::Type::Object);
    EXPECT_EQ(Keys(object), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(object["a"].ToString(), "again");

    EXPECT_TRUE(object.Remove("a"));
    // The second removal finds nothing and reports that by returning false, without throwing.
    EXPECT_FALSE(object.Remove("a"));
    EXPECT_EQ(Keys(object), (std::vector<std::string>{"b", "c"}));
}

TEST(DataStore, CreatingLookupAddsAnEmptyEntryOnlyWhenAbsent)
{
    DataStore object;
    object["x"] = DataStore(7);
    // The bare lookups are the test: this one must leave the stored 7 alone, and the next one must
    // add "y" with a null value.
    object["x"];
    object["y"];
    EXPECT_EQ(Keys(object), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(object["x"].ToInt(), 7);
    EXPECT_TRUE(object["y"].IsNull());
}

TEST(DataStore, UncheckedLookupYieldsTheSharedEmptyValue)
{
    DataStore object;
    object.Insert("present", DataStore("text"));
    // The const reference selects the lookup that does not insert. The same expression on the
    // non-const object would add "absent" and spoil the size check below.
    const DataStore & constObject = object;
    const DataStore text("not an object");
    const DataStore array(DataStore::Type::Array);
    const DataStore empty;

    // Four ways to miss: an absent key, and a key asked of a string, an array and a null value.
    // The addresses are kept past the lookups, which works because the lookup returns a reference
    // to a lasting value and not a temporary.
    for (const DataStore * missing : {&constObject["absent"], &text["key"], &array["key"], &empty["key"]})
    {
        EXPECT_TRUE(missing->IsNull());
        EXPECT_FALSE(missing->ToBool());
        EXPECT_EQ(missing->ToInt(), 0);
        EXPECT_EQ(missing->ToString(), "");
        EXPECT_TRUE(missing->ToArray().empty());
        // A lookup in the missing value misses again, so chained lookups need no check at each
        // level.
        EXPECT_TRUE((*missing)["deeper"].IsNull());
    }
    // Equal addresses show that misses in different values share one empty value.
    EXPECT_EQ(&constObject["absent"], &text["key"]);
    EXPECT_EQ(constObject.Size(), 1u) << "an unchecked lookup must not add the key";
    EXPECT_EQ(object.Find("absent"), nullptr);
    ASSERT_NE(constObject.Find("present"), nullptr);
    EXPECT_EQ(constObject.Find("present")->ToString(), "text");
}

TEST(DataStore, ConversionOfAnotherKindNamesExpectedAndFound)
{
    // One member and one element are put in first, so the size checks at the end can tell whether
    // a refused call added anything.
    DataStore object;
    object.Insert("k", DataStore(1));
    DataStore array(DataStore::Type::Array);
    array.Push(DataStore(true));

    struct Case
    {
        const char * what;
        std::function<void()> convert;
        const char * message;
    };
    // The lambdas that use object and array capture them by reference, so the refused calls act on
    // the very values checked after the loop.
    const std::vector<Case> cases = {
        {"ToString on an integer", [] { DataStore(5).ToString(); }, "expected string, found integer"},
        {"ToInt on a string", [] { DataStore("5").ToInt(); }, "expected integer, found string"},
        {"ToInt on a boolean", [] { DataStore(true).ToInt(); }, "expected integer, found boolean"},
        {"ToBool on an integer", [] { DataStore(1).ToBool(); }, "expected boolean, found integer"},
        {"ToBool on a string", [] { DataStore("true").ToBool(); }, "expected boolean, found string"},
        {"ToArray on an object", [&] { object.ToArray(); }, "expected array, found object"},
        {"ToString on an array", [&] { array.ToString(); }, "expected string, found array"},
        {"Insert into an array", [&] { array.Insert("k", DataStore()); }, "expected object, found array"},
        {"Push onto an object", [&] { object.Push(DataStore()); }, "expected array, found object"},
        {"creating lookup on a string",
         [] {
             // The local is not const, so this is the creating lookup, which throws on a string.
             // Through a const value the same lookup would yield the shared null.
             DataStore s("x");
             s["k"];
         },
         "expected object, found string"},
    };
    for (const Case & c : cases)
    {
        try
        {
            c.convert();
            ADD_FAILURE() << c.what << ": no exception";
        }
        catch (const DataError & error)
        {
            EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.what;
        }
    }
    // Both still hold the single entry they started with, so the refused Insert and Push added
    // nothing.
    EXPECT_EQ(object.Size(), 1u);
    EXPECT_EQ(array.Size(), 1u);
}

TEST(DataStore, PushReturnsTheStoredElement)
{
    DataStore array(DataStore::Type::Array);
    // The pushed element is null, and inserting into the returned reference turns it into an
    // object inside the array. Had Push returned a copy, the member would be lost.
    array.Push(DataStore()).Insert("m", DataStore("a"));
    array.Push(DataStore()).Insert("m", DataStore("b"));
    ASSERT_EQ(array.Size(), 2u);
    EXPECT_EQ(array.Elements()[0]["m"].ToString(), "a");
    EXPECT_EQ(array.Elements()[1]["m"].ToString(), "b");

    DataStore empty;
    // Pushing onto a null value makes it an array, just as inserting makes it an object.
    empty.Push(DataStore(1));
    EXPECT_EQ(empty.GetType(), DataStore::Type::Array);
}

TEST(DataStore, CopiesAreIndependentAndMovedFromValuesStayUsable)
{
    DataStore original;
    original.Insert("list", DataStore(DataStore::Type::Array));
    original["list"].Push(DataStore("x"));

    DataStore copy = original;
    // The change is made one level down, where a copy that shared its nested list would alter the
    // original too. The sizes must end as 1 and 2.
    copy["list"].Push(DataStore("y"));
    EXPECT_EQ(original["list"].Size(), 1u);
    EXPECT_EQ(copy["list"].Size(), 2u);
    EXPECT_NE(copy, original);

    DataStore moved = std::move(copy);
    EXPECT_EQ(moved["list"].Size(), 2u);
    // Assignment gives the moved-from value a known content again. Nothing is assumed about what
    // it held in between.
    copy = DataStore("reassigned");
    EXPECT_EQ(copy.ToString(), "reassigned");
}

TEST(DataStore, StringsAreBytes)
{
    // Five bytes: a NUL, a letter, a quote, a backslash and a byte that is not valid UTF-8. The
    // length is given because the first byte would otherwise end the string at once.
    const std::string bytes("\0a\"\\\xff", 5);
    EXPECT_EQ(DataStore(bytes).ToString(), bytes);
    // The view covers two bytes of a longer buffer, so the value must take its length from the
    // view and not search for a terminator.
    EXPECT_EQ(DataStore(std::string_view(bytes).substr(0, 2)).ToString(), std::string("\0a", 2));
    // The cast gives the null the type of a C string, which is refused with invalid_argument and
    // not read as an empty text.
    EXPECT_THROW(DataStore(static_cast<const char *>(nullptr)), std::invalid_argument);
}
