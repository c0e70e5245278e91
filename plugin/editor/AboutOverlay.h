#pragma once

#include "plugin/style/TalwickLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace talwick
{
// A card over the whole editor, with the wordmark, the version, what the
// diagnostics hold, and the plug-in's two settings: the daily notice check
// ("news") and the anonymous diagnostics report ("analytics"). The switches
// write "settings.json" at once; a click outside the card closes it.
class AboutOverlay : public juce::Component
{
public:
    explicit AboutOverlay (TalwickLookAndFeel&);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;

    juce::Rectangle<float> getCard() const { return card; }
    juce::ToggleButton& getNewsToggle() { return newsToggle; }
    juce::ToggleButton& getAnalyticsToggle() { return analyticsToggle; }

    // "v" and the plug-in's version, as the card shows it.
    static juce::String versionText();

    static constexpr float kCardWidth = 420.0f, kCardHeight = 300.0f;

private:
    void readFlags();

    TalwickLookAndFeel& lookAndFeel;
    juce::ToggleButton newsToggle { "Tell me about updates" };
    juce::ToggleButton analyticsToggle { "Send anonymous diagnostics" };
    juce::Rectangle<float> card;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
};
} // namespace talwick
