// The keyboard strip: which keys light, what a click does to the note set,
// and where the keys are, all through real mouse events on the editor.
#include "tests/editor/GuiFixture.h"

#include "plugin/Parameters.h"
#include "plugin/editor/KeyboardStrip.h"
#include "plugin/style/Colours.h"

namespace
{
using talwick::test::boundsOf;
using talwick::test::openEditor;
using talwick::test::plain;

using Sets = std::vector<std::pair<std::string, std::string>>;

// Key, scale and the twelve degree switches from a mask (bit i = deg(i+1)).
Sets noteSet (int key, int scale, unsigned mask)
{
    Sets sets { { "key", std::to_string (key) }, { "scale", std::to_string (scale) } };
    for (int d = 1; d <= 12; ++d)
        sets.emplace_back ("deg" + std::to_string (d), (mask >> (d - 1)) & 1u ? "1" : "0");
    return sets;
}

unsigned degreeMask (talwick::cli::GuiSession& s)
{
    unsigned mask = 0;
    for (int d = 1; d <= 12; ++d)
        if (plain (s, talwick::params::degreeId (d).toRawUTF8()) > 0.5f)
            mask |= 1u << (d - 1);
    return mask;
}

talwick::KeyboardStrip& keyboardOf (talwick::cli::GuiSession& s)
{
    return *dynamic_cast<talwick::KeyboardStrip*> (s.find ("keyboard"));
}

// A point on the keyboard in editor coordinates, given in white-key widths
// from its left edge and fractions of its height.
juce::Point<float> onKeyboard (talwick::cli::GuiSession& s, float whiteKeys, float heightFraction)
{
    const auto r = boundsOf (s, "keyboard").toFloat();
    return { r.getX() + whiteKeys * r.getWidth() / 7.0f, r.getY() + heightFraction * r.getHeight() };
}

constexpr int kMajor = 0, kChromatic = 9, kCustom = 10;

TEST (KeyboardStrip, ClickingAScaleNoteTogglesItsDegree)
{
    auto s = openEditor (juce::Point<int> (1240, 660), noteSet (0, kMajor, 127));
    auto& keys = keyboardOf (*s);
    const auto e = onKeyboard (*s, 2.5f, 0.8f); // E, below the black keys

    const auto bottomOfE = [&] {
        s->ticks (1);
        const auto local = (e - boundsOf (*s, "keyboard").getPosition().toFloat()).toInt();
        const auto at = boundsOf (*s, "keyboard").getPosition() + juce::Point<int> (local.x, keys.getHeight() - 4);
        return s->snapshot (1.0f).getPixelAt (at.x, at.y);
    };
    const auto litColour = bottomOfE();

    s->click (e);
    EXPECT_FLOAT_EQ (plain (*s, "deg3"), 0.0f);
    EXPECT_EQ (degreeMask (*s), 127u - 4u);
    EXPECT_FALSE (keys.isLit (4));
    EXPECT_FLOAT_EQ (plain (*s, "scale"), (float) kMajor);
    const auto darkColour = bottomOfE();
    // The lit key's bottom carries the accent (cyan) glow; dark, it fades.
    EXPECT_GT ((int) litColour.getGreen() - (int) darkColour.getGreen(), 25) << litColour.toString() << " " << darkColour.toString();
    EXPECT_GT ((int) litColour.getBlue() - (int) darkColour.getBlue(), 25);

    s->click (e);
    EXPECT_EQ (degreeMask (*s), 127u);
    EXPECT_TRUE (keys.isLit (4));
}

TEST (KeyboardStrip, ANoteOutsideTheScaleTurnsItCustomAndKeepsWhatWasLit)
{
    auto s = openEditor (juce::Point<int> (1240, 660), noteSet (0, kMajor, 0b10101)); // C, E, G
    s->click (onKeyboard (*s, 1.0f, 0.3f)); // C sharp
    EXPECT_FLOAT_EQ (plain (*s, "scale"), (float) kCustom);
    EXPECT_FLOAT_EQ (plain (*s, "key"), 0.0f);
    // Semitones 0, 1, 4 and 7: deg1, deg2, deg5 and deg8.
    EXPECT_EQ (degreeMask (*s), (1u << 0) | (1u << 1) | (1u << 4) | (1u << 7));
    for (int pc : { 0, 1, 4, 7 })
        EXPECT_TRUE (keyboardOf (*s).isLit (pc)) << pc;

    // Relative to the root: in D major with 1-3-5 (D, F#, A), F is three
    // semitones up, so the new set is 0, 3, 4, 7.
    auto d = openEditor (juce::Point<int> (1240, 660), noteSet (2, kMajor, 0b10101));
    d->click (onKeyboard (*d, 3.5f, 0.8f)); // F
    EXPECT_FLOAT_EQ (plain (*d, "scale"), (float) kCustom);
    EXPECT_EQ (degreeMask (*d), (1u << 0) | (1u << 3) | (1u << 4) | (1u << 7));
}

TEST (KeyboardStrip, ChromaticAndCustomToggleTheKeysOwnSemitone)
{
    // Key D: the key E is two semitones up, so it owns deg3; C owns deg11.
    const std::pair<float, int> clicks[] = { { 2.5f, 3 }, { 0.5f, 11 }, { 1.5f, 1 } };
    for (int scale : { kChromatic, kCustom })
        for (const auto& [whiteKeys, degree] : clicks)
        {
            auto s = openEditor (juce::Point<int> (1240, 660), noteSet (2, scale, 4095));
            s->click (onKeyboard (*s, whiteKeys, 0.8f));
            EXPECT_EQ (degreeMask (*s), 4095u & ~(1u << (degree - 1))) << scale << " " << degree;
            EXPECT_FLOAT_EQ (plain (*s, "scale"), (float) scale);
        }
}

TEST (KeyboardStrip, ClicksHitBlackKeysFirstThenWhiteKeys)
{
    struct Case
    {
        float whiteKeys, height; // where, in white-key widths and fractions of the height
        int pitchClass;
    };
    const Case cases[] = {
        { 0.5f, 0.9f, 0 },   // C
        { 1.0f, 0.3f, 1 },   // C sharp, upper part
        { 1.0f, 0.8f, 2 },   // below C sharp: D, whose key starts there
        { 1.5f, 0.3f, 2 },   // D between the two black keys, upper part
        { 1.5f, 0.8f, 2 },   // D, lower part
        { 1.75f, 0.55f, 3 }, // D sharp, just above its lower edge
        { 1.75f, 0.65f, 2 }, // just below it: D
        { 3.05f, 0.2f, 5 },  // F: no black key between E and F
        { 3.75f, 0.2f, 6 },  // F sharp
        { 4.95f, 0.1f, 8 },  // G sharp
        { 5.5f, 0.9f, 9 },   // A
        { 6.2f, 0.5f, 10 },  // A sharp
        { 6.9f, 0.5f, 11 },  // B
    };
    auto s = openEditor (juce::Point<int> (1240, 660), noteSet (0, kChromatic, 4095));
    for (const auto& c : cases)
    {
        const auto local = onKeyboard (*s, c.whiteKeys, c.height) - boundsOf (*s, "keyboard").getPosition().toFloat();
        EXPECT_EQ (keyboardOf (*s).pitchClassAt (local), c.pitchClass) << c.whiteKeys << ", " << c.height;

        // With Chromatic on C, the key hit owns deg(pitch class + 1): a click
        // switches exactly that one off, a second one back on.
        s->click (onKeyboard (*s, c.whiteKeys, c.height));
        EXPECT_EQ (degreeMask (*s), 4095u & ~(1u << c.pitchClass)) << c.whiteKeys << ", " << c.height;
        s->click (onKeyboard (*s, c.whiteKeys, c.height));
        EXPECT_EQ (degreeMask (*s), 4095u);
    }
    EXPECT_EQ (keyboardOf (*s).pitchClassAt ({ 10.0f, -1.0f }), -1);
    EXPECT_EQ (keyboardOf (*s).pitchClassAt ({ 10.0f, (float) keyboardOf (*s).getHeight() }), -1);
}

TEST (KeyboardStrip, KeyAHasTheRootMarkerAndDegreeOne)
{
    auto s = openEditor (juce::Point<int> (1240, 660), noteSet (9, kMajor, 127));
    auto& keys = keyboardOf (*s);
    EXPECT_EQ (keys.degreesOfPitchClasses()[9], 1);
    EXPECT_EQ (keys.degreesOfPitchClasses()[11], 2);
    EXPECT_EQ (keys.degreesOfPitchClasses()[1], 3); // C sharp is the major third
    EXPECT_EQ (keys.degreesOfPitchClasses()[0], 0);

    // The marker is a small amber disc centred 7.1 px above the key's bottom.
    const auto image = s->snapshot (1.0f);
    const auto origin = boundsOf (*s, "keyboard").getPosition();
    const auto markerOn = [&] (int pc) {
        const auto r = keys.keyRect (pc);
        const auto c = image.getPixelAt (origin.x + juce::roundToInt (r.getCentreX()), origin.y + juce::roundToInt (r.getHeight() - 7.1f));
        return c.getRed() > 220 && c.getGreen() > 150 && c.getGreen() < 210 && c.getBlue() < 90;
    };
    EXPECT_TRUE (markerOn (9));
    for (int pc : { 0, 2, 4, 5, 7, 11 })
        EXPECT_FALSE (markerOn (pc)) << pc;
}

TEST (KeyboardStrip, TheEditorTickRepaintsIt)
{
    // The strip shows the parameters as they are at paint time, so a preset,
    // automation or a mask button shows up once the tick has repainted it.
    auto s = openEditor (juce::Point<int> (1240, 660), noteSet (0, kMajor, 127));
    s->getWindow().takeDirtyRegion();
    s->getProcessor().parameters.getParameter ("deg5")->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (keyboardOf (*s).isLit (7));
    s->ticks (1);
    EXPECT_TRUE (s->getWindow().takeDirtyRegion().containsRectangle (boundsOf (*s, "keyboard")));
}
} // namespace
