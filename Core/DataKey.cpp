/*
 * Handles the key's less common work: moving text over 31 bytes to the heap, freeing it, and
 * printing.
 */
#include "Core/DataKey.h"

#include <ostream>

namespace Kelstra::Core {

void DataKey::AssignOnHeap(std::string_view text)
{
    const Heap heap{new char[text.size()], text.size()};
    std::memcpy(heap.data, text.data(), text.size());
    // Fills only the front of the buffer, so the tag in byte 31 can follow.
    std::memcpy(m_bytes, &heap, sizeof heap);
    m_bytes[tagByte] = static_cast<char>(heapTag);
}

void DataKey::ReleaseHeap() noexcept { delete[] HeapPart().data; }

std::ostream & operator<<(std::ostream & out, const DataKey & key) { return out << key.View(); }

} // namespace Kelstra::Core
