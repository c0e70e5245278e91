#pragma once

// How much memory one model file may make the engine hold, and how deeply
// models may nest inside each other.
//
// A model file is small text that describes a model; a damaged or hostile
// one can describe a model of gigabytes in a few kilobytes (a thousand
// channels, a long history, thousands of tiny layers). Every architecture
// therefore estimates what it will hold from its parameters alone and charges
// that estimate here before it allocates any of it. All models built during
// one outermost load (the sub-models of a container, condition models) share
// one budget, so nesting cannot multiply it.

#include <cstdint>
#include <string>

namespace nam
{
// 256 MB: the largest real-time models need a few megabytes, so this is far
// beyond any real capture and still small enough for any host.
constexpr std::int64_t kModelMemoryBudgetBytes = 256LL << 20;

// Work buffers that grow with the block size are estimated for blocks of this
// many frames (an offline render's block); a host that asks for longer blocks
// gets proportionally larger buffers, as it would from any model.
constexpr std::int64_t kBudgetBlockFrames = 4096;

// Models inside models (a container's sub-models, a WaveNet's condition
// model), the outermost counting as level 1. Real files use two or three.
constexpr int kMaxModelNesting = 8;

// Adds an estimate in bytes (kept as long double so that absurd sizes cannot
// overflow on the way) to what the current load holds. Throws
// std::runtime_error "<what>: the model file needs at least N MB of memory, more than
// the 256 MB allowed" when the total goes past the budget. Outside any load
// the estimate is checked on its own.
void charge_model_memory (long double bytes, const std::string& what);

// Opened by the loader around every model it builds. The outermost scope on
// a thread starts a fresh budget; nested ones share it. Throws
// std::runtime_error when models nest deeper than kMaxModelNesting.
class ModelLoadScope
{
public:
    ModelLoadScope();
    ~ModelLoadScope();
    ModelLoadScope (const ModelLoadScope&) = delete;
    ModelLoadScope& operator= (const ModelLoadScope&) = delete;

    // 0 outside any load on this thread.
    static int depth();
};
} // namespace nam
