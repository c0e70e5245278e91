#pragma once

#include <juce_core/juce_core.h>
#include <array>

namespace talwick
{
// The four reference pitches the tuning control snaps to, index 0 ... 3.
inline constexpr std::array<int, 4> kTuneHz { 432, 440, 442, 444 };

// Index of the pitch nearest to hz; a tie goes to the lower pitch and the
// search starts from 440 with the given distance, so nothing nearer than
// that distance keeps 440.
int nearestTuneIndex (double hz, double startDistance);

// What typing into the tuning box selects: only the digits count ("A=432"
// reads 432, no digits reads 0, which lands on 432).
int tuneIndexFromText (const juce::String& text);

// "A=440" for an index (clamped to 0 ... 3, truncated).
juce::String tuneTextFromIndex (double value);
} // namespace talwick
