#pragma once

#include <juce_graphics/juce_graphics.h>

namespace talwick
{
// Whether a TrueType/OpenType font file maps character c to a real glyph
// (reads its Unicode 'cmap', formats 4 and 12). False for damaged data.
bool fontFileMapsCharacter (const void* fontData, size_t numBytes, juce::juce_wchar c);

// A typeface that draws every character its font file maps from that font
// and everything else from a fallback: a drawn triangle for the menu arrows
// (U+25BE, U+25B4) and the system's default sans-serif face for the rest.
// Glyphs are copied lazily, on first use, so the cost is per character.
class FallbackTypeface : public juce::CustomTypeface
{
public:
    // fontData must outlive the typeface (it is the compiled-in resource).
    FallbackTypeface (const void* fontData, size_t numBytes);

    bool mapsCharacter (juce::juce_wchar c) const;
    bool isValid() const { return primary != nullptr; }

protected:
    bool loadGlyphIfPossible (juce::juce_wchar c) override;

private:
    bool addFromTypeface (juce::Typeface&, juce::juce_wchar c);
    void addArrowGlyph (juce::juce_wchar c);

    const void* data;
    size_t size;
    juce::Typeface::Ptr primary;
    juce::Typeface::Ptr system;
    float xHeight = 0.5f;
};
} // namespace talwick
