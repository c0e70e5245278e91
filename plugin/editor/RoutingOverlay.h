#pragma once

#include "plugin/style/TalwickLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace talwick
{
// A card over the whole editor that explains, host by host, how to send
// MIDI to the plug-in so MIDI FOLLOW can retune the comb. The same five
// entries show in every host. Any click, on the card or beside it, closes it.
class RoutingOverlay : public juce::Component
{
public:
    static constexpr int kNumHosts = 5;

    struct Entry
    {
        juce::String label, instruction;
    };

    // Everything the card draws, for a given overlay size: each piece is
    // already limited to the height left in the card.
    struct Layout
    {
        juce::Rectangle<float> card, title, footer;
        std::array<juce::Rectangle<float>, kNumHosts> labels, instructions;
        std::array<juce::TextLayout, kNumHosts> texts;
    };

    explicit RoutingOverlay (TalwickLookAndFeel&);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    static const std::array<Entry, kNumHosts>& entries();
    static juce::String title();
    static juce::String footer();

    Layout layout() const;

private:
    TalwickLookAndFeel& lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoutingOverlay)
};
} // namespace talwick
