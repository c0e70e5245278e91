/*
 * Renders the halo sprite and the chrome wordmark into images and checks sampled pixels. Halo
 * pixels are compared with a piecewise-linear alpha model taken along the row through the sprite's
 * centre, and the cached accessors are checked to return one shared image each. Wordmark tests
 * draw text into a cleared image, then measure which rows hold opaque ink or how bright the fill
 * is down a letter's stem.
 */
#include "plugin/style/Colours.h"
#include "plugin/style/Ornaments.h"
#include "plugin/style/TalwickLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Pixel whose centre lies `radius` to the right of the sprite's centre.
juce::Colour atRadius (const juce::Image& image, float radius)
{
    // The sprite is 64 px wide with its centre at 32, and pixel x covers x to x+1. For r = 8.5,
    // floor(32 + 8.5 - 0.5) = 40, whose centre 40.5 lies exactly 8.5 right of 32.
    return image.getPixelAt ((int) std::floor (32.0f + radius - 0.5f), 32);
}

// Alpha of the radial fade at distance r: 1 -> 0x52/255 at 0.55, -> 0 at 1.
float expectedAlpha (float centreAlpha, float r)
{
    // t normalises by the 32 px radius, and mid (82/255 ≈ 0.322) is the alpha at t = 0.55. For
    // centre alpha 1 and r = 8.5: t ≈ 0.266, giving 1 - 0.678 × 0.266 / 0.55 ≈ 0.672. For r =
    // 24.5: t ≈ 0.766, giving 0.322 × (1 - 0.479) ≈ 0.168.
    const float t = r / 32.0f, mid = 0x52 / 255.0f;
    if (t >= 1.0f)
        return 0.0f;
    return t < 0.55f ? centreAlpha + (mid - centreAlpha) * t / 0.55f
                     : mid * (1.0f - (t - 0.55f) / 0.45f);
}
} // namespace

