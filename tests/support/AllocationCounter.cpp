#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local std::size_t allocCount = 0;
thread_local std::size_t freeCount = 0;

void* countedAlloc (std::size_t size)
{
    ++allocCount;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::size_t align)
{
    ++allocCount;
    if (align < sizeof (void*))
        align = sizeof (void*);
    void* p = nullptr;
    if (posix_memalign (&p, align, size == 0 ? align : size) != 0)
        throw std::bad_alloc();
    return p;
}

void countedFree (void* p) noexcept
{
    if (p != nullptr)
        ++freeCount;
    std::free (p);
}
} // namespace

void* operator new (std::size_t n) { return countedAlloc (n); }
void* operator new[] (std::size_t n) { return countedAlloc (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (n); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return countedAlloc (n); } catch (...) { return nullptr; }
}
void* operator new (std::size_t n, std::align_val_t a) { return countedAlignedAlloc (n, static_cast<std::size_t> (a)); }
void* operator new[] (std::size_t n, std::align_val_t a) { return countedAlignedAlloc (n, static_cast<std::size_t> (a)); }
void operator delete (void* p) noexcept { countedFree (p); }
void operator delete[] (void* p) noexcept { countedFree (p); }
void operator delete (void* p, std::size_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::size_t) noexcept { countedFree (p); }
void operator delete (void* p, std::align_val_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { countedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { countedFree (p); }

namespace talwick::test
{
std::size_t threadAllocationCount() { return allocCount; }
std::size_t threadDeallocationCount() { return freeCount; }

AllocationScope::AllocationScope() : startAllocs (allocCount), startFrees (freeCount) {}
AllocationScope::~AllocationScope() = default;
std::size_t AllocationScope::allocations() const { return allocCount - startAllocs; }
std::size_t AllocationScope::deallocations() const { return freeCount - startFrees; }
} // namespace talwick::test
