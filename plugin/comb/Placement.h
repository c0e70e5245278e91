#pragma once

// Where the comb's bands go: the notes of the key between the range limits,
// thinned toward the top by taper, or retuned to overtones with harmonics on.

namespace talwick
{
inline constexpr int kMaxBands = 64;
inline constexpr int kMaxCandidates = 512;

struct PlacementSettings
{
    int key = 0;                  // root pitch class, 0 = C
    int scale = 0;                // Scale index
    unsigned degreeMask = 0xFFFu; // bit i: i-th interval of the scale wanted
    double lowHz = 60.0;          // range limits as set; swapped when low > high
    double highHz = 16000.0;
    double taper = 0.0;           // 0 ... 1
    double referenceHz = 440.0;
    double cents = 0.0;
    float harmonics = 0.0f;       // on when > 0.5
    unsigned chordMask = 0;       // held pitch classes; empty unless chord follow is on
    int chordRoot = -1;
    double sampleRate = 0.0;      // > 0: the high limit is capped at 0.47 x rate
};

namespace detail
{
struct Candidate
{
    double freq;
    unsigned char role;
};
} // namespace detail

struct Placement
{
    int count = 0;
    double freqHz[kMaxBands] {};       // ascending
    unsigned char role[kMaxBands] {};  // 0 marks a band added by the harmonics pass
};

// Range limits the way the placement and the tilt positions see them: swapped
// when reversed and, with a known sample rate, the top capped at 0.47 x rate.
void effectiveRange (const PlacementSettings& settings, double& low, double& high);

// Fixed arrays only: safe to call on the audio thread.
Placement computePlacement (const PlacementSettings& settings);

// Spectral position of a band for Tilt: -1 at the low limit, +1 at the high
// limit (limits from effectiveRange); 0 for a degenerate range.
double bandPosition (double freqHz, double low, double high);
} // namespace talwick
