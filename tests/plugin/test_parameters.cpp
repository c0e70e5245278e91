/*
 * Checks the parameter layout a TalwickProcessor shows the host: how many parameters there are and
 * in what order, each float's range, step, skew, default and unit label, the choices and switches
 * with their defaults, the logarithmic frequency mapping and decay's text conversions. Each test
 * builds a fresh processor and finds parameters by ID through param. It then casts each one to the
 * concrete JUCE parameter class, so a parameter of the wrong kind fails the ASSERT_NE check
 * instead of passing unnoticed.
 */
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// One expected float parameter, compared field by field against the parameter's name,
// NormalisableRange and label.
struct ParamRow
{
    const char* id;
    const char* name;
    // def is in plain units, not normalised, and a skew of 1 means a linear mapping from the 0..1
    // control to the range.
    float start, end, interval, skew, def;
    const char* label;
};

// Float parameters as the host must see them.
const ParamRow kFloats[] = {
    { "taper", "Taper", 0, 100, 0.1f, 1, 0, "%" },
    { "refHz", "Tuning Hz", 400, 480, 0.01f, 1, 440, "Hz" },
    { "cents", "Fine Tuning", -100, 100, 0.1f, 1, 0, "\xc2\xa2" },
    { "gain", "Gain", -24, 24, 0.01f, 1, 0, "dB" },
    { "q", "Q", 3, 200, 0.01f, 0.41449085f, 24, "" },
    { "decay", "Decay", 0.05f, 10, 0.001f, 0.29509869f, 10, "" },
    { "dynamics", "Dynamics", 0, 100, 0.1f, 1, 0, "%" },
    { "tilt", "Tilt", -100, 100, 0.1f, 1, 0, "" },
    { "shift", "Shift", -12, 12, 0.01f, 1, 0, "st" },
    { "heat", "Heat", 0, 100, 0.1f, 1, 100, "" },
    { "heatColor", "Heat Color", -100, 100, 0.1f, 1, 0, "" },
    { "heatGain", "Heat Gain", -24, 24, 0.1f, 1, 0, "" },
    { "tapeWow", "Tape Wow", 0, 100, 0.1f, 1, 20, "" },
    { "tapeCross", "Tape Crosstalk", 0, 100, 0.1f, 1, 15, "" },
    { "tubeBias", "Tube Bias", 0, 100, 0.1f, 1, 30, "" },
    { "tubeSag", "Tube Sag", 0, 100, 0.1f, 1, 25, "" },
    { "cassAge", "Cassette Age", 0, 100, 0.1f, 1, 40, "" },
    { "cassHiss", "Cassette Hiss", 0, 100, 0.1f, 1, 10, "" },
    { "vinylWear", "Vinyl Wear", 0, 100, 0.1f, 1, 35, "" },
    { "vinylCrackle", "Vinyl Crackle", 0, 100, 0.1f, 1, 12, "" },
    { "ampDrive", "Amp Drive", 0, 100, 0.1f, 1, 45, "" },
};

// The 47 IDs in the order the processor must register them; HostSeesFortySevenInOrder indexes this
// by position, so its length must match the count asserted there.
const char* const kOrder[] = { "key", "scale", "deg1", "deg2", "deg3", "deg4", "deg5", "deg6", "deg7", "deg8",
                               "deg9", "deg10", "deg11", "deg12", "rangeLow", "rangeHigh", "taper", "refMode",
                               "refHz", "cents", "harmonics", "limiter", "gain", "q", "decay", "dynamics", "tilt",
                               "shift", "inverse", "soloComb", "soloRemoved", "chordFollow", "heatMode", "heat",
                               "heatColor", "heatGain", "heatMatch", "tapeWow", "tapeCross", "tubeBias", "tubeSag",
                               "cassAge", "cassHiss", "vinylWear", "vinylCrackle", "ampType", "ampDrive" };

// Looks an ID up in the processor's parameter state and returns it by reference; the EXPECT_NE
// puts the missing ID into the failure message.
juce::RangedAudioParameter& param (talwick::TalwickProcessor& p, const char* id)
{
    auto* r = p.parameters.getParameter (id);
    EXPECT_NE (r, nullptr) << id;
    return *r;
}
} // namespace

// Checks that the host gets exactly 47 parameters whose IDs match kOrder position by position,
// that the degree switches are named Degree 1 at index 2 up to Degree 12 at index 13, and that
// every parameter carries version hint 1.
TEST (Parameters, HostSeesFortySevenInOrder)
{
    talwick::TalwickProcessor proc;
    const auto& all = proc.getParameters();
    ASSERT_EQ (all.size(), 47);
    for (int i = 0; i < 47; ++i)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (all[i])->getParameterID(), kOrder[i]) << i;
    EXPECT_EQ (all[2]->getName (100), "Degree 1");
    EXPECT_EQ (all[13]->getName (100), "Degree 12");
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (all[0])->getParameterID(), "key");
    for (auto* p : all)
        EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->getVersionHint(), 1);
}

