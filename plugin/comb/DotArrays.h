#pragma once

#include <atomic>

namespace talwick::dsp
{
// What the comb shares with the editor, owned by the processor. The audio
// thread writes the published dots and reads the per-dot tweaks every 32
// samples; every element is its own atomic, with no snapshot across elements
// (dotGeneration tells readers that a new placement arrived).
struct DotArrays
{
    std::atomic<int>* count = nullptr;
    std::atomic<int>* generation = nullptr;
    std::atomic<float>* freqHz = nullptr;       // [64]
    std::atomic<float>* gainDb = nullptr;       // [64]
    std::atomic<float>* q = nullptr;            // [64]
    std::atomic<float>* activity = nullptr;     // [64]
    std::atomic<float>* gainOffsetDb = nullptr; // [64] tweak, 0 when untouched
    std::atomic<float>* qScale = nullptr;       // [64] tweak, 1 when untouched
    std::atomic<bool>* placementDirty = nullptr;
    // Optional one-shot: the next placement keeps the tweaks at their indices
    // instead of remapping them (restored state already matches it).
    std::atomic<bool>* keepTweaksOnce = nullptr;
};

// Raw parameter values the comb reads (the host-side parameter objects own
// them). Booleans count as on above 0.5, choices are truncated indices.
struct CombParameters
{
    const std::atomic<float>* key = nullptr;
    const std::atomic<float>* scale = nullptr;
    const std::atomic<float>* degree[12] {};
    const std::atomic<float>* rangeLow = nullptr;
    const std::atomic<float>* rangeHigh = nullptr;
    const std::atomic<float>* taper = nullptr;
    const std::atomic<float>* refMode = nullptr;
    const std::atomic<float>* refHz = nullptr;
    const std::atomic<float>* cents = nullptr;
    const std::atomic<float>* harmonics = nullptr;
    const std::atomic<float>* chordFollow = nullptr;
    const std::atomic<float>* gain = nullptr;
    const std::atomic<float>* q = nullptr;
    const std::atomic<float>* dynamics = nullptr;
    const std::atomic<float>* tilt = nullptr;
    const std::atomic<float>* shift = nullptr;
    const std::atomic<float>* decay = nullptr;
    const std::atomic<float>* inverse = nullptr;
    const std::atomic<float>* soloComb = nullptr;
    const std::atomic<float>* soloRemoved = nullptr;
    const std::atomic<float>* limiter = nullptr;
};
} // namespace talwick::dsp
