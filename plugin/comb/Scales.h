#pragma once

// The musical vocabulary of the comb: roots, scales, the role (degree number)
// each pitch class plays in the key, and the tuning reference.

namespace talwick
{
// Index of the `scale` choice parameter.
enum class Scale : int
{
    major = 0,
    naturalMinor,
    harmonicMinor,
    melodicMinor,
    dorian,
    phrygian,
    lydian,
    mixolydian,
    locrian,
    chromatic,
    custom
};

inline constexpr int kNumScales = 11;

struct ScaleDef
{
    int count;          // number of intervals in use
    int intervals[12];  // semitones above the root; unused slots hold 0
};

// Reference into a static table of the eleven scales. Indices outside the
// table fall back to Major so a corrupt parameter value cannot read past it.
const ScaleDef& scaleDef (Scale scale);

// Role of a pitch class by its interval above the root (0 ... 11). Role 1 is
// the root, 3 a third, 5 a fifth, 6 a sixth; taper keeps low roles longest.
inline constexpr unsigned char kRoleTable[12] = { 1, 2, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7 };

// Tuning reference for A4 from the `refMode` choice: 0 -> 440, 1 -> 432,
// anything else -> the custom `refHz` value.
double referenceHz (int refMode, double customHz);

// Frequency of MIDI note n (any integer) for a reference and a fine tuning
// in cents. Double precision: the placement compares ratios down to ~5 cents.
double noteFrequency (int midiNote, double referenceHz, double cents);

// Fills roles[pc] for the twelve pitch classes (0 = no band). With a non-empty
// chord mask and a root >= 0 the chord decides and key, scale and degree mask
// are ignored; the caller passes an empty mask when chord follow is off.
void fillRoles (int key, int scale, unsigned degreeMask, unsigned chordMask, int chordRoot,
                unsigned char roles[12]);

// a mod 12 in 0 ... 11 for negative a as well.
inline int pitchClass (int a) { return ((a % 12) + 12) % 12; }
} // namespace talwick
