#include "plugin/style/Ornaments.h"

namespace talwick
{
juce::Path wordmarkPath (const juce::Font& font, const juce::String& text,
                         juce::Rectangle<float> area, juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    // One line, and 0 lets the framework squeeze a long word by its default.
    glyphs.addFittedText (font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          justification, 1, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    return path;
}

void drawChromeWordmark (juce::Graphics& g, const juce::Font& font, const juce::String& text,
                         juce::Rectangle<float> area, juce::Justification justification,
                         bool centreInkVertically)
{
    auto path = wordmarkPath (font, text, area, justification);

    if (path.isEmpty())
        return;

    auto ink = path.getBounds();

    if (centreInkVertically && ink.getWidth() > 0.0f && ink.getHeight() > 0.0f)
    {
        // Centre what is visible: capitals have no descenders, so the font's
        // line box would leave them sitting high.
        path.applyTransform (juce::AffineTransform::translation (0.0f, area.getCentreY() - ink.getCentreY()));
        ink = path.getBounds();
    }

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x99));
    g.fillPath (path, juce::AffineTransform::translation (0.0f, 1.2f));

    g.setColour (juce::Colour (0x2978b4ff));
    g.strokePath (path, juce::PathStrokeType (3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The dark band at 0.49 right under the bright one at 0.54 is the
    // horizon line of polished chrome.
    juce::ColourGradient chrome (juce::Colour (0xfff4f9ff), 0.0f, ink.getY(),
                                 juce::Colour (0xffcfe0f8), 0.0f, ink.getBottom(), false);
    chrome.addColour (0.34, juce::Colour (0xffb9cbe8));
    chrome.addColour (0.49, juce::Colour (0xff5a7396));
    chrome.addColour (0.54, juce::Colour (0xffe8f2ff));
    chrome.addColour (0.78, juce::Colour (0xff7e96b8));
    g.setGradientFill (chrome);
    g.fillPath (path);
}

juce::Image makeHaloImage (juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, 64, 64, true);
    juce::Graphics g (image);
    juce::ColourGradient fade (colour, 32.0f, 32.0f, colour.withAlpha ((juce::uint8) 0), 64.0f, 32.0f, true);
    fade.addColour (0.55, colour.withAlpha ((juce::uint8) 0x52));
    g.setGradientFill (fade);
    g.fillEllipse (0.0f, 0.0f, 64.0f, 64.0f);
    return image;
}
} // namespace talwick
