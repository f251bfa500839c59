#pragma once

#include "Core/DataKey.h"
#include "Core/Export.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Kelstra::Core {

// A JSON value tree. Objects keep their members in insertion order; numbers that are not
// signed 64-bit integers are kept as the text they were read from, so nothing a sender wrote is lost.
//
// Lookups never build a std::string. The const lookup of an absent key, or on a value that is not an
// object, yields a shared empty value; the empty value reads as false, 0, "" and [].
// A conversion of a value of another kind throws DataError naming the expected and the found kind.
class TANDREL_EXPORT DataStore
{
public:
    enum class Type : int
    {
        Null = 0, // the empty value, written as JSON null
        Array = 1,
        Object = 2,
        Boolean = 3,
        Integer = 4, // signed 64-bit
        Number = 5,  // any other JSON number, held as its text
        String = 6,
    };

    struct Member;
    using Array = std::vector<DataStore>;
    using Object = std::vector<Member>;

    DataStore() noexcept = default;
    // An empty value of the given kind: [], {}, false, 0, "" or null; Type::Number gives 0.
    explicit DataStore(Type type);
    DataStore(bool value) noexcept;
    DataStore(int value) noexcept;
    DataStore(long long value) noexcept;
    DataStore(const std::string & value);
    DataStore(std::string && value) noexcept;
    DataStore(std::string_view value);
    // Throws std::invalid_argument for a null pointer.
    DataStore(const char * value);

    DataStore(const DataStore &);
    DataStore & operator=(const DataStore &);
    // Inline: values move and die by the dozen in every tree that is built or read.
    DataStore(DataStore &&) noexcept = default;
    DataStore & operator=(DataStore &&) noexcept = default;
    ~DataStore() = default;

    Type GetType() const noexcept;
    bool IsNull() const noexcept;

    // Stores value under key; an empty value becomes an object first. A key already present keeps
    // its place and takes the new value.
    void Insert(std::string_view key, DataStore && value);
    // Appends to an array (an empty value becomes one first) and returns the stored element.
    DataStore & Push(DataStore && value);
    // Creating lookup: the value under key, an empty one appended when absent.
    DataStore & operator[](std::string_view key);
    // Unchecked lookup: the value under key, or the shared empty value.
    const DataStore & operator[](std::string_view key) const;
    DataStore * Find(std::string_view key) noexcept;
    const DataStore * Find(std::string_view key) const noexcept;
    // Deletes key if present; returns whether it was.
    bool Remove(std::string_view key);
    // Makes room for count elements of an array or members of an object, so that adding up to that
    // many moves nothing; other kinds are left as they are.
    void Reserve(std::size_t count);

    bool ToBool() const;
    long long ToInt() const;
    std::string ToString() const;
    Array ToArray() const;

    // Views of the same conversions, without a copy. Valid while this value is unchanged.
    std::string_view StringView() const;
    const Array & Elements() const;
    const Object & Members() const;
    // The text of a Type::Number value.
    const std::string & NumberText() const;

    // Number of elements or members; 0 for the empty value and for scalars.
    std::size_t Size() const noexcept;

    bool operator==(const DataStore & other) const;
    bool operator!=(const DataStore & other) const;

    static const char * TypeName(Type type) noexcept;

private:
    friend class JsonSerializer;

    struct NumberValue
    {
        std::string text;
        bool operator==(const NumberValue & other) const { return text == other.text; }
    };
    using Storage = std::variant<std::monostate, Array, Object, bool, long long, NumberValue, std::string>;

    explicit DataStore(NumberValue && number) noexcept;

    [[noreturn]] void ThrowKind(Type expected) const;
    Object & AsObject();
    Array & AsArray();

    Storage m_value;
};

struct DataStore::Member
{
    DataKey key;
    DataStore value;

    bool operator==(const Member & other) const { return key == other.key && value == other.value; }
};

} // namespace Kelstra::Core
