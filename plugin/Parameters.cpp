/*
 * Builds the plugin's parameter layout along with the helpers that shape its value ranges and the
 * decay text. createLayout adds the parameters in the order its calls run. Most go through
 * addFloat, addBool and addChoice, which all use version-1 IDs from pid. Float ranges come from
 * steppedRange, which snaps on a decimal grid computed in double. The two frequency parameters
 * instead share the logarithmic frequencyRange, which has no snapping. Decay pairs steppedRange
 * with decayToText and decayFromText, so "MAX" works both as shown text and as typed text.
 */
#include "plugin/Parameters.h"

#include <cmath>
#include <cstdlib>

namespace talwick::params
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttr = juce::AudioParameterFloatAttributes;

// The second field of juce::ParameterID is the version hint, and every parameter here uses 1.
juce::ParameterID pid (const juce::String& id) { return { id, 1 }; }

// JUCE snaps with the float interval (0.01f is not 0.01), which turns a
// restored or default 0 dB into -5e-7 dB and breaks bit-exact pass-through.
// Snapping to the decimal grid in double keeps round values exact.
juce::NormalisableRange<float> steppedRange (float start, float end, float interval, float skew)
{
    // Every interval here is 1/10^k: count in whole steps and divide once,
    // so a value lands on the nearest representable decimal.
    const double stepsPerUnit = std::round (1.0 / static_cast<double> (interval));
    // The two null remap functions leave the mapping to the interval and skew set below; only
    // snapping is replaced.
    juce::NormalisableRange<float> range (start, end, nullptr, nullptr, [stepsPerUnit] (float lo, float hi, float v) {
        // Rounds to the nearest whole step in double. For example, with interval 0.01,
        // stepsPerUnit is 100, and a stored -5e-7 gives floor(-0.00005 + 0.5) = 0 steps, which is
        // exactly 0.
        const double steps = std::floor (static_cast<double> (v) * stepsPerUnit + 0.5);
        // The clamp keeps the snapped value inside lo ... hi even when the nearest step lies just
        // past an end of the range.
        return juce::jlimit (lo, hi, static_cast<float> (steps / stepsPerUnit));
    });
    // Without remap functions the range maps through its skew as usual.
    range.interval = interval;
    // The constructor that takes a snap function has no interval or skew arguments, so both are
    // set here; a skew of 1 keeps the mapping linear.
    range.skew = skew;
    return range;
}

// The label defaults to empty, as for Q and Tilt; the default value is given in plain units, not 0
// ... 1.
void addFloat (Layout& layout, const char* id, const char* name, float start, float end,
               float interval, float skew, float def, const juce::String& label = {})
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        pid (id), name, steppedRange (start, end, interval, skew), def,
        FloatAttr().withLabel (label)));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool def)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (pid (id), name, def));
}

// def is an index into items, so the order of items decides which entry is the default.
void addChoice (Layout& layout, const char* id, const char* name, const juce::StringArray& items, int def)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid (id), name, items, def));
}

// Skews that put the given centre value at the middle of the control,
// ln(0.5) / ln((centre - start) / (end - start)), rounded to float.
constexpr float kQSkew = 0.41449085f;     // centre 40 on 3 ... 200
// Check: (1 - 0.05) / (10 - 0.05) = 0.0955, ln gives -2.349, and -0.693 / -2.349 = 0.295; for Q,
// (40 - 3) / 197 = 0.188 gives 0.4145.
constexpr float kDecaySkew = 0.29509869f; // centre 1 s on 0.05 ... 10 s
} // namespace

// Plain concatenation with no padding, so 1 gives "deg1" and 12 gives "deg12"; callers here pass 1
// ... kNumDegrees.
juce::String degreeId (int degreeNumber) { return "deg" + juce::String (degreeNumber); }

// Each octave takes an equal share of the control: t = 0.5 gives 20 * sqrt(1000), about 632 Hz,
// and the second lambda is the exact inverse.
juce::NormalisableRange<float> frequencyRange()
{
    return juce::NormalisableRange<float> (
        20.0f, 20000.0f,
        [] (float start, float end, float t) { return start * std::pow (end / start, t); },
        [] (float start, float end, float v) { return std::log (v / start) / std::log (end / start); });
}

// Anything at or above 9.995 reads MAX. Below 1 s two decimals show, so 0.25 gives "0.25 s"; above
// that one decimal shows, so 2.5 gives "2.5 s". The length argument is ignored.
juce::String decayToText (float value, int)
{
    if (value >= 9.995f)
        return "MAX";
    return juce::String (value, value < 1.0f ? 2 : 1) + " s";
}

// "MAX" in any case maps to 10, the top of the decay range, so decayToText and this function
// round-trip.
float decayFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.equalsIgnoreCase ("MAX"))
        return 10.0f;
    // strtod reads the number at the start and ignores what follows ("2.5s").
    const auto utf8 = trimmed.toStdString();
    // When no number leads the text, strtod returns 0.
    return static_cast<float> (std::strtod (utf8.c_str(), nullptr));
}

