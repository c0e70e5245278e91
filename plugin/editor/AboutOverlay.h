#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talwick
{
// Covers the whole editor when shown. For now it only holds its place.
class AboutOverlay : public juce::Component
{
public:
    AboutOverlay() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
};
} // namespace talwick
