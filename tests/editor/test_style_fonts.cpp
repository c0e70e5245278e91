#include "plugin/style/FontCoverage.h"
#include "plugin/style/TalwickLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
using talwick::TalwickLookAndFeel;

const juce::juce_wchar kDownArrow = 0x25be; // "▾" after the HEAT machine name

// Every text the editor draws in the techno face.
juce::StringArray technoTexts()
{
    juce::StringArray texts { "TAPER", "Q", "DECAY", "DYNAMICS", "TILT", "SHIFT", "GAIN", "HEAT",
                              "INVERSE", "SOLO", "SOLO REMOVED", "MIDI FOLLOW", "HARMONICS", "LIMITER",
                              "RESET DOTS", "RESET SELECTED", "i", "?", "FULL", "NO 4TH", "TRIAD", "1+5", "ROOT",
                              "Presets", "A=432", "A=440", "A=442", "A=444", "MAX", "0.25 s", "-12.00 st",
                              "+6.0 dB", "35.0 %", "-100.0", "0123456789" };
    // juce::String only takes ASCII from a plain char pointer: the cent sign
    // goes in as UTF-8.
    texts.add (juce::String (juce::CharPointer_UTF8 ("\xc2\xa2")));
    texts.addArray ({ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" });
    texts.addArray ({ "Major", "Natural Minor", "Harmonic Minor", "Melodic Minor", "Dorian", "Phrygian",
                      "Lydian", "Mixolydian", "Locrian", "Chromatic", "Custom" });
    texts.addArray ({ "OFF", "AMP", "TAPE", "TUBE", "CASSETTE", "VINYL", "Off", "Amp", "Tape", "Tube",
                      "Cassette", "Vinyl", "SEND MIDI TO TALWICK", "ABLETON LIVE", "LOGIC PRO", "FL STUDIO",
                      "CUBASE", "REAPER", "click anywhere to close" });
    // Everything else typed text can hold: all of printable ASCII.
    juce::String ascii;
    for (juce::juce_wchar c = 0x20; c < 0x7f; ++c)
        ascii += juce::String::charToString (c);
    texts.add (ascii);
    return texts;
}

juce::Path outlineOf (juce::Typeface& face, juce::juce_wchar c)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
    juce::Path p;
    if (! glyphs.isEmpty())
        face.getOutlineForGlyph (glyphs[0], p);
    return p;
}
} // namespace

TEST (FontCoverage, TechnoFaceHasEveryCharacterTheEditorDrawsBesidesTheArrow)
{
    for (const auto& text : technoTexts())
        for (auto c : text)
            EXPECT_TRUE (TalwickLookAndFeel::technoFaceMaps (c)) << "U+" << juce::String::toHexString ((int) c);

    for (auto c : juce::String ("TALWICK ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        EXPECT_TRUE (TalwickLookAndFeel::wordmarkFaceMaps (c)) << juce::String::charToString (c);

    // Neither face has the arrow: it comes from the fallback below.
    EXPECT_FALSE (TalwickLookAndFeel::technoFaceMaps (kDownArrow));
    EXPECT_FALSE (TalwickLookAndFeel::wordmarkFaceMaps (kDownArrow));
}

TEST (FontCoverage, MissingCharactersGetAFallbackGlyphWithInk)
{
    TalwickLookAndFeel lnf;
    auto* face = lnf.techno (12.0f).getTypefacePtr().get();
    ASSERT_NE (face, nullptr);

    const auto arrow = outlineOf (*face, kDownArrow);
    ASSERT_FALSE (arrow.isEmpty());
    // A downward triangle about the lowercase height: its bottom is above the
    // baseline (y 0) and its top below the cap line.
    const auto x = outlineOf (*face, 'x').getBounds(), b = arrow.getBounds();
    EXPECT_LT (b.getBottom(), 0.0f);
    EXPECT_GT (b.getY(), x.getY() - 0.01f);
    EXPECT_TRUE (arrow.contains (b.getCentreX(), b.getY() + 0.1f * b.getHeight()));
    EXPECT_FALSE (arrow.contains (b.getX() + 0.05f * b.getWidth(), b.getBottom() - 0.1f * b.getHeight()));

    EXPECT_FALSE (outlineOf (*face, 'A').isEmpty());
    EXPECT_FALSE (outlineOf (*TalwickLookAndFeel::wordmarkTypeface(), kDownArrow).isEmpty());
}

TEST (FontCoverage, DamagedFontDataMapsNothing)
{
    const char junk[] = "not a font at all, just some bytes that are long enough";
    const juce::uint8 header[] = { 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 'c', 'm', 'a', 'p', 0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff };
    EXPECT_FALSE (talwick::fontFileMapsCharacter (nullptr, 100, 'A'));
    EXPECT_FALSE (talwick::fontFileMapsCharacter (junk, sizeof (junk), 'A'));
    EXPECT_FALSE (talwick::fontFileMapsCharacter (header, sizeof (header), 'A')); // table far past the end
}

TEST (FontCoverage, FallbackWrapperKeepsTheFaceMetrics)
{
    // Layout (the HEAT button's width, fitted texts) must not change because
    // glyphs pass through the fallback wrapper.
    juce::MemoryBlock ttf;
    ASSERT_TRUE (juce::File (TALWICK_SOURCE_DIR).getChildFile ("resources/Michroma-Regular.ttf").loadFileAsData (ttf));
    const juce::Font raw = juce::Font (juce::Typeface::createSystemTypefaceFor (ttf.getData(), ttf.getSize())).withHeight (10.5f);
    TalwickLookAndFeel lnf;
    const auto wrapped = lnf.techno (10.5f);

    EXPECT_NEAR (wrapped.getAscent(), raw.getAscent(), 1e-3f);
    EXPECT_NEAR (wrapped.getDescent(), raw.getDescent(), 1e-3f);
    for (auto text : { "SOLO REMOVED", "A=440", "Natural Minor", "-12.00 st" })
        EXPECT_NEAR (wrapped.getStringWidthFloat (text), raw.getStringWidthFloat (text), 1e-3f) << text;
}
