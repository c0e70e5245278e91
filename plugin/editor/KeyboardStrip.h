#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace talwick
{
class TalwickProcessor;

// The one-octave note-set keyboard under the mask buttons. It keeps no state
// of its own: every paint and click reads `key`, `scale` and deg1..deg12, so
// presets, automation and the mask buttons show up at the next repaint.
//
// A key is lit when its note is in the scale and that degree is switched on.
// Clicking a scale note toggles its degree; clicking any other note turns
// the scale into Custom, keeping every lit note plus the clicked one.
class KeyboardStrip : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit KeyboardStrip (TalwickProcessor&);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // Key rectangle of a pitch class (C = 0) in local coordinates.
    juce::Rectangle<float> keyRect (int pitchClass) const;
    // The pitch class under a local point, black keys first; -1 for none.
    int pitchClassAt (juce::Point<float>) const;

    // Degree number (1 ... 12) of every pitch class in the current key and
    // scale; 0 for pitch classes outside the scale.
    std::array<int, 12> degreesOfPitchClasses() const;
    bool isLit (int pitchClass) const;

private:
    float rawValue (const juce::String& id) const;
    void setPlain (const juce::String& id, float value);
    bool degreeOn (int degree) const;
    void paintWhiteKey (juce::Graphics&, int pitchClass, int degree, bool lit) const;
    void paintBlackKey (juce::Graphics&, int pitchClass, bool lit) const;

    TalwickProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardStrip)
};
} // namespace talwick
