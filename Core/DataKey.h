#pragma once

#include "Core/Export.h"

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Kelstra::Core {

// The key of an object member: a byte string that holds up to 31 bytes in place and only longer ones
// on the heap. Every key of a task fits in place, so building or reading a task allocates nothing
// for its keys, where std::string would allocate for any key over 15 bytes.
class TANDREL_EXPORT DataKey
{
public:
    static constexpr std::size_t inlineCapacity = 31;

    DataKey() noexcept { m_bytes[tagByte] = 0; }
    explicit DataKey(std::string_view text) { Assign(text); }
    DataKey(const DataKey & other) { Assign(other.View()); }
    DataKey(DataKey && other) noexcept
    {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        other.m_bytes[tagByte] = 0;
    }
    DataKey & operator=(const DataKey & other)
    {
        if (this != &other)
            *this = DataKey(other);
        return *this;
    }
    DataKey & operator=(DataKey && other) noexcept
    {
        if (this != &other)
        {
            Release();
            std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
            other.m_bytes[tagByte] = 0;
        }
        return *this;
    }
    ~DataKey() { Release(); }

    const char * data() const noexcept { return OnHeap() ? HeapPart().data : m_bytes; }
    std::size_t size() const noexcept { return OnHeap() ? HeapPart().size : InlineSize(); }
    bool empty() const noexcept { return size() == 0; }

    std::string_view View() const noexcept { return std::string_view(data(), size()); }
    operator std::string_view() const noexcept { return View(); }
    std::string ToString() const { return std::string(data(), size()); }

    friend bool operator==(const DataKey & a, std::string_view b) noexcept { return a.Equals(b); }
    friend bool operator==(std::string_view a, const DataKey & b) noexcept { return b.Equals(a); }
    friend bool operator==(const DataKey & a, const DataKey & b) noexcept { return a.Equals(b.View()); }
    friend bool operator!=(const DataKey & a, std::string_view b) noexcept { return !(a == b); }
    friend bool operator!=(std::string_view a, const DataKey & b) noexcept { return !(a == b); }
    friend bool operator!=(const DataKey & a, const DataKey & b) noexcept { return !(a == b); }

private:
    // In place: the bytes, then their count in the last byte. On the heap: a pointer and a size at
    // the start, and heapTag in the last byte.
    struct Heap
    {
        char * data;
        std::size_t size;
    };
    static constexpr std::size_t tagByte = inlineCapacity;
    static constexpr unsigned char heapTag = 0xff;

    // Lookups compare a key with many others of the same object: most differ in size, which an
    // in-place key tells from its last byte alone.
    bool Equals(std::string_view text) const noexcept
    {
        const auto tag = static_cast<unsigned char>(m_bytes[tagByte]);
        if (tag != heapTag)
            return tag == text.size() && EqualShort(m_bytes, text.data(), tag);
        const Heap heap = HeapPart();
        return heap.size == text.size() && std::memcmp(heap.data, text.data(), heap.size) == 0;
    }

    bool OnHeap() const noexcept { return static_cast<unsigned char>(m_bytes[tagByte]) == heapTag; }
    std::size_t InlineSize() const noexcept { return static_cast<unsigned char>(m_bytes[tagByte]); }
    Heap HeapPart() const noexcept
    {
        Heap heap;
        std::memcpy(&heap, m_bytes, sizeof heap);
        return heap;
    }

    void Assign(std::string_view text)
    {
        if (text.size() > inlineCapacity)
            return AssignOnHeap(text);
        CopyShort(m_bytes, text.data(), text.size());
        m_bytes[tagByte] = static_cast<char>(text.size());
    }
    // Keys are a few dozen bytes at most; a call of memcpy or memcmp for each would cost more than
    // the bytes. Two fixed-size pieces that overlap cover any count from one to twice their size,
    // and fixed sizes compile to plain loads and stores.
    template <std::size_t piece>
    static void CopyPieces(char * to, const char * from, std::size_t count) noexcept
    {
        std::memcpy(to, from, piece);
        std::memcpy(to + count - piece, from + count - piece, piece);
    }
    template <std::size_t piece>
    static bool EqualPieces(const char * a, const char * b, std::size_t count) noexcept
    {
        return std::memcmp(a, b, piece) == 0 && std::memcmp(a + count - piece, b + count - piece, piece) == 0;
    }
    // count is at most inlineCapacity; an empty view may have no data at all, which is never read.
    static void CopyShort(char * to, const char * from, std::size_t count) noexcept
    {
        if (count >= 16)
            CopyPieces<16>(to, from, count);
        else if (count >= 8)
            CopyPieces<8>(to, from, count);
        else if (count >= 4)
            CopyPieces<4>(to, from, count);
        else if (count > 0)
        {
            to[0] = from[0];
            to[count / 2] = from[count / 2];
            to[count - 1] = from[count - 1];
        }
    }
    static bool EqualShort(const char * a, const char * b, std::size_t count) noexcept
    {
        if (count >= 16)
            return EqualPieces<16>(a, b, count);
        if (count >= 8)
            return EqualPieces<8>(a, b, count);
        if (count >= 4)
            return EqualPieces<4>(a, b, count);
        return count == 0 || (a[0] == b[0] && a[count / 2] == b[count / 2] && a[count - 1] == b[count - 1]);
    }

    void Release() noexcept
    {
        if (OnHeap())
            ReleaseHeap();
    }
    void AssignOnHeap(std::string_view text);
    void ReleaseHeap() noexcept;

    alignas(Heap) char m_bytes[inlineCapacity + 1];
};

static_assert(sizeof(DataKey) == 32, "a key takes the room of a std::string");

TANDREL_EXPORT std::ostream & operator<<(std::ostream & out, const DataKey & key);

} // namespace Kelstra::Core
