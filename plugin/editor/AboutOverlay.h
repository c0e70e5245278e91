#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talwick
{
// Covers the whole editor when shown. Until its contents exist a click
// anywhere closes it, so the controls under it never stay blocked.
class AboutOverlay : public juce::Component
{
public:
    AboutOverlay() = default;

    void mouseUp (const juce::MouseEvent&) override { setVisible (false); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
};
} // namespace talwick
