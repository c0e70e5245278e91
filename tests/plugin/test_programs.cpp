/*
 * Checks the processor's factory programs and the user-preset reader through the processor's
 * public calls and the presets namespace. degreeMask and setMask convert between the twelve deg1
 * to deg12 switch parameters and a 12-bit integer, with bit d for deg(d+1), so the mask tests can
 * give whole degree selections as single numbers. Each test builds a fresh TalwickProcessor, sets
 * parameters with setPlain, switches program or applies a parsed preset, and reads values back
 * with getPlain. The UserPresets tests call parseUserPreset first and apply its result only when
 * it holds a value.
 */
#include "plugin/PresetFile.h"
#include "tests/plugin/ProcessorFixture.h"

#include <gtest/gtest.h>

using talwick::TalwickProcessor;
using namespace talwick::test;

namespace
{
// A switch counts as on when its plain value is above 0.5, and each on switch sets its bit; e.g.
// only deg1 and deg5 on gives 1 | 16 = 17.
int degreeMask (TalwickProcessor& p)
{
    int mask = 0;
    for (int d = 0; d < 12; ++d)
        if (getPlain (p, "deg" + juce::String (d + 1)) > 0.5f)
            mask |= 1 << d;
    return mask;
}

// The inverse of degreeMask: bit d decides whether deg(d+1) is set to 1 or 0. For example, 0x91
// turns on deg1, deg5 and deg8 and turns off the other nine.
void setMask (TalwickProcessor& p, int mask)
{
    for (int d = 0; d < 12; ++d)
        setPlain (p, "deg" + juce::String (d + 1), (mask >> d) & 1 ? 1.0f : 0.0f);
}
} // namespace

TEST (Programs, NamesAndCount)
{
    TalwickProcessor p;
    // There are fifteen programs: index 0 plus fourteen named factory programs.
    EXPECT_EQ (p.getNumPrograms(), 15);
    EXPECT_EQ (p.getProgramName (0), "Default");
    // Out-of-range indices must clamp to the nearest end: -3 reads as program 0, and 40 reads as
    // the last program, 14.
    EXPECT_EQ (p.getProgramName (-3), "Default");
    EXPECT_EQ (p.getProgramName (1), "Clean Diatonic Lift");
    EXPECT_EQ (p.getProgramName (6), "Screaming Fifths");
    EXPECT_EQ (p.getProgramName (14), "Triad Shout");
    EXPECT_EQ (p.getProgramName (40), "Triad Shout");
    for (int i = 0; i < 15; ++i)
        EXPECT_FALSE (p.getProgramName (i).isEmpty());
}

TEST (Programs, FactoryPresetSetsItsValuesAndLeavesTheRest)
{
    TalwickProcessor p;
    // These four settings show what survives a program change: key and heatMode must stay, while
    // shift and soloComb must go back to 0, as the table below expects.
    setPlain (p, "key", 7);
    setPlain (p, "heatMode", 2);
    setPlain (p, "shift", 3);
    setPlain (p, "soloComb", 1);
    // A per-dot gain tweak, which loading a factory program must clear back to 0.
    p.dotGainOffsetDb[4] = 5.0f;
    p.setCurrentProgram (8); // Pluck Resonator
    EXPECT_EQ (p.getCurrentProgram(), 8);
    struct Row { const char* id; float value; };
    // The tolerance grows with the value: for rangeHigh it is 8000 * 1e-4 + 1e-3 = 0.801, while
    // values of 0 get 1e-3. Streaming the id makes a failure name its parameter.
    for (auto [id, value] : { Row { "rangeLow", 120 }, Row { "rangeHigh", 8000 }, Row { "gain", 20 }, Row { "q", 180 },
                              Row { "decay", 0.12f }, Row { "dynamics", 100 }, Row { "tilt", 0 }, Row { "shift", 0 },
                              Row { "soloComb", 0 }, Row { "key", 7 }, Row { "heatMode", 2 } })
        EXPECT_NEAR (getPlain (p, id), value, value * 1e-4f + 1e-3f) << id;
    EXPECT_EQ (p.dotGainOffsetDb[4].load(), 0.0f);
    // Program 99 is past the end, so it must land on 14, the same clamp the program names use.
    p.setCurrentProgram (99);
    EXPECT_EQ (p.getCurrentProgram(), 14);
}

