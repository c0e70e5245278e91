// The editor's layout at several sizes, with and without the HEAT panel,
// against the layout rules written out independently here.
#include "tests/editor/GuiFixture.h"

#include <map>

namespace
{
using talwick::test::boundsOf;
using R = juce::Rectangle<int>;

R box (int x, int y, int w, int h)
{
    return { x, y, std::max (0, w), std::max (0, h) };
}

// Where every control must be for an editor of W x H.
std::map<juce::String, R> expectedLayout (int W, int H, bool heatPanel)
{
    std::map<juce::String, R> e;
    const int hdr = std::min (H - 20, 32), cw = std::max (W - 20, 0);
    const int logo = std::min (cw, 196);
    int left = cw - logo; // header width still free
    auto take = [&left] (int want) {
        const int s = std::max (0, std::min (left, want));
        left -= s;
        return s;
    };
    const int key = take (78), scale = take (146), tune = take (172);
    int x = 10 + logo;
    e["keyBox"] = box (x + 2, 7, key - 4, hdr - 4);
    x += key;
    e["scaleBox"] = box (x + 2, 7, scale - 4, hdr - 4);
    x += scale;
    e["tuneSlider"] = box (x + 2, 8, tune - 4, hdr - 6);
    const int r = left;
    const int about = take (28);
    const int presetWant = std::max (150, 222 - std::min (std::max (0, 278 - r), 72));
    const int preset = take (presetWant);
    const int help = take (28);
    const int right = 10 + cw;
    e["aboutButton"] = box (right - about + 1, 7, about - 2, hdr - 4);
    e["presetBox"] = box (right - about - preset + 2, 7, preset - 4, hdr - 4);
    e["helpButton"] = box (right - about - preset - help + 1, 7, help - 2, hdr - 4);

    int G = hdr + 10, B = (H - 20) - hdr;
    if (heatPanel)
    {
        const int ph = std::min (B, 190);
        e["heatPanel"] = box (10, G + B - ph, cw, ph);
        B = std::max (0, B - ph - 6);
    }
    const int rc = std::min (cw, 168);
    const int cx = 10 + cw - rc;
    e["gainFader"] = box (cx + 8, G + 30, rc - 16, B - 188);
    const int stack = G + B - std::min (B - 24, 152) + 1;
    const char* stackNames[] = { "inverseButton", "soloButton", "soloRemovedButton", "midiFollowButton", "resetButton" };
    for (int i = 0; i < 5; ++i)
        e[stackNames[i]] = box (cx + 7, stack + 30 * i, rc - 14, 28);

    const int mw = (cw - rc) - 8, J = std::min (B, 150);
    const R comb = box (10, G, mw, B - J - 8);
    e["eqView"] = comb;
    e["harmonicsButton"] = box (comb.getRight() - 146, comb.getY() + 6, 140, 25);
    e["limiterButton"] = box (comb.getRight() - 146 - 119, comb.getY() + 6, 113, 25);

    const int y0 = G + B - J + 8;
    const int S = std::min (mw, std::max (mw / 3, 240));
    int maskLeft = S - 22;
    for (int i = 0, mx = 21; i < 5; ++i)
    {
        const int s = std::max (0, std::min (maskLeft, (S - 22) / 5));
        maskLeft -= s;
        e["maskButtons" + juce::String (i)] = box (mx + 1, y0 + 3, s - 2, 20);
        mx += s;
    }
    e["keyboard"] = box (18, y0 + 30, S - 16, J - 38);
    const int kw = (mw - S) - 12;
    const char* knobNames[] = { "taperKnob", "qKnob", "decayKnob", "dynamicsKnob", "tiltKnob", "shiftKnob", "heatKnob" };
    int knobLeft = kw;
    for (int i = 0, kx = S + 22; i < 7; ++i)
    {
        const int s = std::max (0, std::min (knobLeft, kw / 7));
        knobLeft -= s;
        e[knobNames[i]] = box (kx + 3, y0 + 28, s - 6, J - 36);
        kx += s;
    }
    e["routing"] = box (0, 0, W, H);
    e["about"] = box (0, 0, W, H);
    return e;
}

struct LayoutCase
{
    int width, height;
    bool heat;
};

void PrintTo (const LayoutCase& c, std::ostream* os)
{
    *os << c.width << " x " << c.height << (c.heat ? " with HEAT" : "");
}

class EditorLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (EditorLayout, FollowsTheLayoutRules)
{
    const auto c = GetParam();
    auto s = talwick::test::openEditor (juce::Point<int> (c.width, c.height),
                                        { { "heatMode", c.heat ? "2" : "0" } });
    ASSERT_EQ (s->getEditor().getWidth(), c.width);
    ASSERT_EQ (s->getEditor().getHeight(), c.height);
    for (const auto& [name, expected] : expectedLayout (c.width, c.height, c.heat))
        EXPECT_EQ (boundsOf (*s, name), expected) << name.toStdString();
    EXPECT_EQ (s->find ("heatPanel")->isVisible(), c.heat);

