#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talwick
{
class TalwickProcessor;

// The one-octave note-set keyboard under the mask buttons. For now it only
// holds its place; the editor repaints it on every tick.
class KeyboardStrip : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit KeyboardStrip (TalwickProcessor&);

private:
    TalwickProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardStrip)
};
} // namespace talwick
