/*
 * Tests the placement code. fillRoles gives one role digit to each pitch class from a key, a
 * scale, a degree mask or a held chord. referenceHz and noteFrequency set the tuning.
 * computePlacement, with effectiveRange and bandPosition, turns PlacementSettings into band
 * frequencies and roles. The role tests run as named cases and compare a twelve-character digit
 * string. Each placement test starts from the PlacementSettings defaults and changes a few fields,
 * then checks band counts, frequencies as MIDI numbers and the role of each band.
 */
#include "plugin/comb/Placement.h"
#include "plugin/comb/Scales.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace talwick;

namespace
{
// Writes one character per pitch class and clamps any role of 10 or more to '9' so each entry
// stays one digit; roles {1, 0, 2, ...} give "102...".
std::string rolesString (const unsigned char roles[12])
{
    std::string s;
    for (int pc = 0; pc < 12; ++pc)
        s += static_cast<char> ('0' + (roles[pc] < 10 ? roles[pc] : 9));
    return s;
}

// Equal-tempered MIDI number of a frequency: 440 Hz gives 69, 880 Hz gives 81 and 61.7354 Hz gives
// about 35, so tests can compare bands against whole note numbers.
double midiOf (double f, double ref = 440.0) { return 69.0 + 12.0 * std::log2 (f / ref); }

// The low twelve bits, one per possible degree; a seven-degree scale ignores the upper bits, since
// CMajorSevenDegreesOnly (0x7F) expects the same roles as CMajor.
constexpr unsigned kAllDegrees = 0xFFFu;
} // namespace

// Pitch classes C C# D D# E F F# G G# A A# B, one digit per role.
struct RolesCase
{
    const char* name;
    int key, scale;
    // Bit n of degrees keeps degree n + 1, so bit 3 is the fourth; chordMask holds pitch-class
    // bits, and every case without a chord passes chordRoot -1.
    unsigned degrees, chordMask;
    int chordRoot;
    const char* expected;
};

// Shown by name, so test listings stay the same from build to build.
void PrintTo (const RolesCase& c, std::ostream* os) { *os << c.name; }

class Roles : public testing::TestWithParam<RolesCase> {};

TEST_P (Roles, MatchTheKey)
{
    const RolesCase& c = GetParam();
    unsigned char roles[12];
    fillRoles (c.key, c.scale, c.degrees, c.chordMask, c.chordRoot, roles);
    EXPECT_EQ (rolesString (roles), c.expected);
}

// Each string lists C to B; in CMajor, C D E F G A B get 1 to 7 and black keys 0, and
// ANaturalMinor counts from A. In ChordEGC the root E gets 1, G gets 3 and C gets 6, the interval
// above the root. CustomAllDegreesCountUp shows 10 to 12 as 9 through the clamp in rolesString.
// The name generator turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P (
    Keys, Roles,
    testing::Values (
        RolesCase { "CMajor", 0, 0, kAllDegrees, 0, -1, "102034050607" },
        RolesCase { "ANaturalMinor", 9, 1, kAllDegrees, 0, -1, "304056070102" },
        RolesCase { "CMajorWithoutFourth", 0, 0, kAllDegrees & ~(1u << 3), 0, -1, "102030050607" },
        RolesCase { "CMajorSevenDegreesOnly", 0, 0, 0x7Fu, 0, -1, "102034050607" },
        RolesCase { "ChromaticDFirstAndThird", 2, 9, 0b101u, 0, -1, "001030000000" },
        RolesCase { "CustomAllDegreesCountUp", 0, 10, kAllDegrees, 0, -1, "123456789999" },
        // Held E3, G3, C4: E is the lowest note and the root; C sits a minor
        // sixth above it. Key and scale are ignored.
        RolesCase { "ChordEGC", 5, 1, 0, (1u << 4) | (1u << 7) | (1u << 0), 4, "600010030000" },
        RolesCase { "NoDegrees", 0, 0, 0, 0, -1, "000000000000" }),
    [] (const testing::TestParamInfo<RolesCase>& info) { return std::string (info.param.name); });