Layout createLayout()
{
    // The order of the add calls below is the parameter order the host sees.
    Layout layout;
    addChoice (layout, id::key, "Key", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0);
    addChoice (layout, id::scale, "Scale",
               { "Major", "Natural Minor", "Harmonic Minor", "Melodic Minor", "Dorian", "Phrygian",
                 "Lydian", "Mixolydian", "Locrian", "Chromatic", "Custom" },
               0);
    // There are twelve degree toggles, deg1 ... deg12, all on by default.
    for (int n = 1; n <= kNumDegrees; ++n)
        addBool (layout, degreeId (n), "Degree " + juce::String (n), true);

    const auto range = frequencyRange();
    // These two go straight to layout.add with the shared frequency range, so they have no decimal
    // snapping; their defaults are 60 Hz and 16 kHz.
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid (id::rangeLow), "Range Low", range, 60.0f, FloatAttr().withLabel ("Hz")));
    layout.add (std::make_unique<juce::AudioParameterFloat> (pid (id::rangeHigh), "Range High", range, 16000.0f, FloatAttr().withLabel ("Hz")));
    addFloat (layout, id::taper, "Taper", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%");
    addChoice (layout, id::refMode, "Tuning Mode", { "A = 440", "A = 432", "Custom" }, 0);
    addFloat (layout, id::refHz, "Tuning Hz", 400.0f, 480.0f, 0.01f, 1.0f, 440.0f, "Hz");
    addFloat (layout, id::cents, "Fine Tuning", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, juce::String::charToString (juce::juce_wchar (0x00A2)));
    addBool (layout, id::harmonics, "Harmonics", false);
    addBool (layout, id::limiter, "Safety Limiter", true);
    addFloat (layout, id::gain, "Gain", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, "dB");
    addFloat (layout, id::q, "Q", 3.0f, 200.0f, 0.01f, kQSkew, 24.0f);
    // Decay is built by hand because addFloat takes a label, not text functions; its default of 10
    // s sits at the top of the range and reads MAX.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        pid (id::decay), "Decay", steppedRange (0.05f, 10.0f, 0.001f, kDecaySkew), 10.0f,
        FloatAttr().withStringFromValueFunction (decayToText).withValueFromStringFunction (decayFromText)));
    addFloat (layout, id::dynamics, "Dynamics", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%");
    addFloat (layout, id::tilt, "Tilt", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f);
    addFloat (layout, id::shift, "Shift", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, "st");
    addBool (layout, id::inverse, "Inverse", false);
    addBool (layout, id::soloComb, "Solo", false);
    addBool (layout, id::soloRemoved, "Solo Removed", false);
    addBool (layout, id::chordFollow, "MIDI Follow", false);
    addChoice (layout, id::heatMode, "Heat Mode", { "Off", "Amp", "Tape", "Tube", "Cassette", "Vinyl" }, 0);
    addFloat (layout, id::heat, "Heat", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addFloat (layout, id::heatColor, "Heat Color", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f);
    addFloat (layout, id::heatGain, "Heat Gain", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f);
    addBool (layout, id::heatMatch, "Heat Match", true);
    addFloat (layout, id::tapeWow, "Tape Wow", 0.0f, 100.0f, 0.1f, 1.0f, 20.0f);
    addFloat (layout, id::tapeCross, "Tape Crosstalk", 0.0f, 100.0f, 0.1f, 1.0f, 15.0f);
    addFloat (layout, id::tubeBias, "Tube Bias", 0.0f, 100.0f, 0.1f, 1.0f, 30.0f);
    addFloat (layout, id::tubeSag, "Tube Sag", 0.0f, 100.0f, 0.1f, 1.0f, 25.0f);
    addFloat (layout, id::cassAge, "Cassette Age", 0.0f, 100.0f, 0.1f, 1.0f, 40.0f);
    addFloat (layout, id::cassHiss, "Cassette Hiss", 0.0f, 100.0f, 0.1f, 1.0f, 10.0f);
    addFloat (layout, id::vinylWear, "Vinyl Wear", 0.0f, 100.0f, 0.1f, 1.0f, 35.0f);
    addFloat (layout, id::vinylCrackle, "Vinyl Crackle", 0.0f, 100.0f, 0.1f, 1.0f, 12.0f);
    // Default index 3 selects "Lead".
    addChoice (layout, id::ampType, "Amp Type", { "Clean", "Edge", "Crunch", "Lead" }, 3);
    addFloat (layout, id::ampDrive, "Amp Drive", 0.0f, 100.0f, 0.1f, 1.0f, 45.0f);
    return layout;
}
} // namespace talwick::params
