// The MIDI routing card: its texts, a card that fits any editor height, and
// closing it with any click.
#include "tests/editor/GuiFixture.h"

#include "plugin/editor/RoutingOverlay.h"

namespace
{
using talwick::RoutingOverlay;
using talwick::test::centreOf;
using talwick::test::openEditor;

// The overlay is painted over white so that its translucent dimming layer shows up as a measurable
// grey.
juce::Image paintOverWhite (RoutingOverlay& overlay)
{
    juce::Image img (juce::Image::ARGB, overlay.getWidth(), overlay.getHeight(), true);
    juce::Graphics g (img);
    g.fillAll (juce::Colours::white);
    overlay.paintEntireComponent (g, true);
    return img;
}
} // namespace

TEST (RoutingOverlay, TextsNameTheProductAndTheMaker)
{
    const auto& e = RoutingOverlay::entries();
    const char* labels[] = { "ABLETON LIVE", "LOGIC PRO", "FL STUDIO", "CUBASE", "REAPER" };
    // The five host entries must carry these labels in this order.
    for (int i = 0; i < RoutingOverlay::kNumHosts; ++i)
        EXPECT_EQ (e[(size_t) i].label, labels[i]);
    EXPECT_EQ (e[0].instruction, "Create a MIDI track. Set its MIDI To dropdown to the audio track holding TALWICK, then pick TALWICK in the "
                                 "second dropdown that appears. Arm the MIDI track and hold chords.");
    EXPECT_TRUE (e[1].instruction.contains ("choose AU MIDI-controlled Effects > Orvastel > TALWICK. Pick your audio track"));
    EXPECT_TRUE (e[2].instruction.startsWith ("Load TALWICK on the mixer insert."));
    EXPECT_TRUE (e[3].instruction.contains ("set its Output Routing to TALWICK (plugins that accept MIDI"));
    EXPECT_TRUE (e[4].instruction.endsWith ("its audio to None. Arm the MIDI track and play."));
    EXPECT_EQ (RoutingOverlay::title(), "SEND MIDI TO TALWICK");
    EXPECT_EQ (RoutingOverlay::footer(), "click anywhere to close");
}

TEST (RoutingOverlay, CardFitsTheTextOrIsClippedToTheEditor)
{
    talwick::TalwickLookAndFeel lnf;
    RoutingOverlay overlay (lnf);
    overlay.setSize (1240, 1200);
    const auto tall = overlay.layout();
    // The card's height is 84 px plus each wrapped text's height plus 27 px per entry. At 1240 px
    // wide, the 660 px card sits at x = (1240 - 660) / 2 = 290 and is centred vertically.
    float wanted = 84.0f;
    for (const auto& t : tall.texts)
        wanted += t.getHeight() + 27.0f;
    EXPECT_EQ (tall.card, juce::Rectangle<float> (290.0f, (1200.0f - wanted) / 2.0f, 660.0f, wanted));
    for (size_t i = 0; i < RoutingOverlay::kNumHosts; ++i)
    {
        EXPECT_FLOAT_EQ (tall.labels[i].getHeight(), 17.0f);
        EXPECT_FLOAT_EQ (tall.instructions[i].getHeight(), tall.texts[i].getHeight() + 2.0f);
        // Instructions wrap at 616 px, which is the card's 660 px less 22 px on each side.
        EXPECT_FLOAT_EQ (tall.instructions[i].getWidth(), 616.0f);
        EXPECT_GT (tall.texts[i].getNumLines(), 1) << i; // wrapped at 616 px
    }
    // After the last entry's 8 px gap, 38 px stay free for the footer.
    EXPECT_NEAR (tall.card.getBottom() - tall.instructions[4].getBottom(), 8.0f + 38.0f, 1e-3f);

    struct Case
    {
        int w, h;
    };
    for (const auto c : { Case { 940, 300 }, Case { 940, 200 }, Case { 1240, 120 }, Case { 1240, 41 } })
    {
        overlay.setSize (c.w, c.h);
        const auto l = overlay.layout();
        // Once the text no longer fits, the card fills the height minus 20 px above and below. At
        // h = 41 that leaves 1 px. Its width is min(w - 60, 660), which is 660 for both widths
        // used here.
        EXPECT_FLOAT_EQ (l.card.getHeight(), (float) c.h - 40.0f) << c.h;
        EXPECT_FLOAT_EQ (l.card.getY(), 20.0f) << c.h;
        EXPECT_FLOAT_EQ (l.card.getWidth(), std::min ((float) c.w - 60.0f, 660.0f));
        for (size_t i = 0; i < RoutingOverlay::kNumHosts; ++i)
        {
            EXPECT_TRUE (l.card.contains (l.labels[i])) << c.h << " " << i;
            EXPECT_TRUE (l.card.contains (l.instructions[i])) << c.h << " " << i;
        }
        EXPECT_TRUE (l.card.contains (l.title));
        // The last entry absorbs the missing height, so its box ends up shorter than its text.
        EXPECT_LT (l.instructions[4].getHeight(), l.texts[4].getHeight()) << c.h; // the last entry lost height
    }
}

