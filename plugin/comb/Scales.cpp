/*
 * Defines the eleven scales as semitone intervals above the root, plus the tuning helpers.
 * referenceHz picks the A4 frequency and noteFrequency turns a MIDI note into Hz in equal
 * temperament. fillRoles marks which pitch classes get bands and with what role, taken either from
 * a chord or from key, scale and degree mask. Chromatic and Custom share one twelve-interval entry
 * and differ only in how fillRoles numbers their roles.
 */
#include "plugin/comb/Scales.h"

#include <cmath>

namespace talwick
{
namespace
{
constexpr ScaleDef kScales[kNumScales] = {
    { 7, { 0, 2, 4, 5, 7, 9, 11 } },                      // Major
    { 7, { 0, 2, 3, 5, 7, 8, 10 } },                      // Natural Minor
    { 7, { 0, 2, 3, 5, 7, 8, 11 } },                      // Harmonic Minor
    { 7, { 0, 2, 3, 5, 7, 9, 11 } },                      // Melodic Minor
    { 7, { 0, 2, 3, 5, 7, 9, 10 } },                      // Dorian
    { 7, { 0, 1, 3, 5, 7, 8, 10 } },                      // Phrygian
    { 7, { 0, 2, 4, 6, 7, 9, 11 } },                      // Lydian
    { 7, { 0, 2, 4, 5, 7, 9, 10 } },                      // Mixolydian
    { 7, { 0, 1, 3, 5, 6, 8, 10 } },                      // Locrian
    { 12, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },     // Chromatic
    { 12, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },     // Custom
};
} // namespace

const ScaleDef& scaleDef (Scale scale)
{
    const int i = static_cast<int> (scale);
    // Any out-of-range index reads entry 0, Major.
    return kScales[(i >= 0 && i < kNumScales) ? i : 0];
}

double referenceHz (int refMode, double customHz)
{
    if (refMode == 0)
        return 440.0;
    if (refMode == 1)
        return 432.0;
    // Every mode other than 0 and 1, negative ones included, takes the custom value.
    return customHz;
}

double noteFrequency (int midiNote, double refHz, double cents)
{
    // Example: note 81 at 440 Hz gives 2^1 * 440 = 880 Hz, and cents = 100 raises any note by one
    // semitone.
    return std::pow (2.0, (midiNote - 69) / 12.0) * refHz * std::pow (2.0, cents / 1200.0);
}

void fillRoles (int key, int scale, unsigned degreeMask, unsigned chordMask, int chordRoot,
                unsigned char roles[12])
{
    for (int pc = 0; pc < 12; ++pc)
        roles[pc] = 0;

    if ((chordMask & 0xFFFu) != 0 && chordRoot >= 0)
    {
        for (int pc = 0; pc < 12; ++pc)
            if (chordMask & (1u << pc))
                roles[pc] = kRoleTable[pitchClass (pc - chordRoot)];
        return;
    }

    const auto s = static_cast<Scale> ((scale >= 0 && scale < kNumScales) ? scale : 0);
    const ScaleDef& def = scaleDef (s);
    // Chromatic and Custom number roles by degree index, 1 to 12, instead of by interval.
    // Chromatic index 4 (E above C), for example, gets role 5, not 3.
    const bool byIndex = (s == Scale::chromatic || s == Scale::custom);

    for (int i = 0; i < def.count; ++i)
    {
        // Bit i tests the i-th interval; bits at or beyond count are never looked at.
        if ((degreeMask & (1u << i)) == 0)
            continue;
        const int pc = pitchClass (def.intervals[i] + key);
        roles[pc] = byIndex ? static_cast<unsigned char> (i + 1) : kRoleTable[pitchClass (def.intervals[i])];
    }
}
} // namespace talwick
