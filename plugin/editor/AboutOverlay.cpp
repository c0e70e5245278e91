/*
 * A hidden overlay that dims the editor and draws a centred card with the wordmark, the version,
 * the diagnostics text, and toggles for the news check and analytics. The toggles take their state
 * from news::settingFlag when built and each time the overlay becomes visible. Every click writes
 * straight back through news::setSettingFlag. A click outside the card hides it again. resized
 * places the card rectangle that paint and mouseDown both rely on.
 */
#include "plugin/editor/AboutOverlay.h"

#include "plugin/news/Endpoints.h"
#include "plugin/news/Report.h"
#include "plugin/news/StateFiles.h"
#include "plugin/style/Colours.h"
#include "plugin/style/Ornaments.h"

namespace talwick
{
namespace
{
const char* const kExplanation =
    "Diagnostics send: the TALWICK version, the plugin format (AU or VST3), your operating system and its version, "
    "the DAW's name, the sample rate, the audio block size and how many filters were placed. "
    "Never sent: your name, your file names, or anything that could link two sessions together.";
} // namespace

AboutOverlay::AboutOverlay (TalwickLookAndFeel& lf) : lookAndFeel (lf)
{
    // Read before the handlers are attached; with dontSendNotification, loading the state also
    // triggers no onClick.
    readFlags();

    newsToggle.setTooltip ("TALWICK checks one small file on " + juce::String (news::kMakerDomain)
                           + " once a day for news and updates. Nothing about you is sent.");
    analyticsToggle.setTooltip ("Off unless you switch it on. No name, no file names and nothing that could tell two sessions apart is sent.");

    // Each click stores the new state at once, so no separate save step exists.
    newsToggle.onClick = [this] { news::setSettingFlag ("news", newsToggle.getToggleState()); };
    analyticsToggle.onClick = [this] { news::setSettingFlag ("analytics", analyticsToggle.getToggleState()); };

    addAndMakeVisible (newsToggle);
    addAndMakeVisible (analyticsToggle);
    setVisible (false);
}

juce::String AboutOverlay::versionText()
{
    return "v" + news::pluginVersion();
}

void AboutOverlay::readFlags()
{
    // Passes true for news and false for analytics, matching the analytics tooltip's "off unless
    // you switch it on".
    newsToggle.setToggleState (news::settingFlag ("news", true), juce::dontSendNotification);
    analyticsToggle.setToggleState (news::settingFlag ("analytics", false), juce::dontSendNotification);
}

void AboutOverlay::visibilityChanged()
{
    // Another instance may have changed the file: show what it holds now.
    if (isVisible())
        readFlags();
}

void AboutOverlay::mouseDown (const juce::MouseEvent& e)
{
    // Rectangle::contains keeps the left and top edges in, right and bottom out.
    if (! card.contains (e.position))
        setVisible (false);
}

void AboutOverlay::resized()
{
    const float W = (float) getWidth(), H = (float) getHeight();
    // The card is centred; in a component smaller than the card its origin goes negative.
    card = { (W - kCardWidth) / 2.0f, (H - kCardHeight) / 2.0f, kCardWidth, kCardHeight };
    // Child bounds are integers, so the card origin is rounded. The toggles sit at +150 and +176,
    // between the divider at +134 and the explanation at +198.
    const int cx = juce::roundToInt (card.getX()), cy = juce::roundToInt (card.getY());
    newsToggle.setBounds (cx + 30, cy + 150, 360, 22);
    analyticsToggle.setBounds (cx + 30, cy + 176, 360, 22);
}

void AboutOverlay::paint (juce::Graphics& g)
{
    const float x = card.getX(), y = card.getY(), w = card.getWidth(), h = card.getHeight();

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x99));

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    // A shadow 3 px below the card, drawn before the card so the card covers all but its bottom
    // edge.
    g.fillRoundedRectangle ({ x, y + 3.0f, w, h }, 14.0f);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff1b2532), y, juce::Colour (0xff0d131c), y + h));
    g.fillRoundedRectangle (card, 14.0f);

    // The gloss covers the top 42% of the card minus 4 px, never negative on a tiny card.
    const float gh = juce::jmax (juce::jmax (h * 0.42f, 0.0f) - 4.0f, 0.0f);
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha ((juce::uint8) 0x1f), y + 2.0f,
                                                       juce::Colours::white.withAlpha ((juce::uint8) 0), y + 2.0f + gh));
    g.fillRoundedRectangle ({ x + 2.0f, y + 2.0f, juce::jmax (w - 4.0f, 0.0f), gh }, 12.0f);

    g.setColour (colours::chromeMid.withAlpha ((juce::uint8) 0x99));
    g.drawRoundedRectangle (card, 14.0f, 1.2f);

    drawChromeWordmark (g, lookAndFeel.techno (24.0f), "TALWICK", { x, y + 22.0f, w, 30.0f }, juce::Justification::centred, false);

    g.setColour (colours::dim);
    g.setFont (juce::Font (10.5f));
    g.drawText (versionText(), juce::Rectangle<float> (x, y + 106.0f, w, 14.0f), juce::Justification::centred, true);

    g.setColour (colours::chromeMid.withAlpha ((juce::uint8) 0x59));
    g.drawLine (x + 26.0f, y + 134.0f, x + w - 26.0f, y + 134.0f, 1.0f);

    g.setColour (colours::dim);
    g.setFont (juce::Font (10.0f));
    // Wrapped into a box 58 px high of at most 5 lines, which ends above the close hint at +262.
    g.drawFittedText (kExplanation,
                      { juce::roundToInt (x + 26.0f), juce::roundToInt (y + 198.0f), juce::roundToInt (juce::jmax (w - 52.0f, 0.0f)), 58 },
                      juce::Justification::centredTop, 5);

    g.setColour (colours::dim.withAlpha ((juce::uint8) 0xb2));
    g.setFont (juce::Font (10.0f));
    g.drawText ("click anywhere outside to close", juce::Rectangle<float> (x, y + 262.0f, w, 14.0f), juce::Justification::centred, true);
}
} // namespace talwick
