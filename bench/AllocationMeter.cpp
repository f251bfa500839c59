/*
 * Replaces the global operator new and delete with versions over malloc and free that count
 * requests in one process-wide atomic. A meter keeps the count at its construction, and Report
 * publishes the growth since then.
 */
#include "AllocationMeter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> s_allocations{0};

void * Allocate(std::size_t size)
{
    // Counted before the attempt, so a failed request counts too. Relaxed order is enough because
    // the number guards no other data.
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken here for exhausted memory.
    if (void * memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void * AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    // Size 20 at alignment 16 becomes (20 + 15) / 16 * 16 = 32; size 0 stays 0 and is raised to
    // one alignment unit.
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void * memory = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return memory;
    throw std::bad_alloc();
}

} // namespace

// The array and nothrow forms call these by their standard definitions.
void * operator new(std::size_t size) { return Allocate(size); }

void * operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }

// free takes memory from malloc and aligned_alloc alike, so the plain and aligned forms need no
// different treatment.
void operator delete(void * memory) noexcept { std::free(memory); }

void operator delete(void * memory, std::size_t) noexcept { std::free(memory); }

void operator delete(void * memory, std::align_val_t) noexcept { std::free(memory); }

void operator delete(void * memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace Kelstra::Tandrel::Bench {

std::uint64_t AllocationMeter::Total() noexcept { return s_allocations.load(std::memory_order_relaxed); }

AllocationMeter::AllocationMeter() noexcept
    : m_start(Total())
{
}

void AllocationMeter::Report(benchmark::State & state) const
{
    // kAvgIterations divides by the iteration count: 300 allocations over 100 iterations show as
    // 3.
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(Total() - m_start),
                                                  benchmark::Counter::kAvgIterations);
}

} // namespace Kelstra::Tandrel::Bench