TEST (RoutingOverlay, AShortCardNeverDrawsOutsideItself)
{
    talwick::TalwickLookAndFeel lnf;
    RoutingOverlay overlay (lnf);
    for (const int h : { 260, 160 })
    {
        overlay.setSize (940, h);
        const auto card = overlay.layout().card;
        const auto img = paintOverWhite (overlay);
        // Black at alpha 0x9e over white, about 97 grey.
        const auto dimmed = img.getPixelAt (0, 0);
        // Black at alpha 0x9e over white leaves 255 × (1 - 158/255) = 97.
        EXPECT_NEAR (dimmed.getRed(), 97, 2);
        // Above the card, and below it and its 3 px shadow.
        const int topEnd = (int) std::floor (card.getY()) - 1;
        const int bottomStart = (int) std::ceil (card.getBottom() + 3.0f) + 1;
        int checked = 0;
        for (int y = 0; y < h; ++y)
        {
            if (y < topEnd || y >= bottomStart)
            {
                for (int x = 0; x < 940; ++x)
                    ASSERT_EQ (img.getPixelAt (x, y), dimmed) << x << "," << y << " h " << h;
                ++checked;
            }
            // Left and right of the card.
            for (int x : { 0, (int) card.getX() - 2, (int) card.getRight() + 2, 939 })
                ASSERT_EQ (img.getPixelAt (x, y), dimmed) << x << "," << y << " h " << h;
        }
        // At h = 260 the card spans 20 to 240, so rows 0 to 18 (19 rows) and rows 244 to 259 (16
        // rows) are checked, 35 in all. h = 160 also gives 19 + 16.
        EXPECT_GE (checked, 35);
        // The card itself holds text (light pixels) in its lower half too.
        int light = 0;
        // Sampling starts at the card's vertical centre, 22 px in from each side. Light pixels
        // there show that the text is still drawn in the shrunk card.
        for (int y = (int) card.getCentreY(); y < (int) card.getBottom() - 2; ++y)
            for (int x = (int) card.getX() + 22; x < (int) card.getRight() - 22; ++x)
                light += img.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
        EXPECT_GT (light, 50) << h;
    }
}

TEST (RoutingOverlay, HelpButtonShowsItAndAnyClickClosesIt)
{
    auto s = openEditor();
    auto& routing = s->getEditor().getRouting();
    ASSERT_FALSE (routing.isVisible());
    const auto card = routing.layout().card;
    const juce::Point<float> points[] = {
        card.getCentre(),                           // on the card
        card.getTopLeft() + juce::Point<float> (30.0f, 30.0f), // on the title
        { 5.0f, 5.0f },                             // beside the card, over the logo
        { 1200.0f, 400.0f },                        // over the gain fader
    };
    for (const auto p : points)
    {
        s->click (centreOf (*s, "helpButton"));
        ASSERT_TRUE (routing.isVisible());
        // While shown, the overlay is the topmost component at each point, whether that point is
        // on the card or beside it.
        EXPECT_EQ (s->getEditor().getComponentAt (p.toInt()), &routing) << p.toString();
        s->click (p);
        EXPECT_FALSE (routing.isVisible()) << p.toString();
    }
    // Shown, it takes the clicks meant for the controls under it.
    s->click (centreOf (*s, "helpButton"));
    const float inverseBefore = talwick::test::plain (*s, "inverse");
    // This click lands on the overlay, not the button beneath it. The parameter stays the same and
    // the card closes.
    s->click (centreOf (*s, "inverseButton"));
    EXPECT_FLOAT_EQ (talwick::test::plain (*s, "inverse"), inverseBefore);
    EXPECT_FALSE (routing.isVisible());
}