// referenceHz picks 440, 432 or the custom value by mode index; +100 cents must equal the next
// note up within 1e-14, even for notes below 0 and above 127.
TEST (Tuning, ReferenceAndCents)
{
    EXPECT_EQ (referenceHz (0, 470.0), 440.0);
    EXPECT_EQ (referenceHz (1, 470.0), 432.0); // "A = 432" ignores the custom value
    EXPECT_EQ (referenceHz (2, 470.0), 470.0);
    EXPECT_DOUBLE_EQ (noteFrequency (69, 432.0, 0.0), 432.0);
    // +100 cents is exactly one semitone.
    for (int n : { -36, 0, 35, 69, 131, 160 })
        EXPECT_NEAR (noteFrequency (n, 440.0, 100.0) / noteFrequency (n + 1, 440.0, 0.0), 1.0, 1e-14) << n;
}

// The defaults span 60 to 16000 Hz, so the bands run from B1 (MIDI 35, the first white key above
// 60 Hz) to B9 (MIDI 131): 8 octaves of 7 white keys plus one gives 57.
TEST (Placement, CMajorDefaultRangeHasEveryWhiteKey)
{
    PlacementSettings s; // C Major, 60 ... 16000 Hz, taper 0, A = 440
    const Placement p = computePlacement (s);
    ASSERT_EQ (p.count, 57);
    EXPECT_NEAR (p.freqHz[0], 61.7354, 1e-3);            // B1, MIDI 35
    EXPECT_NEAR (p.freqHz[p.count - 1], 15804.27, 1e-2); // B9, MIDI 131
    const bool white[12] = { true, false, true, false, true, true, false, true, false, true, false, true };
    int note = 35;
    for (int b = 0; b < p.count; ++b, ++note)
    {
        // Steps to the next white key, so each band must land on the very next one, with none
        // skipped.
        while (! white[note % 12])
            ++note;
        EXPECT_NEAR (midiOf (p.freqHz[b]), note, 1e-9) << "band " << b;
    }
}

// 100 cents up must give the same bands as C# major at 0 cents, with equal count and ratio 1 to
// 1e-12.
TEST (Placement, CentsShiftEqualsTransposedKey)
{
    PlacementSettings up;
    up.cents = 100.0;
    up.lowHz = 20.0;
    up.highHz = 20000.0;
    PlacementSettings cs = up;
    cs.cents = 0.0;
    cs.key = 1; // C# major
    const Placement a = computePlacement (up), b = computePlacement (cs);
    ASSERT_EQ (a.count, b.count);
    for (int i = 0; i < a.count; ++i)
        EXPECT_NEAR (a.freqHz[i] / b.freqHz[i], 1.0, 1e-12);
}

// Semitones from MIDI 16 (20.60 Hz) up to 20 kHz would be about 120 bands; the count stops at 64,
// each a semitone above the last.
TEST (Placement, ChromaticFullRangeIsCutAt64Bands)
{
    PlacementSettings s;
    s.scale = 9;
    s.lowHz = 20.0;
    s.highHz = 20000.0;
    const Placement p = computePlacement (s);
    ASSERT_EQ (p.count, 64);
    EXPECT_NEAR (midiOf (p.freqHz[0]), 16.0, 1e-9); // 20.60 Hz, first semitone above 20 Hz
    for (int b = 1; b < p.count; ++b)
        EXPECT_NEAR (p.freqHz[b] / p.freqHz[b - 1], std::pow (2.0, 1.0 / 12.0), 1e-12);
}

