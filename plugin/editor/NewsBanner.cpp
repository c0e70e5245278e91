/*
 * A notice strip for a news::Message. It stays hidden until show receives a message with content.
 * The optional link button and the dismiss button are laid out from the right edge, and the dot
 * and text fill what remains. The link opens only through the openLink callback and only if
 * news::linkAllowed accepts it. Dismissing records the message ID, clears the message, hides the
 * strip and calls onDismissed.
 */
#include "plugin/editor/NewsBanner.h"

#include "plugin/style/Colours.h"

namespace talwick
{
NewsBanner::NewsBanner (TalwickLookAndFeel& lf) : lookAndFeel (lf)
{
    dismissButton.setTooltip ("Hide this notice.");
    dismissButton.onClick = [this] { dismiss(); };
    linkButton.onClick = [this] { openStoredLink(); };
    // Both buttons start hidden, and so does the banner, until show decides what to display.
    addChildComponent (linkButton);
    addChildComponent (dismissButton);
    setVisible (false);
}

bool NewsBanner::show (const news::Message& m)
{
    const bool wasVisible = isVisible();
    if (m.id == message.id)
    {
        // The same notice again (a re-published manifest): its texts are not
        // re-applied, so nothing flickers under the user's eyes.
        if (m.id.isEmpty() && ! wasVisible)
            return false;
        // With a non-empty ID, the call is skipped only if the banner's visibility already matches
        // whether the new headline is non-empty. Otherwise it falls through and applies the
        // message.
        if (m.id.isNotEmpty() && wasVisible == m.headline.isNotEmpty())
            return false;
    }

    message = m;

    const juce::String caption = m.linkText.isNotEmpty() ? m.linkText : juce::String ("Open");
    // The caption is set, and the button repainted, only when the text actually changes.
    if (linkButton.getButtonText() != caption)
    {
        linkButton.setButtonText (caption);
        linkButton.repaint();
    }
    linkButton.setVisible (m.link.isNotEmpty());

    const bool visible = hasContent();
    dismissButton.setVisible (visible);
    setVisible (visible);

    // Lays out again because the link button may have just appeared or disappeared.
    resized();
    repaint();
    // Returns true only when the banner's own visibility flipped.
    return visible != wasVisible;
}

void NewsBanner::openStoredLink()
{
    // Checked again at the click: only the maker's own https pages open.
    if (message.link.isNotEmpty() && news::linkAllowed (message.link) && openLink)
        openLink (juce::URL (message.link));
}

void NewsBanner::dismiss()
{
    // Notices with an empty ID are not recorded.
    if (message.id.isNotEmpty())
        news::addDismissedId (message.id); // a failed write is silent
    // Clearing the message means a later show with the same ID no longer matches the stored ID.
    message = {};
    setVisible (false);
    if (onDismissed)
        onDismissed();
}

void NewsBanner::resized()
{
    auto r = getLocalBounds().reduced (6, 4);
    dismissButton.setBounds (r.removeFromRight (22).reduced (1, 2));
    if (linkButton.isVisible())
    {
        r.removeFromRight (4);
        // The link gets a third of the space left after the dismiss button, capped at 140 px.
        const int linkWidth = juce::jmin (r.getWidth() / 3, 140);
        linkButton.setBounds (r.removeFromRight (linkWidth).reduced (1, 2));
    }
}

juce::Rectangle<int> NewsBanner::textArea() const
{
    const float w = (float) juce::jmax (getWidth() - 2, 0);
    const float h = (float) juce::jmax (getHeight() - 2, 0);
    // Reserves everything from the dismiss button to the right edge, plus the link and a 6 px gap.
    // At a width of 400 without a link, the dismiss button starts at x 373, so 27 px is reserved
    // and the text is 398 - 26 - 27 = 345 px wide.
    const float reserved = (float) (getWidth() - dismissButton.getX())
                           + (linkButton.isVisible() ? (float) linkButton.getWidth() + 6.0f : 0.0f);
    const float width = juce::jmax (0.0f, juce::jmax (0.0f, w - 26.0f) - reserved);
    return { 27, 1, juce::roundToInt (width), juce::roundToInt (h) };
}

void NewsBanner::paint (juce::Graphics& g)
{
    if (! hasContent())
        return;

    const float w = (float) juce::jmax (getWidth() - 2, 0);
    const float h = (float) juce::jmax (getHeight() - 2, 0);
    const juce::Rectangle<float> panel (1.0f, 1.0f, w, h);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    // A dim copy 1.5 px lower acts as a drop shadow under the panel.
    g.fillRoundedRectangle ({ 1.0f, 2.5f, w, h }, 7.0f);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff1d2a3a), 1.0f, juce::Colour (0xff121a25), 1.0f + h));
    g.fillRoundedRectangle (panel, 7.0f);

    g.setColour (colours::chromeMid.withAlpha ((juce::uint8) 0x73));
    g.drawRoundedRectangle (panel, 7.0f, 1.0f);

    const bool alert = message.kind.equalsIgnoreCase ("alert");
    g.setColour (alert ? juce::Colour (kAlertDot) : colours::accent);
    // An 8 px dot, centred vertically at x 11, just left of where the text area starts at x 27.
    g.fillEllipse (11.0f, 1.0f + (h - 8.0f) / 2.0f, 8.0f, 8.0f);

    juce::String text = message.headline;
    if (message.body.isNotEmpty())
        text << "  -  " << message.body;
    g.setColour (colours::text);
    g.setFont (lookAndFeel.techno (12.0f));
    // Text that does not fit is cut short with an ellipsis rather than running under the buttons.
    g.drawText (text, textArea(), juce::Justification::centredLeft, true);
}
} // namespace talwick
