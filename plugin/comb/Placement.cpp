/*
 * Turns the placement settings into the comb's band frequencies. fillRoles gives each pitch class
 * a role, and effectiveRange plus clamps give the working range. Notes from MIDI -36 to 160 then
 * become candidates, thinned toward the top by the taper level. With harmonics on, only the lowest
 * octave's fundamentals are kept and their integer multiples are added. The candidates are sorted,
 * and any that lie too close to the last kept band are dropped, up to kMaxBands. All of this uses
 * fixed arrays on the stack.
 */
#include "plugin/comb/Placement.h"

#include "plugin/comb/Scales.h"

#include <algorithm>
#include <cmath>

namespace talwick
{
namespace
{
// Roles that survive each taper level: the higher the band sits, the fewer
// degrees it keeps, ending with the root alone in the top fifth.
bool roleAccepted (int level, unsigned char role)
{
    // Level 0 keeps every real role, since role 0 means no band. Each higher level keeps a smaller
    // set, and level 4 or more keeps the root alone.
    switch (level)
    {
        case 0: return role >= 1;
        case 1: return role == 1 || role == 3 || role == 5 || role == 6;
        case 2: return role == 1 || role == 3 || role == 5;
        case 3: return role == 1 || role == 5;
        default: return role == 1;
    }
}

int overtoneImportance (int h)
{
    // Factors of two are stripped so that octave-related overtones rank alike: h = 12 gives 3
    // (importance 3) and h = 10 gives 5 (importance 2). Needs h > 0, since h = 0 never leaves the
    // loop; callers pass h >= 2.
    while ((h & 1) == 0)
        h >>= 1;
    switch (h)
    {
        case 3: return 3;
        case 5: return 2;
        case 7: return 1;
        default: return 0;
    }
}

// Also true for 0, which the callers here never pass.
bool isPowerOfTwo (int h) { return (h & (h - 1)) == 0; }
} // namespace

void effectiveRange (const PlacementSettings& s, double& low, double& high)
{
    low = s.lowHz;
    high = s.highHz;
    if (low > high)
        std::swap (low, high);
    // At 48000 Hz, for example, the top is capped at 22560 Hz.
    if (s.sampleRate > 0.0 && high > 0.47 * s.sampleRate)
        high = 0.47 * s.sampleRate;
}

double bandPosition (double freqHz, double low, double high)
{
    const double span = std::log2 (high / low);
    // The negated comparison also sends a NaN span to 0.
    if (! (span > 1e-9))
        return 0.0;
    // Example: low 60, high 15360 (8 octaves), freq 960 (4 octaves up) gives 2 * 4 / 8 - 1 = 0,
    // the middle.
    return 2.0 * std::log2 (freqHz / low) / span - 1.0;
}

Placement computePlacement (const PlacementSettings& s)
{
    unsigned char roles[12];
    // The chord is used only when the low 12 bits are non-empty and the root is >= 0. Otherwise
    // fillRoles gets mask 0 and root -1 and falls back to the scale.
    const bool chord = (s.chordMask & 0xFFFu) != 0 && s.chordRoot >= 0;
    fillRoles (s.key, s.scale, s.degreeMask, chord ? s.chordMask : 0u, chord ? s.chordRoot : -1, roles);

    double low, high;
    effectiveRange (s, low, high);

    // lo is at least 10 Hz and hi at least 1% above lo (at most 30 kHz), so octaves stays
    // positive.
    const double lo = std::max (10.0, low);
    const double hi = std::max (1.01 * lo, std::min (30000.0, high));
    const double octaves = std::max (1e-9, std::log2 (hi / lo));
    const double taper = std::clamp (s.taper, 0.0, 1.0);
    const double harmonicLimit = std::min (2.0 * lo, hi);
    const bool harmonics = s.harmonics > 0.5f;

    detail::Candidate cand[kMaxCandidates];
    int n = 0;

    // Fundamentals. With harmonics on only the lowest octave of the range gets
    // them; the overtone pass fills the rest.
    for (int note = -36; note <= 160 && n < kMaxCandidates; ++note)
    {
        const double f = noteFrequency (note, s.referenceHz, s.cents);
        if (f < lo)
            continue;
        if (f > hi)
            break;
        const unsigned char role = roles[pitchClass (note)];
        if (role == 0)
            continue;
        // Notes arrive in ascending order, so this break ends the fundamentals one octave above
        // lo.
        if (harmonics && f >= harmonicLimit)
            break;
        const double pos = std::clamp (std::log2 (f / lo) / octaves, 0.0, 1.0);
        // pos runs 0 to 1 across the range, and times taper * 5 it gives level 0 to 4. With taper
        // 1 and pos 0.85 the value is 4.25, so level 4 keeps the root only. The 1e-12 keeps an
        // exact boundary such as 0.4 * 5 from rounding down.
        const int level = std::clamp (static_cast<int> (std::floor (pos * taper * 5.0 + 1e-12)), 0, 4);
        if (roleAccepted (level, role))
            cand[n++] = { f, role };
    }

    if (harmonics && n >= 1 && n < kMaxCandidates)
    {
        const int base = n;
        for (int h = 2; h <= 128 && n < kMaxCandidates; ++h)
        {
            bool reached = false;
            const bool octave = isPowerOfTwo (h);
            const int importance = overtoneImportance (h);
            for (int j = 0; j < base && n < kMaxCandidates; ++j)
            {
                const double fh = cand[j].freq * h;
                if (fh > hi)
                    continue;
                reached = true;
                const double pos = std::clamp (std::log2 (fh / lo) / octaves, 0.0, 1.0);
                // Unclamped: level reaches 5 only at hi with taper 1, where octaves alone pass.
                const int level = static_cast<int> (std::floor (pos * taper * 5.0 + 1e-12));
                // Octave multiples always survive, while other overtones survive only where their
                // importance reaches the level. For example, h = 3 survives up to level 3.
                if (octave || importance >= level)
                    cand[n++] = { fh, 0 };
            }
            // Multiples grow with h, so if no fundamental's h-th multiple fits under hi, no larger
            // h will either.
            if (! reached)
                break;
        }
    }

    std::sort (cand, cand + n, [] (const detail::Candidate& a, const detail::Candidate& b)
               { return a.freq < b.freq; });

    Placement result;
    double last = 0.0;
    // Each candidate is compared with the last kept band, not the previous candidate. Of two close
    // ones the lower survives with its role: 440 Hz then 441 Hz (ratio 1.0023) keeps only 440.
    for (int i = 0; i < n && result.count < kMaxBands; ++i)
    {
        // Closer than ~5 cents to the band below: two peaks there would just
        // stack into one louder, narrower peak.
        if (result.count > 0 && cand[i].freq / last < 1.0029)
            continue;
        result.freqHz[result.count] = cand[i].freq;
        result.role[result.count] = cand[i].role;
        ++result.count;
        last = cand[i].freq;
    }
    return result;
}
} // namespace talwick
