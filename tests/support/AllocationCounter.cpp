#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

// AddressSanitizer brings its own allocator and intercepts malloc, free and
// operator new. Replacing them here would hand its blocks to glibc's free,
// so under ASan nothing is replaced and the counts come from the
// sanitizer's allocation hooks instead, which see every allocation its
// allocator makes (malloc, new, aligned and C++ alike).
#if defined(__SANITIZE_ADDRESS__)
    #define TALWICK_COUNT_THROUGH_SANITIZER 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer)
        #define TALWICK_COUNT_THROUGH_SANITIZER 1
    #endif
#endif

namespace
{
thread_local std::size_t allocCount = 0;
thread_local std::size_t freeCount = 0;
} // namespace

#if defined(TALWICK_COUNT_THROUGH_SANITIZER)

extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
void onSanitizerMalloc (const volatile void*, std::size_t) { ++allocCount; }
void onSanitizerFree (const volatile void* p)
{
    if (p != nullptr)
        ++freeCount;
}

// Installed during static initialisation, before any test runs.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc, onSanitizerFree);
} // namespace

namespace talwick::test
{
bool allocationsCounted() { return hooksInstalled != 0; }
} // namespace talwick::test

#else

namespace
{

// With glibc the C allocation functions are replaced as well (below), so
// that allocations by code that never goes through operator new (Eigen's
// aligned storage, C libraries) are counted too; operator new then counts
// through malloc.
#if defined(__GLIBC__)
constexpr bool kMallocCounted = true;
#else
constexpr bool kMallocCounted = false;
#endif

void* countedAlloc (std::size_t size)
{
    if (! kMallocCounted)
        ++allocCount;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc (std::size_t size, std::size_t align)
{
    if (! kMallocCounted)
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
    if (p != nullptr && ! kMallocCounted)
        ++freeCount;
    std::free (p);
}
} // namespace

#if defined(__GLIBC__)
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t n) noexcept
    {
        ++allocCount;
        return __libc_malloc (n);
    }
    void* calloc (std::size_t n, std::size_t size) noexcept
    {
        ++allocCount;
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, std::size_t n) noexcept
    {
        ++allocCount;
        return __libc_realloc (p, n);
    }
    void* memalign (std::size_t align, std::size_t n) noexcept
    {
        ++allocCount;
        return __libc_memalign (align, n);
    }
    void* aligned_alloc (std::size_t align, std::size_t n) noexcept
    {
        ++allocCount;
        return __libc_memalign (align, n);
    }
    int posix_memalign (void** out, std::size_t align, std::size_t n) noexcept
    {
        if (align < sizeof (void*) || (align & (align - 1)) != 0)
            return 22; // EINVAL
        ++allocCount;
        void* p = __libc_memalign (align, n);
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }
    void free (void* p) noexcept
    {
        if (p != nullptr)
            ++freeCount;
        __libc_free (p);
    }
}
#endif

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
bool allocationsCounted() { return true; }
} // namespace talwick::test

#endif

namespace talwick::test
{
std::size_t threadAllocationCount() { return allocCount; }
std::size_t threadDeallocationCount() { return freeCount; }

AllocationScope::AllocationScope() : startAllocs (allocCount), startFrees (freeCount) {}
AllocationScope::~AllocationScope() = default;
std::size_t AllocationScope::allocations() const { return allocCount - startAllocs; }
std::size_t AllocationScope::deallocations() const { return freeCount - startFrees; }
} // namespace talwick::test