// effectiveRange swaps a reversed pair and lowers the top below Nyquist, to 15040 Hz at 32 kHz;
// the last band then lies within one semitone under that cap, and bandPosition maps the limits to
// -1 and +1.
TEST (Placement, HighLimitCappedByRateAndLimitsSwapped)
{
    PlacementSettings s;
    s.scale = 9;
    s.lowHz = 20000.0; // reversed on purpose
    s.highHz = 2000.0;
    s.sampleRate = 32000.0;
    double low, high;
    effectiveRange (s, low, high);
    EXPECT_EQ (low, 2000.0);
    EXPECT_DOUBLE_EQ (high, 15040.0);
    const Placement p = computePlacement (s);
    ASSERT_GT (p.count, 30);
    EXPECT_GE (p.freqHz[0], 2000.0);
    EXPECT_LE (p.freqHz[p.count - 1], 15040.0);
    EXPECT_GT (p.freqHz[p.count - 1], 15040.0 / std::pow (2.0, 1.0 / 12.0));
    EXPECT_NEAR (bandPosition (low, low, high), -1.0, 1e-12);
    EXPECT_NEAR (bandPosition (high, low, high), 1.0, 1e-12);
}

TEST (Placement, FullTaperKeepsFewerDegreesTowardTheTop)
{
    PlacementSettings s;
    s.taper = 1.0;
    s.lowHz = 50.0;
    s.highHz = 15000.0;
    const Placement p = computePlacement (s);
    ASSERT_GT (p.count, 10);
    const double octaves = std::log2 (15000.0 / 50.0);
    const char* allowed[5] = { "1234567", "1356", "135", "15", "1" };
    int perLevel[5] = {};
    for (int b = 0; b < p.count; ++b)
    {
        // Level is five times the fraction of octaves above 50 Hz, clamped to 4 so a band at
        // exactly 15000 Hz stays in the top level.
        const int level = std::min (4, static_cast<int> (std::log2 (p.freqHz[b] / 50.0) / octaves * 5.0));
        ++perLevel[level];
        EXPECT_NE (std::string (allowed[level]).find (static_cast<char> ('0' + p.role[b])), std::string::npos)
            << p.freqHz[b] << " Hz role " << int (p.role[b]) << " level " << level;
    }
    for (int level = 0; level < 5; ++level)
        EXPECT_GT (perLevel[level], 0) << level;
}

// At full harmonics only bands below 120 Hz, twice the 60 Hz floor, keep a nonzero role. Every
// role-0 band must be an integer multiple, 2 to 128, of one of them. Each must also be at least a
// factor 1.0029 above the band before it.
TEST (Placement, HarmonicsRetuneUpperBandsToOvertones)
{
    PlacementSettings s;
    s.harmonics = 1.0f;
    const Placement p = computePlacement (s);
    ASSERT_GT (p.count, 7);
    int fundamentals = 0;
    for (int b = 0; b < p.count; ++b)
    {
        if (p.role[b] != 0)
        {
            ++fundamentals;
            EXPECT_LT (p.freqHz[b], 120.0); // only the lowest octave of 60 ... 16000 Hz
            continue;
        }
        // Every other band is an integer overtone (2 ... 128) of a fundamental.
        bool found = false;
        for (int j = 0; j < p.count && ! found; ++j)
        {
            if (p.role[j] == 0)
                continue;
            const double h = p.freqHz[b] / p.freqHz[j];
            found = h >= 1.5 && h <= 128.5 && std::fabs (h - std::round (h)) < 1e-9;
        }
        EXPECT_TRUE (found) << p.freqHz[b];
        EXPECT_GE (p.freqHz[b] / p.freqHz[b - 1], 1.0029);
    }
    EXPECT_EQ (fundamentals, 7); // B1 ... A2, the white keys between 60 and 120 Hz
}

// Mask 0 gives no bands; equal limits at 440 Hz give one or two, and bandPosition returns 0 when
// low equals high.
TEST (Placement, DegenerateInputs)
{
    PlacementSettings none;
    none.degreeMask = 0;
    EXPECT_EQ (computePlacement (none).count, 0);

    PlacementSettings equal;
    equal.scale = 9;
    equal.lowHz = equal.highHz = 440.0;
    const Placement p = computePlacement (equal);
    EXPECT_GE (p.count, 1);
    EXPECT_LE (p.count, 2);
    EXPECT_EQ (bandPosition (p.freqHz[0], 440.0, 440.0), 0.0);
}
