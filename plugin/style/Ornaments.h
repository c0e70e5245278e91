#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talwick
{
// Draws text as polished chrome: a drop shadow, a thin blue outline and a
// vertical gradient with a dark/bright "horizon" band across the middle.
// With centreInkVertically the visible ink (not the font's line box) is
// centred in the area, so capitals sit optically centred.
// Builds glyph paths on every call: callers that paint every frame cache it.
void drawChromeWordmark (juce::Graphics&, const juce::Font&, const juce::String& text,
                         juce::Rectangle<float> area, juce::Justification, bool centreInkVertically);

// A 64 x 64 radial glow sprite of one colour: full colour (with its own
// alpha) in the centre, alpha 0x52 at 55 % of the radius, clear at the rim.
// Users draw it scaled to the glow's size at the opacity they want.
juce::Image makeHaloImage (juce::Colour);

// Lays out the text as the wordmark does and returns the glyph outlines
// (before any vertical ink centring). Empty for an empty text.
juce::Path wordmarkPath (const juce::Font&, const juce::String& text,
                         juce::Rectangle<float> area, juce::Justification);
} // namespace talwick
