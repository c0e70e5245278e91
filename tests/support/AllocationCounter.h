#pragma once

#include <cstddef>

namespace talwick::test
{
// Counts heap allocations made by the current thread while a scope is alive.
// The global operator new/delete of the test executables are replaced (see
// AllocationCounter.cpp), and with glibc also malloc and its relatives; under
// AddressSanitizer the sanitizer's allocation hooks count instead. Either way
// any allocation on the audio path is caught, including ones hidden inside
// the standard library, Eigen or JUCE.
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    // Allocations (new, new[], aligned new and, with glibc, malloc, calloc,
    // realloc and the aligned C allocators) made by this thread since the
    // scope began.
    std::size_t allocations() const;
    std::size_t deallocations() const;

private:
    std::size_t startAllocs, startFrees;
};

std::size_t threadAllocationCount();
// False only when the counter cannot see allocations in this build (a
// sanitizer runtime that refused its allocation hooks); allocation tests
// skip then rather than pass vacuously.
bool allocationsCounted();
std::size_t threadDeallocationCount();
} // namespace talwick::test
