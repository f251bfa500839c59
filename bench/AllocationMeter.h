#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace Kelstra::Tandrel::Bench {

// Counts the heap allocations made through the global operator new, which this program replaces.
// The library, Boost.JSON and the standard library allocate through it too; libzmq's message
// buffers come from malloc and are not counted.
class AllocationMeter
{
public:
    // Allocations on every thread since the program started.
    static std::uint64_t Total() noexcept;

    AllocationMeter() noexcept;
    // Sets the counter "allocs" to the allocations per iteration since construction.
    void Report(benchmark::State & state) const;

private:
    std::uint64_t m_start;
};

} // namespace Kelstra::Tandrel::Bench