TEST (Programs, MasksFollowTheScale)
{
    // startMask is written before the program loads. Bit d stands for scale degree d+1, or for
    // semitone d in Chromatic (scale 9) and Custom (scale 10).
    struct Row { int scale; int startMask; int program; int expectMask; };
    // Worked values: 17 is bits 0 and 4; 129 is bits 0 and 7; 4087 is 4095 minus bit 3 (8); and
    // 0x1a1 (bits 0, 5, 7 and 8) becomes 0x181 once bit 5 (32) is cleared.
    const Row rows[] = {
        { 0, 4095, 6, 17 },    // Screaming Fifths in Major: degrees 1 and 5
        { 9, 4095, 6, 129 },   // in Chromatic: semitones 0 and 7
        { 9, 4095, 14, 145 },  // Triad Shout in Chromatic: 0, 4 and 7
        { 0, 4095, 3, 4087 },  // Harmonic Polish in Major drops the fourth degree
        { 9, 4095, 3, 4095 & ~32 }, // in Chromatic drops semitone 5
        { 10, 0x91, 1, 0x91 },  // Custom with a selection and an all-notes mask: untouched
        { 10, 0x91, 3, 0x91 },  // Custom: Harmonic Polish starts from the selection, semitone 5 not in it
        { 10, 0x1a1, 3, 0x181 }, // ... and clears semitone 5 when it is
        { 10, 0, 1, 4095 },     // Custom with nothing selected starts from all twelve
        { 9, 4095, 13, 1 },     // other masks unchanged
    };
    for (const auto& r : rows)
    {
        // Each row gets a new processor, so no row inherits the scale, mask or program of the row
        // before it.
        TalwickProcessor p;
        setPlain (p, "scale", (float) r.scale);
        setMask (p, r.startMask);
        p.setCurrentProgram (r.program);
        EXPECT_EQ (degreeMask (p), r.expectMask) << "scale " << r.scale << " program " << r.program;
    }
}

TEST (Programs, DefaultKeepsKeyAndScaleAndResetsEverythingElse)
{
    TalwickProcessor p;
    setPlain (p, "key", 5);
    setPlain (p, "scale", 3);
    setPlain (p, "gain", 10);
    setPlain (p, "heatMode", 4);
    setPlain (p, "tubeBias", 90);
    setPlain (p, "deg3", 0);
    // A per-dot Q scale. Its neutral value is 1, not 0, which is what program 0 must restore.
    p.dotQScale[0] = 3.0f;
    p.setCurrentProgram (0);
    EXPECT_EQ (getPlain (p, "key"), 5.0f);
    EXPECT_EQ (getPlain (p, "scale"), 3.0f);
    EXPECT_EQ (getPlain (p, "gain"), 0.0f);
    EXPECT_EQ (getPlain (p, "heatMode"), 0.0f);
    // tubeBias must return to 30, which shows that program 0 resets parameters that are not zero
    // at their default.
    EXPECT_NEAR (getPlain (p, "tubeBias"), 30.0f, 1e-4f);
    EXPECT_EQ (getPlain (p, "deg3"), 1.0f);
    EXPECT_EQ (p.dotQScale[0].load(), 1.0f);
}

TEST (UserPresets, AbsentAttributesTakeTheirDefaults)
{
    TalwickProcessor p;
    setPlain (p, "scale", 4);
    setPlain (p, "gain", 12);
    setPlain (p, "harmonics", 1);
    setPlain (p, "shift", 5);
    // Only key is given, as 14. Every other preset attribute is absent and must take its default
    // when the preset is applied.
    const auto preset = talwick::presets::parseUserPreset ("<talwickpreset key=\"14\"/>");
    ASSERT_TRUE (preset.has_value());
    talwick::presets::applyUserPreset (*preset, p.parameters);
    // Key 14 is out of range and is limited to 11.
    EXPECT_EQ (getPlain (p, "key"), 11.0f);
    // An absent scale leaves the current scale alone, while an absent degree mask becomes 127, the
    // lowest seven bits.
    EXPECT_EQ (getPlain (p, "scale"), 4.0f);
    EXPECT_EQ (degreeMask (p), 127);
    EXPECT_NEAR (getPlain (p, "rangeLow"), 60.0f, 0.01f);
    EXPECT_NEAR (getPlain (p, "rangeHigh"), 16000.0f, 0.5f);
    EXPECT_NEAR (getPlain (p, "q"), 24.0f, 1e-3f);
    EXPECT_EQ (getPlain (p, "decay"), 10.0f);
    EXPECT_EQ (getPlain (p, "gain"), 0.0f);
    EXPECT_EQ (getPlain (p, "harmonics"), 0.0f);
    EXPECT_EQ (getPlain (p, "shift"), 5.0f); // not a preset attribute
}

