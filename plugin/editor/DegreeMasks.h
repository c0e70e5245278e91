#pragma once

namespace talwick
{
// The five note-set shortcuts under the keyboard, left to right.
enum class MaskShortcut
{
    full,
    noFourth,
    triad,
    rootFifth,
    root
};

inline constexpr int kNumMaskShortcuts = 5;

// Bits of the twelve degree switches (bit i is deg(i+1)) a shortcut sets for
// a scale index. Seven-note and other fixed scales count scale degrees;
// Chromatic and Custom count semitones above the root, so TRIAD there is the
// major triad 0, 4, 7.
unsigned degreeMaskFor (int scale, MaskShortcut shortcut);
} // namespace talwick
