#pragma once

#include <functional>

namespace talwick
{
// One of the timers the editor and its children run, seen from outside so a
// tool can advance time itself (the headless driver fires them in time order
// instead of waiting for the message loop).
struct SteppableTimer
{
    const void* owner = nullptr;
    std::function<bool()> isRunning;
    std::function<int()> intervalMs;
    std::function<void()> fire;
};
} // namespace talwick
