/*
 * Holds the fourteen factory presets as a constant table. It also turns their masks, written for
 * seven-note scales, into the twelve semitone switches the Chromatic and Custom scales use; a
 * caller applies adjustedMask's result unless it is -1.
 */
#include "plugin/Presets.h"

namespace talwick::presets
{
// clang-format off
const std::array<FactoryPreset, kBankSize> bank { {
    //  name                   mask  low    high    taper gain  q     decay dyn   tilt   harm   inv
    { "Clean Diatonic Lift",   4095, 80,    12000,  0,    3,    12,   10,   0,    0,     false, false },
    { "Clean Pyramid",         4095, 60,    10000,  100,  4,    10,   10,   0,    0,     false, false },
    { "Harmonic Polish",       4087, 120,   8000,   0,    2.5f, 14,   10,   0,    20,    true,  false },
    { "Out-of-Key Cleaner",    4095, 100,   8000,   0,    6,    6,    10,   0,    0,     false, true  },
    { "Comb Crush",            4095, 90,    9000,   0,    18,   90,   0.6f, 0,    0,     false, false },
    { "Screaming Fifths",      17,   60,    6000,   0,    22,   140,  1.2f, 0,    0,     false, false },
    { "Bell Cathedral",        4095, 100,   12000,  0,    14,   200,  10,   20,   0,     true,  false },
    { "Pluck Resonator",       4095, 120,   8000,   0,    20,   180,  0.12f,100,  0,     false, false },
    { "Talking Comb",          4095, 150,   5000,   40,   16,   60,   0.4f, 100,  0,     false, false },
    { "Sub Pyramid Heat",      4095, 45,    4000,   100,  20,   40,   2,    0,    -60,   false, false },
    { "Glass Air",             4095, 800,   16000,  0,    15,   120,  0.8f, 0,    80,    true,  false },
    { "Ghost Notes",           4095, 100,   8000,   0,    20,   30,   10,   70,   0,     false, true  },
    { "Drone Maker",           1,    50,    2000,   0,    24,   200,  10,   0,    0,     false, false },
    { "Triad Shout",           21,   150,   7000,   20,   19,   100,  0.8f, 0,    0,     false, false },
} };
// clang-format on

int adjustedMask (int mask, int scaleIndex, int currentDegrees)
{
    // Every other scale reads the mask as written, so it passes through untouched.
    if (scaleIndex != kScaleChromatic && scaleIndex != kScaleCustom)
        return mask;

    constexpr int kAll = 4095;
    constexpr int kPerfectFourth = 1 << 5;
    switch (mask)
    {
        // 17 sets bits 0 and 4, degrees 1 and 5, so root and fifth become semitones 0 and 7, which
        // is 129.
        case 17: return (1 << 0) | (1 << 7);
        // 21 adds degree 3, which becomes semitone 4: semitones 0, 4 and 7 give 145.
        case 21: return (1 << 0) | (1 << 4) | (1 << 7);
        case kAll:
        // 4087 is 4095 with bit 3 cleared, so it holds all degrees but the fourth and drops
        // semitone 5 below.
        case 4087:
        {
            const bool customWithSelection = scaleIndex == kScaleCustom && (currentDegrees & kAll) != 0;
            // An all-notes mask would overwrite the user's Custom selection, so -1 leaves the
            // switches as they are.
            if (mask == kAll && customWithSelection)
                return -1;
            // With no selection, or on Chromatic, the result starts from all twelve semitones;
            // 4087 on a Custom selection keeps that selection minus semitone 5.
            int result = customWithSelection ? (currentDegrees & kAll) : kAll;
            if (mask == 4087)
                result &= ~kPerfectFourth;
            return result;
        }
        default: return mask;
    }
}
} // namespace talwick::presets
