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
    friend bool operator==(const DataKey & a, const DataKey & b) noexcept { return a.View() == b.View(); }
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
            return tag == text.size() && (tag == 0 || std::memcmp(m_bytes, text.data(), tag) == 0);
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
        // An empty view may have no data at all, which memcpy must not be given.
        if (!text.empty())
            std::memcpy(m_bytes, text.data(), text.size());
        m_bytes[tagByte] = static_cast<char>(text.size());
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
