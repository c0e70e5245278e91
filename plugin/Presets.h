#pragma once

#include <array>

namespace talwick::presets
{
// One factory preset. The degree masks are written for seven-note scales
// (bit i = degree i + 1); see adjustedMask for Chromatic and Custom.
struct FactoryPreset
{
    const char* name;
    int mask;
    float low, high, taper, gain, q, decay, dynamics, tilt;
    bool harmonics, inverse;
};

inline constexpr int kBankSize = 14;
extern const std::array<FactoryPreset, kBankSize> bank;

// Scale indices that change how a mask is read.
inline constexpr int kScaleChromatic = 9;
inline constexpr int kScaleCustom = 10;

// The twelve degree switches a factory mask should produce for the current
// scale. For Chromatic and Custom the switches are semitones, so "root and
// fifth" must become semitones 0 and 7, and so on. currentDegrees holds the
// present switches (bit i = deg i + 1). Returns -1 when the switches must be
// left untouched (Custom with an "all notes" mask and something selected).
int adjustedMask (int mask, int scaleIndex, int currentDegrees);
} // namespace talwick::presets