TEST (UserPresets, ValuesAreReadAndLimited)
{
    // The element name is matched regardless of case, and single-quoted attributes are accepted.
    // Each attribute tests one reading or limiting rule.
    const auto p = talwick::presets::parseUserPreset (
        "<TALWICKPreset scale='9' degreeMask='5' low='abc' high='1e9' taper='50' harmonics=' yes' gain='-30'"
        " q='nan' dynamics='20' decay='0.5' tilt='inf' inverse='0'/>");
    ASSERT_TRUE (p.has_value());
    EXPECT_FALSE (p->key.has_value());
    EXPECT_EQ (*p->scale, 9);
    // A degree mask of 5 (bits 0 and 2) is kept exactly as given.
    EXPECT_EQ (p->degreeMask, 5);
    // The non-numeric low must read as 20, and high='1e9' is limited to 20000.
    EXPECT_EQ (p->low, 20.0f);
    EXPECT_EQ (p->high, 20000.0f);
    EXPECT_EQ (p->taper, 50.0f);
    // ' yes' counts as true even with its leading space.
    EXPECT_TRUE (p->harmonics);
    // A gain of -30 is limited to -24. The NaN q falls back to 24, and the infinite tilt falls
    // back to 0.
    EXPECT_EQ (p->gain, -24.0f);
    EXPECT_EQ (p->q, 24.0f);
    EXPECT_EQ (p->decay, 0.5f);
    EXPECT_EQ (p->tilt, 0.0f);
    EXPECT_FALSE (p->inverse);
}

TEST (UserPresets, OtherDocumentsAreRejected)
{
    // Each of these is rejected: empty text, the wrong root element name, non-XML text, an
    // unfinished tag, and bytes that are not text.
    for (const char* text : { "", "<Preset key='1'/>", "not xml at all", "<TALWICKPreset", "\xff\xfe garbage" })
        EXPECT_FALSE (talwick::presets::parseUserPreset (text).has_value()) << text;
    // Malformed UTF-8 once made the XML reader run past the end of the text.
    const char bad[] = "<lw\276\220\214\322z\232<lw\276\220\214/~\377>";
    // The length leaves out the array's terminating zero, so exactly the listed bytes are passed.
    EXPECT_FALSE (talwick::presets::parseUserPreset (juce::String::fromUTF8 (bad, (int) sizeof (bad) - 1)).has_value());
    // Bare ampersands could lead the XML reader past the end of the text too.
    EXPECT_FALSE (talwick::presets::parseUserPreset ("<TALWICKPreset>a&&&&b</TALWICKPreset>").has_value());
    // A document that declares an internal entity is rejected, even though its root and attribute
    // would otherwise be accepted.
    EXPECT_FALSE (talwick::presets::parseUserPreset ("<!DOCTYPE x [<!ENTITY e \"<a/>\">]><TALWICKPreset gain='3'/>").has_value());
    EXPECT_FALSE (talwick::presets::parseUserPreset ("<TALWICKPreset>x<?" "?!<!>!<!?" "?>?<!DOCT/></TALWICKPreset>").has_value());
    // Numbers too long for JUCE's parser are read safely and limited.
    const auto huge = talwick::presets::parseUserPreset ("<TALWICKPreset key='99999999999999999999' gain='1e99999999999' q='-1e-99999999999'/>");
    ASSERT_TRUE (huge.has_value());
    // The 20-digit key is limited to 11, and the tiny negative q is limited to 3.
    EXPECT_EQ (*huge->key, 11);
    EXPECT_EQ (huge->gain, 0.0f); // overflows to infinity: not finite, so the default
    EXPECT_EQ (huge->q, 3.0f);
    // An entity reference that no declaration or predefined entity covers makes the whole document
    // invalid.
    EXPECT_FALSE (talwick::presets::parseUserPreset ("<TALWICKPreset>&yei;</TALWICKPreset>").has_value());
    // Proper entity references and an XML declaration are fine.
    EXPECT_TRUE (talwick::presets::parseUserPreset ("<?xml version=\"1.0\"?>\n<TALWICKPreset gain='2'/>").has_value());
    EXPECT_TRUE (talwick::presets::parseUserPreset ("<TALWICKPreset gain='&#51;&#x30;'>&amp;&lt;</TALWICKPreset>").has_value());
}
