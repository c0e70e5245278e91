#include "tests/support/LockCounter.h"

#if defined(__GLIBC__) && defined(__x86_64__)
#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local std::size_t lockCount = 0;

using MutexFn = int (*) (pthread_mutex_t*);

// The C library's own function, looked up past this executable's wrapper.
// (The dynamic linker takes its own, internal locks, so the lookup does not
// come back here.)
// Looked up on first use without a function-local static, whose guard may
// itself take a mutex.
MutexFn next (std::atomic<MutexFn>& slot, const char* name)
{
    MutexFn f = slot.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<MutexFn> (dlsym (RTLD_NEXT, name));
        slot.store (f, std::memory_order_release);
    }
    return f;
}

std::atomic<MutexFn> realLock { nullptr }, realTrylock { nullptr };
} // namespace

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* m) noexcept
    {
        ++lockCount;
        return next (realLock, "pthread_mutex_lock") (m);
    }
    int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
    {
        ++lockCount;
        return next (realTrylock, "pthread_mutex_trylock") (m);
    }
}

namespace talwick::test
{
LockScope::LockScope() : start (lockCount) {}
std::size_t LockScope::locks() const { return lockCount - start; }
bool LockScope::supported() { return true; }
} // namespace talwick::test
#else
namespace talwick::test
{
LockScope::LockScope() : start (0) {}
std::size_t LockScope::locks() const { return 0; }
bool LockScope::supported() { return false; }
} // namespace talwick::test
#endif