    // The machine picker is centred over the HEAT knob, in the label row,
    // between 8 px narrower and 34 px wider than the knob.
    const auto knob = boundsOf (*s, "heatKnob");
    const auto picker = boundsOf (*s, "heatButton");
    EXPECT_LE (std::abs (picker.getCentreX() - knob.getCentreX()), 1);
    EXPECT_EQ (picker.getY(), expectedLayout (c.width, c.height, c.heat)["maskButtons0"].getY() - 3);
    EXPECT_GE (picker.getWidth(), knob.getWidth() - 8);
    EXPECT_LE (picker.getWidth(), knob.getWidth() + 34);
}

INSTANTIATE_TEST_SUITE_P (Sizes, EditorLayout,
                          ::testing::Values (LayoutCase { 940, 500, false }, LayoutCase { 940, 500, true },
                                             LayoutCase { 1240, 660, false }, LayoutCase { 1240, 660, true },
                                             LayoutCase { 2600, 1500, false }, LayoutCase { 2600, 1500, true },
                                             // Header narrower than its slots: presets shrink, later slots get what is left.
                                             LayoutCase { 850, 560, false }, LayoutCase { 700, 500, true }));

// A few positions worked out by hand at the default size, so a mistake
// shared by the rules above and the editor still shows.
TEST (EditorLayout, DefaultSizeByHand)
{
    auto s = talwick::test::openEditor();
    EXPECT_EQ (boundsOf (*s, "keyBox"), R (208, 7, 74, 28));
    EXPECT_EQ (boundsOf (*s, "scaleBox"), R (286, 7, 142, 28));
    EXPECT_EQ (boundsOf (*s, "tuneSlider"), R (432, 8, 168, 26));
    EXPECT_EQ (boundsOf (*s, "presetBox"), R (982, 7, 218, 28));
    EXPECT_EQ (boundsOf (*s, "helpButton"), R (953, 7, 26, 28));
    EXPECT_EQ (boundsOf (*s, "gainFader"), R (1070, 72, 152, 420));
    EXPECT_EQ (boundsOf (*s, "resetButton"), R (1069, 619, 154, 28));
    EXPECT_EQ (boundsOf (*s, "eqView"), R (10, 42, 1044, 450));
    EXPECT_EQ (boundsOf (*s, "limiterButton"), R (789, 48, 113, 25));
    EXPECT_EQ (boundsOf (*s, "maskButtons4"), R (282, 511, 63, 20));
    EXPECT_EQ (boundsOf (*s, "keyboard"), R (18, 538, 332, 112));
    EXPECT_EQ (boundsOf (*s, "decayKnob"), R (567, 536, 91, 114));
}

TEST (EditorLayout, NarrowHeaderKeepsPresetsAtLeast150)
{
    // 700 px: 88 px are left after the tuning slot, the about slot takes 28
    // and the presets the remaining 60; help gets nothing.
    auto s = talwick::test::openEditor (juce::Point<int> (700, 500));
    EXPECT_EQ (boundsOf (*s, "aboutButton").getWidth(), 26);
    EXPECT_EQ (boundsOf (*s, "presetBox").getWidth(), 56);
    EXPECT_EQ (boundsOf (*s, "helpButton").getWidth(), 0);
    // 850 px: 238 px left, the presets give up 40 px and keep 182.
    s = talwick::test::openEditor (juce::Point<int> (850, 560));
    EXPECT_EQ (boundsOf (*s, "presetBox").getWidth(), 178);
    EXPECT_EQ (boundsOf (*s, "helpButton").getWidth(), 26);
}
} // namespace