// For each kFloats row, checks the concrete type, name, start, end, step, skew, default and label,
// and that no range uses symmetric skew.
TEST (Parameters, FloatRangesDefaultsAndLabels)
{
    talwick::TalwickProcessor proc;
    for (const auto& row : kFloats)
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (&param (proc, row.id));
        ASSERT_NE (f, nullptr) << row.id;
        EXPECT_EQ (f->getName (100), row.name);
        EXPECT_FLOAT_EQ (f->range.start, row.start) << row.id;
        EXPECT_FLOAT_EQ (f->range.end, row.end) << row.id;
        EXPECT_FLOAT_EQ (f->range.interval, row.interval) << row.id;
        EXPECT_FLOAT_EQ (f->range.skew, row.skew) << row.id;
        EXPECT_FALSE (f->range.symmetricSkew);
        // getDefaultValue, called through the base class, is normalised, so it is converted back
        // to plain units before being compared with row.def.
        EXPECT_FLOAT_EQ (f->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (f)->getDefaultValue()), row.def) << row.id;
        EXPECT_EQ (f->getLabel(), juce::String::fromUTF8 (row.label)) << row.id;
    }
    // A skew puts the named centre value at the middle of the control.
    EXPECT_NEAR (param (proc, "q").convertFrom0to1 (0.5f), 40.0f, 0.01f);
    // With skew s the midpoint maps to start + (end - start) * 0.5^(1/s): for decay, 0.05 + 9.95 *
    // 0.5^3.389 ≈ 0.05 + 0.95 = 1.0 s, and for q, 3 + 197 * 0.188 ≈ 40.
    EXPECT_NEAR (param (proc, "decay").convertFrom0to1 (0.5f), 1.0f, 0.001f);
}

// Checks each choice by its item count, first item, default index and default text; ampType is the
// only one whose default, index 3 (Lead), is not its first item.
TEST (Parameters, ChoicesAndSwitches)
{
    talwick::TalwickProcessor proc;
    struct Row { const char* id; int items; int def; const char* first; const char* defText; };
    const Row rows[] = { { "key", 12, 0, "C", "C" },       { "scale", 11, 0, "Major", "Major" },
                         { "refMode", 3, 0, "A = 440", "A = 440" }, { "heatMode", 6, 0, "Off", "Off" },
                         { "ampType", 4, 3, "Clean", "Lead" } };
    for (const auto& r : rows)
    {
        auto* c = dynamic_cast<juce::AudioParameterChoice*> (&param (proc, r.id));
        ASSERT_NE (c, nullptr) << r.id;
        EXPECT_EQ (c->choices.size(), r.items);
        EXPECT_EQ (c->choices[0], r.first);
        EXPECT_EQ (c->getIndex(), r.def) << r.id;
        EXPECT_EQ (c->getCurrentValueAsText(), r.defText);
    }
    // Custom is the eleventh and last scale.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param (proc, "scale")).choices[10], "Custom");
    struct BoolRow { const char* id; bool def; };
    const BoolRow bools[] = { { "deg1", true }, { "deg12", true }, { "harmonics", false }, { "limiter", true },
                              { "inverse", false }, { "soloComb", false }, { "soloRemoved", false },
                              { "chordFollow", false }, { "heatMatch", true } };
    for (const auto& b : bools)
    {
        auto* p = dynamic_cast<juce::AudioParameterBool*> (&param (proc, b.id));
        ASSERT_NE (p, nullptr) << b.id;
        EXPECT_EQ (p->get(), b.def) << b.id;
    }
}

// rangeLow and rangeHigh map 0..1 geometrically onto 20 Hz to 20 kHz. The midpoint is therefore
// the geometric mean, about 632.46 Hz. 200 Hz sits one third of the way along, because 20 to 200
// Hz is the first of the three decades.
TEST (Parameters, FrequencyRangeIsLogarithmic)
{
    talwick::TalwickProcessor proc;
    for (const char* id : { "rangeLow", "rangeHigh" })
    {
        auto& p = param (proc, id);
        EXPECT_EQ (p.convertFrom0to1 (0.0f), 20.0f);
        EXPECT_NEAR (p.convertFrom0to1 (1.0f), 20000.0f, 0.01f);
        EXPECT_NEAR (p.convertFrom0to1 (0.5f), std::sqrt (20.0 * 20000.0), 0.01);
        EXPECT_NEAR (p.convertTo0to1 (200.0f), 1.0f / 3.0f, 1e-5f);
        EXPECT_EQ (p.getLabel(), "Hz");
    }
    // Each default is read as a normalised value and converted back: 60 Hz for the low edge, 16
    // kHz for the high one.
    EXPECT_NEAR (param (proc, "rangeLow").convertFrom0to1 (param (proc, "rangeLow").getDefaultValue()), 60.0f, 0.01f);
    EXPECT_NEAR (param (proc, "rangeHigh").convertFrom0to1 (param (proc, "rangeHigh").getDefaultValue()), 16000.0f, 0.1f);
}

// Value to text: both 9.995 and 10 read as MAX, values below 1 s get two decimals (0.50 s), and
// values from 1 s up get one decimal (3.4 s).
TEST (Parameters, DecayText)
{
    talwick::TalwickProcessor proc;
    auto& decay = param (proc, "decay");
    struct ToText { float value; const char* text; };
    for (auto [value, text] : { ToText { 10.0f, "MAX" }, ToText { 9.995f, "MAX" }, ToText { 0.5f, "0.50 s" },
                                ToText { 1.0f, "1.0 s" }, ToText { 0.25f, "0.25 s" }, ToText { 3.4f, "3.4 s" } })
        EXPECT_EQ (decay.getText (decay.convertTo0to1 (value), 3), text) << value;

    // Text to value: MAX is read regardless of case or surrounding spaces, and the s suffix is
    // optional. Text that cannot be parsed lands on the range start, 0.05, while decayFromText
    // itself returns 0 for it.
    struct FromText { const char* text; float value; };
    for (auto [text, value] : { FromText { "max", 10.0f }, FromText { "  MaX ", 10.0f }, FromText { "2.5s", 2.5f },
                                FromText { " 0.3 s", 0.3f }, FromText { "abc", 0.05f } })
        EXPECT_NEAR (decay.convertFrom0to1 (decay.getValueForText (text)), value, 1e-4f) << text;
    EXPECT_EQ (talwick::params::decayFromText ("abc"), 0.0f);
}