TEST (HaloSprite, RadialStopsAtNamedRadii)
{
    // The translucent case starts its fade at alpha 0x80 instead of 1. It still meets the same mid
    // value at t = 0.55.
    struct Case { const char* name; juce::Colour colour; };
    const Case cases[] = {
        { "accent", talwick::colours::accent },
        { "warm", juce::Colour (0xffff9632) },
        { "translucent keeps its alpha in the centre", juce::Colour (0x80ff9632) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto sprite = talwick::makeHaloImage (c.colour);
        // atRadius assumes a 64 × 64 sprite centred at 32, so the size is asserted before any
        // sampling.
        ASSERT_EQ (sprite.getWidth(), 64);
        ASSERT_EQ (sprite.getHeight(), 64);
        ASSERT_EQ (sprite.getFormat(), juce::Image::ARGB);

        for (float r : { 0.5f, 8.5f, 17.5f, 24.5f, 30.5f, 31.5f })
        {
            SCOPED_TRACE (r);
            const auto p = atRadius (sprite, r);
            EXPECT_NEAR (p.getFloatAlpha(), expectedAlpha (c.colour.getFloatAlpha(), r), 0.03f);
            // Only pixels above alpha 0x20 get a hue check, because faint edge pixels carry coarse
            // colour channels.
            if (p.getAlpha() > 0x20) // the hue is the colour's own all the way out
            {
                EXPECT_NEAR (p.getRed(), c.colour.getRed(), 6);
                EXPECT_NEAR (p.getGreen(), c.colour.getGreen(), 6);
                EXPECT_NEAR (p.getBlue(), c.colour.getBlue(), 6);
            }
        }
        // The corner lies about 45 px from the centre, past the 32 px radius, so it must be fully
        // clear.
        EXPECT_EQ (sprite.getPixelAt (0, 0).getAlpha(), 0);
    }
}

TEST (HaloSprite, CachedAccessorsAreTheAccentAndWarmSprites)
{
    const auto& halo = talwick::TalwickLookAndFeel::halo();
    // Comparing addresses shows that each call returns the same object, not a fresh copy.
    EXPECT_EQ (&halo, &talwick::TalwickLookAndFeel::halo()); // built once
    // The centre pixel with its alpha forced to 1 must equal the accent exactly.
    EXPECT_EQ (halo.getPixelAt (32, 32).withAlpha (1.0f).getARGB(), talwick::colours::accent.getARGB());
    const auto warm = talwick::TalwickLookAndFeel::warmHalo().getPixelAt (32, 32);
    EXPECT_NEAR (warm.getGreen(), 0x96, 4);
    EXPECT_NEAR (warm.getBlue(), 0x32, 4);
}

namespace
{
juce::Font wordmarkFont (float height)
{
    return juce::Font (talwick::TalwickLookAndFeel::wordmarkTypeface()).withHeight (height);
}

// The image is cleared to transparent, so every pixel with alpha comes from the wordmark. The
// default area leaves a 10 px margin.
juce::Image drawWordmark (const juce::String& text, bool centreInk, juce::Font font = wordmarkFont (19.0f),
                          juce::Rectangle<float> area = { 10.0f, 10.0f, 220.0f, 40.0f })
{
    juce::Image image (juce::Image::ARGB, 240, 60, true);
    juce::Graphics g (image);
    talwick::drawChromeWordmark (g, font, text, area, juce::Justification::centredLeft, centreInk);
    return image;
}

// First and last rows holding opaque ink.
juce::Range<int> inkRows (const juce::Image& image)
{
    // Returns the half-open range from the first inked row to one past the last. The 0x80 alpha
    // threshold ignores antialiased fringes. With no ink the result is {-1, 0}.
    int first = -1, last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0x80)
            {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
    return { first, last + 1 };
}
} // namespace

TEST (ChromeWordmark, EmptyTextDrawsNothing)
{
    const auto image = drawWordmark ({}, true);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}

TEST (ChromeWordmark, InkCentringPutsTheVisibleLettersInTheAreaMiddle)
{
    // Whatever the face's line box, the drawn capitals are centred on the
    // area (the drop shadow adds 1.2 px below, so the ink reaches lower).
    talwick::TalwickLookAndFeel lnf;
    struct Case { const char* name; juce::Font font; juce::Rectangle<float> area; };
    const Case cases[] = {
        { "wordmark face in the header", wordmarkFont (19.0f), { 10.0f, 5.0f, 220.0f, 32.0f } },
        { "techno face, tall area", lnf.techno (24.0f), { 10.0f, 2.0f, 220.0f, 56.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto rows = inkRows (drawWordmark ("TALWICK", true, c.font, c.area));
        ASSERT_GT (rows.getLength(), 8);
        // The ink's mid-row must sit 0.6 px below the area's centre, which is half the 1.2 px
        // shadow. For the header case the area centre is 21, so the expected value is 21.6, within
        // 1.
        EXPECT_NEAR ((float) (rows.getStart() + rows.getEnd()) * 0.5f, c.area.getCentreY() + 0.6f, 1.0f);
    }
}

TEST (ChromeWordmark, ChromeHasItsDarkHorizonBand)
{
    // A tall capital I: down its stem the fill runs bright, dark band near
    // the middle, bright again just below it.
    juce::Image image (juce::Image::ARGB, 120, 120, true);
    {
        juce::Graphics g (image);
        talwick::drawChromeWordmark (g, wordmarkFont (100.0f), "I", { 0.0f, 0.0f, 120.0f, 120.0f },
                                     juce::Justification::centred, true);
    }
    const auto path = talwick::wordmarkPath (wordmarkFont (100.0f), "I", { 0.0f, 0.0f, 120.0f, 120.0f },
                                             juce::Justification::centred);
    // The path's bounds give the ink's extent, moved to the image's vertical centre where centred
    // drawing puts it. Fractions down the stem are then measured from the ink's top.
    const auto ink = path.getBounds().withCentre ({ path.getBounds().getCentreX(), 60.0f });
    const int x = (int) ink.getCentreX();
    auto at = [&] (float position) { return image.getPixelAt (x, (int) (ink.getY() + position * ink.getHeight())); };

    EXPECT_LT (at (0.49f).getBrightness(), 0.65f);
    EXPECT_GT (at (0.56f).getBrightness(), 0.9f);
    EXPECT_GT (at (0.05f).getBrightness(), 0.9f);
}
