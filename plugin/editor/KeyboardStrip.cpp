/*
 * A one-octave keyboard that shows and edits the active note set. Every query reads the key, scale
 * and deg1..deg12 parameters from the processor's value tree. degreesOfPitchClasses maps each
 * pitch class to its scale degree, and both the painting and the click handling are built on that
 * map. Paint draws the white keys, then the black keys over them, then a dot on the root. A click
 * either toggles one degree or rewrites the note set as Custom.
 */
#include "plugin/editor/KeyboardStrip.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "plugin/comb/Scales.h"
#include "plugin/style/Colours.h"

#include <cmath>

namespace talwick
{
namespace
{
// The white key at or below each pitch class.
constexpr int kWhiteOfPc[12] = { 0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6 };
// White keys are drawn and hit-tested first, and black keys after them, so black keys cover the
// white ones.
constexpr int kWhitePcs[7] = { 0, 2, 4, 5, 7, 9, 11 };
constexpr int kBlackPcs[5] = { 1, 3, 6, 8, 10 };
constexpr unsigned kBlackMask = 1354u; // bits 1, 3, 6, 8, 10

constexpr float kBlackHeight = 0.6f;
constexpr float kCorner = 4.0f;

bool isBlack (int pc)
{
    return ((kBlackMask >> pc) & 1u) != 0;
}

// Choice parameters are read as their raw value truncated to an integer.
int choiceIndex (float raw)
{
    // A NaN or infinite raw value falls back to index 0.
    return std::isfinite (raw) ? static_cast<int> (raw) : 0;
}
} // namespace

KeyboardStrip::KeyboardStrip (TalwickProcessor& p) : processor (p)
{
}

float KeyboardStrip::rawValue (const juce::String& id) const
{
    // An unknown parameter ID reads as 0, which makes its degree count as off.
    if (auto* v = processor.parameters.getRawParameterValue (id))
        return v->load();
    return 0.0f;
}

void KeyboardStrip::setPlain (const juce::String& id, float value)
{
    // Converts the plain value to the parameter's 0..1 range and notifies the host, so automation
    // sees the change.
    if (auto* p = processor.parameters.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

bool KeyboardStrip::degreeOn (int degree) const
{
    // Degree 0, meaning outside the scale, and out-of-range numbers are always off. Otherwise a
    // switch is on above 0.5.
    return degree >= 1 && degree <= params::kNumDegrees && rawValue (params::degreeId (degree)) > 0.5f;
}

juce::Rectangle<float> KeyboardStrip::keyRect (int pc) const
{
    const float w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    // Seven equal white keys. A black key is 0.6 of a white key wide and centred on the border to
    // the right of its white key. With a width of 280, C# spans x 28..52 and E spans x 80..120.
    const float whiteW = w / 7.0f;
    const int white = kWhiteOfPc[pitchClass (pc)];
    if (! isBlack (pitchClass (pc)))
        return { static_cast<float> (white) * whiteW, 0.0f, whiteW, h };
    return { static_cast<float> (white + 1) * whiteW - 0.3f * whiteW, 0.0f, 0.6f * whiteW, kBlackHeight * h };
}

int KeyboardStrip::pitchClassAt (juce::Point<float> p) const
{
    const float h = static_cast<float> (getHeight());
    // Black keys sit on top of the white ones, so they are tried first.
    for (int pc : kBlackPcs)
    {
        const auto r = keyRect (pc);
        // A black key only takes points in its upper 0.6 of the height, so clicks lower down fall
        // through to the white key.
        if (p.x >= r.getX() && p.x < r.getRight() && p.y >= 0.0f && p.y < kBlackHeight * h)
            return pc;
    }
    if (p.y < 0.0f || p.y >= h)
        return -1;
    for (int pc : kWhitePcs)
    {
        const auto r = keyRect (pc);
        if (p.x >= r.getX() && p.x < r.getRight())
            return pc;
    }
    return -1;
}

std::array<int, 12> KeyboardStrip::degreesOfPitchClasses() const
{
    std::array<int, 12> degrees {};
    const int key = choiceIndex (rawValue (params::id::key));
    const auto& def = scaleDef (static_cast<Scale> (choiceIndex (rawValue (params::id::scale))));
    for (int i = 0; i < def.count; ++i)
        degrees[(size_t) pitchClass (key + def.intervals[i])] = i + 1;
    return degrees;
}

bool KeyboardStrip::isLit (int pc) const
{
    // Rebuilds the whole degree map on every call.
    return degreeOn (degreesOfPitchClasses()[(size_t) pitchClass (pc)]);
}

//==============================================================================
void KeyboardStrip::paint (juce::Graphics& g)
{
    // Computes the map once per paint and shares it among all twelve keys.
    const auto degrees = degreesOfPitchClasses();
    for (int pc : kWhitePcs)
        paintWhiteKey (g, pc, degrees[(size_t) pc], degreeOn (degrees[(size_t) pc]));
    for (int pc : kBlackPcs)
        paintBlackKey (g, pc, degreeOn (degrees[(size_t) pc]));

    const auto root = keyRect (pitchClass (choiceIndex (rawValue (params::id::key))));
    g.setColour (colours::handle);
    // Puts the root dot 9.5 px above the bottom of the root key. For a black root that is the
    // bottom of the shorter black key.
    g.fillEllipse (root.getX() + root.getWidth() * 0.5f - 2.4f, root.getHeight() - 9.5f, 4.8f, 4.8f);
}

void KeyboardStrip::paintWhiteKey (juce::Graphics& g, int pc, int degree, bool lit) const
{
    const auto k = keyRect (pc);
    // Insets the key by 1 px and keeps the size from going negative when the component is tiny.
    const juce::Rectangle<float> r (k.getX() + 1.0f, 1.0f, juce::jmax (k.getWidth() - 2.0f, 0.0f), juce::jmax (k.getHeight() - 2.0f, 0.0f));

    // The bottom of the key tells the note's role: lit, in the scale but
    // switched off, or outside the scale.
    const juce::uint8 bottomAlpha = lit ? 0x7a : (degree >= 1 ? 0x38 : 0x14);
    juce::ColourGradient body (juce::Colour (0x4cb9d7fa), 0.0f, r.getY(), colours::accent.withAlpha (bottomAlpha), 0.0f, r.getBottom(), false);
    body.addColour (0.5, juce::Colour (0x298cafe6));
    g.setGradientFill (body);
    g.fillRoundedRectangle (r, kCorner);

    if (lit)
    {
        // The lit glow covers only the lower 65 % of a white key, fading in from transparent.
        g.setGradientFill (juce::ColourGradient::vertical (colours::accent.withAlpha ((juce::uint8) 0), r.getY() + 0.35f * r.getHeight(),
                                                           colours::accent.withAlpha ((juce::uint8) 0x59), r.getBottom()));
        g.fillRoundedRectangle (r, kCorner);
    }

    g.setColour (juce::Colour (0x38bedcff));
    g.drawRoundedRectangle (r, kCorner, 1.0f);
    g.setColour (juce::Colour (0x73e6f5ff));
    g.drawLine (k.getX() + 3.0f, 2.0f, k.getRight() - 3.0f, 2.0f, 1.0f);
}

void KeyboardStrip::paintBlackKey (juce::Graphics& g, int pc, bool lit) const
{
    const auto k = keyRect (pc);
    const juce::Rectangle<float> r (k.getX() + 1.0f, 1.0f, juce::jmax (k.getWidth() - 2.0f, 0.0f), juce::jmax (k.getHeight() - 2.0f, 0.0f));

    juce::ColourGradient body (juce::Colour (0xff1a2843), 0.0f, r.getY(), juce::Colour (0xff0c1730), 0.0f, r.getBottom(), false);
    body.addColour (0.7, juce::Colour (0xff060c1a));
    g.setGradientFill (body);
    g.fillRoundedRectangle (r, kCorner);

    if (lit)
    {
        // The lit glow on a black key starts halfway down.
        g.setGradientFill (juce::ColourGradient::vertical (colours::accent.withAlpha ((juce::uint8) 0), r.getY() + 0.5f * r.getHeight(),
                                                           colours::accent.withAlpha ((juce::uint8) 0x66), r.getBottom()));
        g.fillRoundedRectangle (r, kCorner);
    }

    g.setColour (juce::Colour (0x2996beff));
    g.drawRoundedRectangle (r, kCorner, 1.0f);
    g.setColour (juce::Colour (lit ? 0x4c78b4ffu : 0x1f78b4ffu));
    const float y = k.getHeight() - 2.5f;
    g.drawLine (k.getX() + 3.0f, y, k.getRight() - 3.0f, y, 1.5f);
}

//==============================================================================
void KeyboardStrip::mouseDown (const juce::MouseEvent& e)
{
    const int pc = pitchClassAt (e.position);
    if (pc < 0)
        return;

    const auto degrees = degreesOfPitchClasses();
    const int degree = degrees[(size_t) pc];
    // Scale notes are toggled in place and the scale stays as it is.
    if (degree >= 1)
    {
        setPlain (params::degreeId (degree), degreeOn (degree) ? 0.0f : 1.0f);
    }
    else
    {
        // A note outside the scale: keep what sounds now, as semitones above
        // the root, add the clicked note, and switch to Custom, whose degree
        // switches count semitones.
        const int key = choiceIndex (rawValue (params::id::key));
        const auto& def = scaleDef (static_cast<Scale> (choiceIndex (rawValue (params::id::scale))));
        std::array<bool, 12> marked {};
        // The marks are collected from the current parameters before anything is written, because
        // the writes below change the values that degreeOn reads.
        for (int i = 0; i < def.count; ++i)
            if (degreeOn (i + 1))
                marked[(size_t) def.intervals[i]] = true;
        // Marks the clicked note as semitones above the root. With key 0 and a fully lit major
        // scale, clicking C# adds mark 1, so deg1, 2, 3, 5, 6, 8, 10 and 12 end up on.
        marked[(size_t) pitchClass (pc - key)] = true;

        // The scale changes before the degree switches are written. Every switch deg1..deg12 is
        // then set, either on or off, so degrees left over from the old scale are cleared.
        setPlain (params::id::scale, static_cast<float> (static_cast<int> (Scale::custom)));
        for (int j = 1; j <= params::kNumDegrees; ++j)
            setPlain (params::degreeId (j), marked[(size_t) j - 1] ? 1.0f : 0.0f);
    }
    // Repaints at once instead of waiting for the next repaint to pick up the changed parameters.
    repaint();
}
} // namespace talwick
