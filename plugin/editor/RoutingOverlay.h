#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talwick
{
// Covers the whole editor when shown. For now it only holds its place.
class RoutingOverlay : public juce::Component
{
public:
    RoutingOverlay() = default;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoutingOverlay)
};
} // namespace talwick
