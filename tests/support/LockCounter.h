#pragma once

#include <cstddef>

namespace talwick::test
{
// Counts mutex acquisitions (pthread_mutex_lock and pthread_mutex_trylock,
// which every std::mutex and JUCE CriticalSection goes through) made by the
// current thread while a scope is alive. Posting to JUCE's message queue
// takes such a lock, so a path that must not lock (the audio thread) can be
// checked for it. Only where the C library allows the interposition (glibc
// on x86-64); elsewhere `supported()` is false and nothing is counted.
class LockScope
{
public:
    LockScope();
    LockScope (const LockScope&) = delete;
    LockScope& operator= (const LockScope&) = delete;

    std::size_t locks() const;
    static bool supported();

private:
    std::size_t start;
};
} // namespace talwick::test
