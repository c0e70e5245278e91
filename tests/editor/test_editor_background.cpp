// The animated background: seeded motes, static layers cached per size at
// twice the density, and repaints limited to the background regions.
#include "tests/editor/GuiFixture.h"

namespace
{
using talwick::test::boundsOf;
using talwick::test::openEditor;

TEST (EditorBackground, SameMotesInEveryEditor)
{
    auto a = openEditor();
    a->ticks (30);
    a.reset();
    auto b = openEditor();
    b->ticks (30);
    auto c = openEditor();
    c->ticks (30);
    const auto& motes = b->getEditor().getBackground().getMotes();
    ASSERT_EQ (motes.size(), 34u);
    for (size_t i = 0; i < motes.size(); ++i)
    {
        const auto& m = motes[i];
        const auto& n = c->getEditor().getBackground().getMotes()[i];
        EXPECT_EQ (m.x, n.x);
        EXPECT_EQ (m.y, n.y);
        EXPECT_EQ (m.alpha, n.alpha);
        EXPECT_GE (m.radius, 0.8f);
        EXPECT_LT (m.radius, 3.4f);
        EXPECT_LT (m.vy, -0.007f + 1.0e-6f); // every mote drifts upward
    }
    // And they look the same: the whole picture matches pixel for pixel.
    const auto ia = b->snapshot (1.0f), ic = c->snapshot (1.0f);
    const juce::Image::BitmapData da (ia, juce::Image::BitmapData::readOnly), dc (ic, juce::Image::BitmapData::readOnly);
    int differing = 0;
    for (int y = 0; y < ia.getHeight(); ++y)
        differing += std::memcmp (da.getLinePointer (y), dc.getLinePointer (y), (size_t) da.lineStride) != 0;
    EXPECT_EQ (differing, 0);
}

TEST (EditorBackground, ClockAdvancesOneTwentyFourthPerTick)
{
    auto s = openEditor();
    const double start = s->getEditor().getBackground().getClock();
    s->ticks (48);
    EXPECT_NEAR (s->getEditor().getBackground().getClock() - start, 2.0, 1.0e-9);
}

TEST (EditorBackground, ImagesRebuiltOncePerSizeChange)
{
    auto s = openEditor();
    auto& editor = s->getEditor();
    const auto& bg = editor.getBackground();
    // Opening sets the limits (940 x 500) and then the first size: two sizes.
    const int opened = bg.getRebuildCount();
    EXPECT_LE (opened, 2);
    EXPECT_EQ (bg.getBackdropImage().getBounds(), juce::Rectangle<int> (0, 0, 2480, 1320));
    EXPECT_EQ (bg.getPanelImage().getBounds(), juce::Rectangle<int> (0, 0, 2480, 1320));

    editor.resized(); // a layout pass at the same size
    s->ticks (5);
    EXPECT_EQ (bg.getRebuildCount(), opened);

    editor.setSize (1000, 600);
    EXPECT_EQ (bg.getRebuildCount(), opened + 1);
    EXPECT_EQ (bg.getBackdropImage().getWidth(), 2000);

    editor.setSize (1, 1); // too small: the old images stay
    EXPECT_EQ (bg.getRebuildCount(), opened + 1);
    EXPECT_EQ (bg.getBackdropImage().getWidth(), 2000);
    editor.setSize (1000, 600);
    EXPECT_EQ (bg.getRebuildCount(), opened + 1);
    editor.setSize (1000, 601);
    EXPECT_EQ (bg.getRebuildCount(), opened + 2);
}

TEST (EditorBackground, RegionsLeaveOutTheCombAndTheKnobPanel)
{
    auto s = openEditor();
    auto& editor = s->getEditor();
    const auto comb = boundsOf (*s, "eqView");
    // The knob panel: from 4 px above the bottom row to the body's bottom.
    const juce::Rectangle<int> knobPanel (10, 496, 1044, 158);
    juce::RectangleList<int> covered;
    for (const auto& r : editor.getBackground().regions())
    {
        EXPECT_FALSE (r.intersects (comb)) << r.toString();
        EXPECT_FALSE (r.intersects (knobPanel)) << r.toString();
        covered.add (r);
    }
    covered.add (comb);
    covered.add (knobPanel);
    EXPECT_TRUE (covered.containsRectangle (editor.getLocalBounds()));

    // The editor's tick repaints the regions and the keyboard, nothing else
    // (the comb view repaints itself on its own timer).
    s->getWindow().takeDirtyRegion();
    editor.timerCallback();
    auto dirty = s->getWindow().takeDirtyRegion();
    EXPECT_FALSE (dirty.isEmpty());
    dirty.subtract (boundsOf (*s, "keyboard"));
    EXPECT_FALSE (dirty.intersects (comb));
    EXPECT_FALSE (dirty.intersects (knobPanel));
}

TEST (EditorBackground, PixelColours)
{
    auto s = openEditor();
    const auto image = s->snapshot (1.0f);
    // Near the right edge, clear of panels, glows and motes, the backdrop
    // gradient runs from #040A18 (at 55 %) to #060F20: here about 95 % of
    // that span.
    const auto backdrop = image.getPixelAt (1235, 600);
    EXPECT_NEAR (backdrop.getRed(), 6, 2);
    EXPECT_NEAR (backdrop.getGreen(), 15, 2);
    EXPECT_NEAR (backdrop.getBlue(), 32, 2);

    // The panel layer is clear where the comb view sits and covered over the
    // knob panel.
    const auto& panels = s->getEditor().getBackground().getPanelImage();
    EXPECT_EQ (panels.getPixelAt (2 * 500, 2 * 250).getAlpha(), 0);
    EXPECT_GT (panels.getPixelAt (2 * 13, 2 * 575).getAlpha(), 0xb0);
    // The bright rim along the top of the right column stands out of it.
    const auto rim = panels.getPixelAt (2 * 1146, 2 * 43);
    const auto body = panels.getPixelAt (2 * 1146, 2 * 50);
    EXPECT_GT (rim.getBlue(), body.getBlue() + 40);
    EXPECT_GT (rim.getGreen(), body.getGreen() + 40);
}
} // namespace
