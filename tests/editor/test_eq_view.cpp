// The comb view in the real editor, driven with real mouse events through
// the headless driver. Dots are published into the processor's arrays by
// hand (no audio runs between the mouse actions), so every position is known.
#include "tests/editor/GuiFixture.h"

#include "plugin/Parameters.h"
#include "plugin/comb/BandBank.h"
#include "plugin/editor/CombMapping.h"
#include "tests/support/AllocationCounter.h"

#include <cmath>
#include <complex>
#include <thread>

namespace
{
using talwick::CombMapping;
using talwick::EQView;
using talwick::test::boundsOf;
using talwick::test::openEditor;

constexpr double kPi = 3.14159265358979323846;

struct Dot
{
    float hz, gainDb, q;
};

// An editor whose comb view is exactly 1030 x 400.
std::unique_ptr<talwick::cli::GuiSession> openFor400()
{
    // The editor size is chosen so the comb view comes out 1030 by 400. The height check guards
    // the pixel arithmetic of the later tests, where 400 px span 60 dB, so a 40 px drag is 6 dB.
    auto s = openEditor (juce::Point<int> (1240, 610));
    EXPECT_EQ (s->getEditor().getEqView().getHeight(), 400);
    return s;
}

// Writes each dot into the processor's per-dot arrays and sets dotCount to the vector's size, so
// an empty vector leaves the view with no dots. Activity goes to 0, the gain offset to 0 dB and
// the Q scale to 1, so no tweak from an earlier drag survives.
void publish (talwick::cli::GuiSession& s, const std::vector<Dot>& dots)
{
    auto& p = s.getProcessor();
    for (size_t i = 0; i < dots.size(); ++i)
    {
        p.dotFreqHz[i] = dots[i].hz;
        p.dotGainDb[i] = dots[i].gainDb;
        p.dotQ[i] = dots[i].q;
        p.dotActivity[i] = 0.0f;
        p.dotGainOffsetDb[i] = 0.0f;
        p.dotQScale[i] = 1.0f;
    }
    p.dotCount = static_cast<int> (dots.size());
}

// Editor coordinates of a point given in the comb view's own pixels.
juce::Point<float> inEditor (talwick::cli::GuiSession& s, juce::Point<float> p)
{
    // Adds the view's top-left corner, found by its "eqView" name, so a view point such as (500,
    // 330) becomes the editor point the mouse driver needs.
    return p + boundsOf (s, "eqView").getPosition().toFloat();
}

juce::Point<float> dotInEditor (talwick::cli::GuiSession& s, int dot)
{
    // Uses dotPosition, the unclamped axis position, so a dot beyond the gain range gives an
    // editor point outside the view rather than where the dot is drawn.
    return inEditor (s, s.getEditor().getEqView().dotPosition (dot));
}

float offsetOf (talwick::cli::GuiSession& s, int dot)
{
    // Loads the dot's gain offset from the processor's atomic, where the view's plain drags store
    // it.
    return s.getProcessor().dotGainOffsetDb[(size_t) dot].load();
}

float qScaleOf (talwick::cli::GuiSession& s, int dot)
{
    // As offsetOf, for the Q scale that Alt-drags change; 1 means unscaled.
    return s.getProcessor().dotQScale[(size_t) dot].load();
}

// In a 1030 x 400 view these sit at about (343, 200), (583, 160) and (823, 240). The x value is W
// times log(f/20)/log(1000), and y is 200 minus gain times 400/60.
const std::vector<Dot> kThreeDots { { 200.0f, 0.0f, 24.0f }, { 1000.0f, 6.0f, 24.0f }, { 5000.0f, -6.0f, 24.0f } };

//==============================================================================
TEST (CombView, DotsSitOnTheAxesAndAreDrawnInside)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    const float W = static_cast<float> (view.getWidth());
    // Dots 0 and 1 lie on the ends of both axes. Dot 2 is below 20 Hz and above +30 dB, and dot 3
    // is above 20 kHz and below -30 dB. Dot 4 serves the paint check further down.
    publish (*s, { { 20.0f, 30.0f, 4.0f }, { 20000.0f, -30.0f, 4.0f }, { 5.0f, 45.0f, 4.0f }, { 40000.0f, -50.0f, 4.0f }, { 1000.0f, 40.0f, 4.0f } });
    struct Case
    {
        int dot;
        juce::Point<float> at, drawn;
    };
    // Frequency clamps to the ends of the x axis but gain does not. Dot 2 at +45 dB sits at 200 -
    // 45 x 400/60 = -100, and dot 3 at -50 dB sits at 533.3. The drawn positions stop 6 px inside
    // the view, at 6 and 394.
    const Case cases[] = {
        { 0, { 0.0f, 0.0f }, { 0.0f, 6.0f } },
        { 1, { W, 400.0f }, { W, 394.0f } },
        { 2, { 0.0f, -100.0f }, { 0.0f, 6.0f } },
        { 3, { W, 533.333f }, { W, 394.0f } },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (view.dotPosition (c.dot).x, c.at.x, 1e-3f) << c.dot;
        EXPECT_NEAR (view.dotPosition (c.dot).y, c.at.y, 1e-3f) << c.dot;
        EXPECT_NEAR (view.drawnDotPosition (c.dot).x, c.drawn.x, 1e-3f) << c.dot;
        EXPECT_NEAR (view.drawnDotPosition (c.dot).y, c.drawn.y, 1e-3f) << c.dot;
    }

    // The 1 kHz dot at +40 dB is painted 6 px below the top edge, where its
    // bright body is, not off the view.
    const auto image = view.createComponentSnapshot (view.getLocalBounds());
    // Column of the clamped 1 kHz dot; its true place, y -66.7, is off the view.
    const auto x = static_cast<int> (std::lround (view.drawnDotPosition (4).x));
    const auto body = image.getPixelAt (x, 6);
    EXPECT_GT (body.getBrightness(), 0.7f) << body.toDisplayString (true);
    // The pixel 34 px lower must be dark, so the brightness at y 6 comes from the dot drawn at the
    // top edge and not from a lit area running down the column.
    EXPECT_LT (image.getPixelAt (x, 40).getBrightness(), 0.35f);
}

// Each case opens a fresh editor. A drag of d px up adds d x 60/400 dB to the start offset,
// clamped to plus or minus 24. For example, 300 px would be 45 dB and gives 24; 20 + 6 = 26 gives
// 24; and -20 - 12 = -32 gives -24.
TEST (CombView, GainDragIsSixtyDbPerViewHeight)
{
    struct Case
    {
        float startOffset, pixelsUp, expected;
    };
    const Case cases[] = {
        { 0.0f, 40.0f, 6.0f }, { 0.0f, -40.0f, -6.0f }, { 0.0f, 20.0f, 3.0f },
        { 0.0f, 300.0f, 24.0f }, { 20.0f, 40.0f, 24.0f }, { -20.0f, -80.0f, -24.0f },
    };
    for (const auto& c : cases)
    {
        auto s = openFor400();
        publish (*s, kThreeDots);
        s->getProcessor().dotGainOffsetDb[1] = c.startOffset;
        const auto from = dotInEditor (*s, 1);
        // Screen y grows downward, so moving by -pixelsUp drags up.
        s->drag (from, from.translated (0.0f, -c.pixelsUp));
        EXPECT_FLOAT_EQ (offsetOf (*s, 1), c.expected) << c.pixelsUp << " px from " << c.startOffset;
        // Only the pressed dot's offset moves: its neighbour's offset and its own Q scale stay
        // put.
        EXPECT_EQ (offsetOf (*s, 0), 0.0f);
        EXPECT_EQ (qScaleOf (*s, 1), 1.0f);
        // The driver's JSON shows the tweak and the selection it made.
        const auto j = s->describe();
        // The press on dot 1 leaves it as the whole selection, which the driver's JSON reports as
        // an index list.
        EXPECT_EQ (j["selection"], nlohmann::json::array ({ 1 }));
    }
}

// An Alt-drag multiplies the start scale by 2 to the power pixelsUp/60, clamped to 0.1..8. So 240
// px gives 16 and thus 8, 2 x 2^(200/60) is about 20 and gives 8, -300 px gives 1/32 and thus 0.1,
// and 0.5 doubled is 1.
TEST (CombView, AltDragScalesQAnOctavePerSixtyPixels)
{
    struct Case
    {
        float startScale, pixelsUp, expected;
    };
    const Case cases[] = {
        { 1.0f, 60.0f, 2.0f }, { 1.0f, -60.0f, 0.5f }, { 1.0f, 120.0f, 4.0f },
        { 1.0f, 240.0f, 8.0f }, { 2.0f, 200.0f, 8.0f }, { 1.0f, -300.0f, 0.1f }, { 0.5f, 60.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto s = openFor400();
        publish (*s, kThreeDots);
        s->getProcessor().dotQScale[2] = c.startScale;
        const auto from = dotInEditor (*s, 2);
        s->drag (from, from.translated (0.0f, -c.pixelsUp), juce::ModifierKeys::altModifier);
        EXPECT_FLOAT_EQ (qScaleOf (*s, 2), c.expected) << c.pixelsUp << " px from " << c.startScale;
        // An Alt-drag leaves the gain offset untouched.
        EXPECT_EQ (offsetOf (*s, 2), 0.0f);
    }
}

TEST (CombView, DraggingASelectedDotMovesTheSelection)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    publish (*s, kThreeDots);
    // Dot 2 is pressed while already selected, so the drag applies to every selected dot and the
    // selection is kept.
    view.setSelection ({ 0, 2 });
    const auto from = dotInEditor (*s, 2);
    s->drag (from, from.translated (0.0f, -40.0f));
    // 40 px up is +6 dB for each selected dot; the unselected dot 1 stays at 0.
    EXPECT_FLOAT_EQ (offsetOf (*s, 0), 6.0f);
    EXPECT_FLOAT_EQ (offsetOf (*s, 2), 6.0f);
    EXPECT_EQ (offsetOf (*s, 1), 0.0f);
    EXPECT_EQ (view.selectedIndices(), (std::vector<int> { 0, 2 }));

    // The same press point, now with Alt: 60 px doubles the Q scale of both selected dots and
    // leaves dot 1 at 1.
    s->drag (from, from.translated (0.0f, -60.0f), juce::ModifierKeys::altModifier);
    EXPECT_FLOAT_EQ (qScaleOf (*s, 0), 2.0f);
    EXPECT_FLOAT_EQ (qScaleOf (*s, 2), 2.0f);
    EXPECT_EQ (qScaleOf (*s, 1), 1.0f);

    // Pressing a dot outside the selection makes it the whole selection.
    s->click (dotInEditor (*s, 1));
    // After the click comes the release, so the press state is cleared as well: one selected dot,
    // no drag mode, and no pressed dot (-1).
    EXPECT_EQ (view.selectedIndices(), (std::vector<int> { 1 }));
    EXPECT_EQ (view.selectionCount(), 1);
    EXPECT_EQ (view.getDragMode(), EQView::kNoDrag);
    EXPECT_EQ (view.getPressedDot(), -1);
}

TEST (CombView, LassoSelectsByUnclampedPositions)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    // Dot 0 is drawn at y 6 but sits at y -66.7; dot 1 is at y 66.7.
    publish (*s, { { 1000.0f, 40.0f, 24.0f }, { 1100.0f, 20.0f, 24.0f }, { 5000.0f, 0.0f, 24.0f } });
    // 1100 Hz lies about 14 px right of 1000 Hz: 1030 x log(1.1)/log(1000).
    const float x0 = view.dotPosition (0).x, x1 = view.dotPosition (1).x;
    ASSERT_NEAR (view.drawnDotPosition (0).y, 6.0f, 1e-4f);

    // Over both drawn dots, but above dot 0's true place only in the picture.
    s->drag (inEditor (*s, { x1 + 20.0f, 100.0f }), inEditor (*s, { x0 - 20.0f, 1.0f }));
    // The box spans x0-20 to x1+20 and y 1 to 100. Its start is 20 px across and 33 px down from
    // dot 1, outside the pick radius, so the press starts a lasso. Dot 1 at 66.7 is inside the
    // box, but dot 0's true y of -66.7 is not.
    EXPECT_EQ (view.selectedIndices(), (std::vector<int> { 1 }));

    // The release ended the lasso; the selection stays.
    EXPECT_EQ (view.getDragMode(), EQView::kNoDrag);
    EXPECT_TRUE (view.getLassoRect().isEmpty());

    // A lasso with nothing inside leaves the selection empty.
    s->drag (inEditor (*s, { 20.0f, 300.0f }), inEditor (*s, { 120.0f, 380.0f }));
    // No dot lies in x 20..120, y 300..380, so the earlier selection of dot 1 is replaced by none.
    EXPECT_EQ (view.selectionCount(), 0);
}

TEST (CombView, LassoRectangleWhileDragging)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    publish (*s, kThreeDots);
    // The window is driven directly, with explicit timestamps, so the lasso can be checked before
    // any release.
    auto& window = s->getWindow();
    // Dots at (343, 200), (583, 160) and (823, 240): only the middle one is
    // inside, the first sits on the open bottom edge.
    const auto a = inEditor (*s, { 300.0f, 200.0f }), b = inEditor (*s, { 900.0f, 150.0f });
    // A move with no buttons, then a press, then a drag with the left button, all with rising
    // timestamps. There is no release yet, so the lasso is still live.
    window.sendMouse (a, {}, 100000);
    window.sendMouse (a, juce::ModifierKeys::leftButtonModifier, 100001);
    window.sendMouse (b, juce::ModifierKeys::leftButtonModifier, 100020);
    EXPECT_EQ (view.getDragMode(), EQView::kLasso);
    // The rectangle is normalised from its two corners to x 300..900 and y 150..200. Dot 0 at y
    // 200 lies on its bottom edge and is left out.
    EXPECT_EQ (view.getLassoRect(), juce::Rectangle<float> (300.0f, 150.0f, 600.0f, 50.0f));
    EXPECT_EQ (view.selectedIndices(), (std::vector<int> { 1 }));
    window.sendMouse (b, {}, 100040);
}

TEST (CombView, ShortClickOnEmptySpaceClearsTheSelection)
{
    // Zero means a plain click; the others are press-drag-release moves of up to 3.4 px along x.
    const float moves[] = { 0.0f, 2.0f, 3.0f, 3.4f };
    for (float d : moves)
    {
        auto s = openFor400();
        auto& view = s->getEditor().getEqView();
        publish (*s, kThreeDots);
        view.setSelection ({ 0, 1 });
        // (500, 330) is more than 12 px from all three dots, so the press lands on empty space.
        const auto p = inEditor (*s, { 500.0f, 330.0f });
        if (d == 0.0f)
            s->click (p);
        else
            s->drag (p, p.translated (d, 0.0f));
        // Each short gesture on empty space ends with nothing selected, whatever was selected
        // before.
        EXPECT_EQ (view.selectionCount(), 0) << d;
    }
}

TEST (CombView, DoubleClickResetsTheDotOrTheSelection)
{
    // Gives every dot an offset of 5 dB and a Q scale of 3, so a reset back to 0 dB and 1 shows,
    // and so does a dot that was left alone.
    auto prepare = [] (talwick::cli::GuiSession& s) {
        publish (s, kThreeDots);
        for (size_t i = 0; i < 3; ++i)
        {
            s.getProcessor().dotGainOffsetDb[i] = 5.0f;
            s.getProcessor().dotQScale[i] = 3.0f;
        }
    };
    {
        // One of several selected dots: all of them reset.
        auto s = openFor400();
        prepare (*s);
        s->getEditor().getEqView().setSelection ({ 0, 1 });
        // Double-clicking selected dot 1 resets dots 0 and 1 together, while dot 2 keeps its
        // values.
        s->doubleClick (dotInEditor (*s, 1));
        EXPECT_EQ (offsetOf (*s, 0), 0.0f);
        EXPECT_EQ (offsetOf (*s, 1), 0.0f);
        EXPECT_EQ (qScaleOf (*s, 0), 1.0f);
        EXPECT_EQ (qScaleOf (*s, 1), 1.0f);
        EXPECT_EQ (offsetOf (*s, 2), 5.0f);
        EXPECT_EQ (qScaleOf (*s, 2), 3.0f);
    }
    {
        // A dot outside the selection: only it.
        auto s = openFor400();
        prepare (*s);
        s->getEditor().getEqView().setSelection ({ 0, 1 });
        // Dot 2 is outside the selection {0, 1}, so only dot 2 resets and the selected dots keep 5
        // dB.
        s->doubleClick (dotInEditor (*s, 2));
        EXPECT_EQ (offsetOf (*s, 2), 0.0f);
        EXPECT_EQ (qScaleOf (*s, 2), 1.0f);
        EXPECT_EQ (offsetOf (*s, 0), 5.0f);
        EXPECT_EQ (offsetOf (*s, 1), 5.0f);
    }
    {
        // Off the dots: nothing.
        auto s = openFor400();
        prepare (*s);
        // A double-click on empty space changes no dot.
        s->doubleClick (inEditor (*s, { 500.0f, 330.0f }));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (offsetOf (*s, i), 5.0f);
    }
}

// Records host gestures on one parameter. The begins and ends fields count gesture starts and
// stops, and changes counts value changes. The open field is the number of gestures in progress,
// and changedOutsideGesture latches if any change arrives while open is zero.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    int begins = 0, ends = 0, changes = 0;
    bool changedOutsideGesture = false;
    int open = 0;
    void parameterValueChanged (int, float) override
    {
        ++changes;
        changedOutsideGesture = changedOutsideGesture || open == 0;
    }
    void parameterGestureChanged (int, bool starting) override
    {
        (starting ? begins : ends)++;
        // A matched begin and end bring open back to 0.
        open += starting ? 1 : -1;
    }
};

TEST (CombView, RangeHandleDragIsOneHostGesture)
{
    struct Case
    {
        const char* id;
        float toX;
    };
    // Each case drags one range handle: the low one to x 150, the high one to x 700.
    const Case cases[] = { { talwick::params::id::rangeLow, 150.0f }, { talwick::params::id::rangeHigh, 700.0f } };
    for (const auto& c : cases)
    {
        auto s = openFor400();
        auto& view = s->getEditor().getEqView();
        // With no dots published, the press can only land on a handle or on empty space.
        publish (*s, {});
        auto& params = s->getProcessor().parameters;
        // Each parameter gets its own log, so a drag of one handle can be shown to leave the other
        // untouched.
        GestureLog low, high;
        params.getParameter (talwick::params::id::rangeLow)->addListener (&low);
        params.getParameter (talwick::params::id::rangeHigh)->addListener (&high);

        const float W = static_cast<float> (view.getWidth());
        // The handle's x comes from the parameter's plain value through the axis mapping, and a
        // press 4 px right of it at y 300 grabs it.
        const float handleX = CombMapping::xForFrequency (talwick::test::plain (*s, c.id), W);
        s->drag (inEditor (*s, { handleX + 4.0f, 300.0f }), inEditor (*s, { c.toX, 320.0f }));

        // Comparing through juce::String matches the ids by text rather than by pointer.
        auto& moved = juce::String (c.id) == talwick::params::id::rangeLow ? low : high;
        auto& still = &moved == &low ? high : low;
        EXPECT_EQ (moved.begins, 1) << c.id;
        EXPECT_EQ (moved.ends, 1) << c.id;
        // The whole drag is one begin/end pair around its 8 value changes, with none outside it,
        // while the other parameter hears nothing.
        EXPECT_EQ (moved.changes, 8) << c.id;
        EXPECT_FALSE (moved.changedOutsideGesture) << c.id;
        EXPECT_EQ (still.begins + still.ends + still.changes, 0) << c.id;
        // The value ends within 1 % of the frequency under the release x; the 20 px change in y
        // plays no part.
        EXPECT_NEAR (talwick::test::plain (*s, c.id), CombMapping::frequencyForX (c.toX, W), 0.01 * CombMapping::frequencyForX (c.toX, W)) << c.id;
        EXPECT_EQ (view.selectionCount(), 0);

        // The logs are locals destroyed before the session, so they are detached first.
        params.getParameter (talwick::params::id::rangeLow)->removeListener (&low);
        params.getParameter (talwick::params::id::rangeHigh)->removeListener (&high);
    }
}

TEST (CombView, HoverTooltipsAndCursor)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    publish (*s, kThreeDots);
    view.setSelection ({ 2 });
    const float W = static_cast<float> (view.getWidth());
    const float lowX = CombMapping::xForFrequency (talwick::test::plain (*s, talwick::params::id::rangeLow), W);
    struct Case
    {
        juce::Point<float> at;
        int hovered;
        const char* tip;
        bool hand;
    };
    // Dot 1 hovered 5 px off in both axes, about 7 px away, is still hit. The selected dot 2 gets
    // the selection's tip, the spot 9 px left of the low handle gets the range tip, and empty
    // space gets the lasso tip. Only the two dots show a pointing hand.
    const Case cases[] = {
        { view.dotPosition (1).translated (5.0f, 5.0f), 1, "One note filter. Drag up or down for louder or quieter. Alt-drag: narrower or wider. Double-click: reset. Drag on empty space to select several.", true },
        { view.dotPosition (2), 2, "Part of your selection. Drag to move every selected dot together. Alt-drag: width for all of them. Double-click: reset the selection.", true },
        { { lowX - 9.0f, 300.0f }, -1, "Drag to set where the comb starts and stops.", false },
        { { 500.0f, 330.0f }, -1, "Drag here to select several dots at once, then move them together.", false },
    };
    // Before the mouse moves over anything, the view shows its general tooltip.
    EXPECT_EQ (view.getTooltip(), "The comb. Every dot is a filter on one note of your key. Drag on empty space to select several dots and move them together.");
    for (const auto& c : cases)
    {
        s->move (inEditor (*s, c.at));
        EXPECT_EQ (view.getHoveredDot(), c.hovered) << c.tip;
        EXPECT_EQ (view.getTooltip(), c.tip);
        EXPECT_EQ (view.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor), c.hand) << c.tip;
    }
}

TEST (CombView, NearestDotWinsWithinTwelvePixels)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    // Dots 0 and 1 coincide at 1000 Hz, and dot 2 at 1030 Hz is about 4.4 px to the right: 1030 x
    // log(1.03)/log(1000).
    publish (*s, { { 1000.0f, 0.0f, 24.0f }, { 1000.0f, 0.0f, 24.0f }, { 1030.0f, 0.0f, 24.0f } });
    const auto p0 = view.dotPosition (0), p2 = view.dotPosition (2);
    EXPECT_EQ (view.dotAt (p0), 0); // a tie keeps the lower index
    // This point is about 3.4 px from dots 0 and 1 and 1 px from dot 2, so dot 2 wins.
    EXPECT_EQ (view.dotAt (p2.translated (-1.0f, 0.0f)), 2);
    EXPECT_EQ (view.dotAt (p0.translated (0.0f, 11.9f)), 0);
    // The pick radius is strict: 11.9 px still hits and 12 px does not.
    EXPECT_EQ (view.dotAt (p0.translated (0.0f, 12.0f)), -1);
    publish (*s, {});
    // With dotCount at 0 nothing can be hit, even where a dot stood before.
    EXPECT_EQ (view.dotAt (p0), -1);
}

//==============================================================================
TEST (CombView, ANewPlacementDropsTheSelection)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    // Two ticks let the processor publish its own placement, which must have more than three dots
    // for indices 1 and 3.
    s->ticks (2);
    ASSERT_GT (s->getProcessor().dotCount.load(), 3);
    view.setSelection ({ 1, 3 });
    s->ticks (2);
    EXPECT_EQ (view.selectedIndices(), (std::vector<int> { 1, 3 }));

    // The processor's generation counter before the key change; a new placement must change it.
    const int generation = s->getProcessor().dotGeneration.load();
    s->getProcessor().parameters.getParameter (talwick::params::id::key)->setValueNotifyingHost (2.0f / 11.0f); // D
    // Six ticks let the new placement reach the view.
    s->ticks (6);
    EXPECT_NE (s->getProcessor().dotGeneration.load(), generation);
    // The new generation clears the selection, both in the view and in the driver's JSON.
    EXPECT_EQ (view.selectionCount(), 0);
    EXPECT_EQ (s->describe()["selection"], nlohmann::json::array());
}

TEST (CombView, ResponseCurveFollowsTheDots)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    const float W = static_cast<float> (view.getWidth()), H = 400.0f;

    publish (*s, {});
    // With no bands the curve is 0 dB everywhere, so its path is a flat line at y 200 that spans
    // the width to within 2 px.
    const auto flat = view.responsePath (view.currentResponse(), W, H);
    EXPECT_EQ (flat.getBounds().getY(), H / 2);
    EXPECT_EQ (flat.getBounds().getHeight(), 0.0f);
    EXPECT_NEAR (flat.getBounds().getWidth(), W, 2.0f);

    // The curve is the band bank's own design: at every dot its sum equals
    // the magnitude of the bank's coefficients for the same bands.
    const std::vector<Dot> dots { { 110.0f, 12.0f, 24.0f }, { 440.0f, -9.0f, 10.0f }, { 1760.0f, 6.0f, 4.0f }, { 22000.0f, 6.0f, 4.0f } };
    // 22 kHz is kept because it lies below 0.499 x 48 kHz, so all four bands count.
    publish (*s, dots);
    const auto curve = view.currentResponse();
    EXPECT_EQ (curve.bandCount(), 4);
    talwick::dsp::BandBank bank;
    // A reference bank at 48 kHz, given the same frequencies, gains and Q with zero positions; the
    // curve is compared against its peak filter coefficients.
    bank.prepare (48000.0);
    const double f[] = { 110.0, 440.0, 1760.0, 22000.0 }, pos[] = { 0, 0, 0, 0 };
    const double g[] = { 12.0, -9.0, 6.0, 6.0 }, q[] = { 24.0, 10.0, 4.0, 4.0 };
    bank.install (f, pos, 4);
    bank.updateControls (g, q, 0.0, 1.0, 10.0);
    for (double hz : f)
    {
        std::complex<double> h (1.0);
        // z1 is z^-1 on the unit circle at hz. Each band's biquad is evaluated there, and the
        // complex responses are multiplied.
        const auto z1 = std::polar (1.0, -2.0 * kPi * hz / 48000.0);
        for (int b = 0; b < 4; ++b)
        {
            const auto c = bank.peakCoeffs (b);
            h *= (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
        }
        EXPECT_NEAR (curve.gainDbAt (hz), 20.0 * std::log10 (std::abs (h)), 0.01) << hz;
    }

    // Sample rate 0 (not prepared) draws as at 48 kHz.
    s->getProcessor().currentSampleRate = 0.0;
    EXPECT_EQ (view.currentResponse().sampleRate(), 48000.0);
    // The 48 kHz fallback gives the same design as the earlier curve, to within 1e-12 dB at 440
    // Hz.
    EXPECT_NEAR (view.currentResponse().gainDbAt (440.0), curve.gainDbAt (440.0), 1e-12);
}

// The painted curve is kept between frames while the bands stay put; a
// band that changes between two paints must move it.
TEST (CombView, PaintedCurveMovesWithTheBands)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    const float W = static_cast<float> (view.getWidth()), H = 400.0f;
    // An even column (the path has a point every 2 px) half an octave above
    // a wide 1 kHz band, clear of the dot's halo and of the grid.
    const int x = 2 * static_cast<int> (CombMapping::xForFrequency (1500.0, W) / 2.0f);
    // The exact frequency of that column, so the curve's y there matches a point of the painted
    // path.
    const double hz = CombMapping::frequencyForX (static_cast<float> (x), W);
    auto curveY = [&] {
        return static_cast<int> (std::lround (CombMapping::yForGain (view.currentResponse().gainDbAt (hz), H)));
    };

    // A wide (Q 1) +12 dB band is snapshotted, then the same band at -12 dB is snapshotted, with
    // no tick in between.
    publish (*s, { { 1000.0f, 12.0f, 1.0f } });
    const int yUp = curveY();
    const auto up = view.createComponentSnapshot (view.getLocalBounds());
    publish (*s, { { 1000.0f, -12.0f, 1.0f } });
    const int yDown = curveY();
    const auto down = view.createComponentSnapshot (view.getLocalBounds());
    // The two curve points must be more than 60 px apart, which is 9 dB, so the bright line in one
    // picture cannot overlap the other.
    ASSERT_GT (yDown - yUp, 60);

    // The line is bright at yUp only in the first picture and at yDown only in the second, so the
    // painted curve was redrawn after the band changed.
    EXPECT_GT (up.getPixelAt (x, yUp).getBrightness(), down.getPixelAt (x, yUp).getBrightness() + 0.1f);
    EXPECT_GT (down.getPixelAt (x, yDown).getBrightness(), up.getPixelAt (x, yDown).getBrightness() + 0.1f);
}

//==============================================================================
TEST (CombView, TickDrainsABoundedAmountAndShowsTheSine)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    auto& p = s->getProcessor();
    p.currentSampleRate = 0.0; // read as 48 kHz
    p.outputScope.clear();
    // One sample short of kSize fills the fifo; for example, 16383 samples for a kSize of 16384.
    std::vector<float> x (talwick::ScopeFifo::kSize - 1);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.1f * static_cast<float> (std::sin (2.0 * kPi * 1000.0 * (double) i / 48000.0));
    p.outputScope.push (x.data(), (int) x.size());

    view.timerCallback();
    // The first tick takes only kMaxDrainPerTick samples, the second takes the rest, and the fifo
    // is then empty.
    EXPECT_EQ (view.lastDrainCount(), talwick::SpectrumAnalyser::kMaxDrainPerTick);
    view.timerCallback();
    EXPECT_EQ (view.lastDrainCount(), (int) x.size() - talwick::SpectrumAnalyser::kMaxDrainPerTick);
    for (int i = 0; i < 10; ++i)
        view.timerCallback();
    EXPECT_EQ (view.lastDrainCount(), 0);
    // Each tick advances the clock by 1/60, so twelve ticks give 0.2.
    EXPECT_NEAR (view.getClock(), 12.0 / 60.0, 1e-9);

    // 1 kHz shows in its own column or, as here at 48 kHz where its nearest
    // bin (1007.8 Hz) opens the next column, right beside it.
    const auto& c = view.getAnalyser().columns();
    const int loudest = static_cast<int> (std::max_element (c.begin(), c.end()) - c.begin());
    // Column 136 is the one the 1007.8 Hz bin opens; column 135, which holds 1 kHz itself, must be
    // lit too.
    EXPECT_EQ (loudest, 136);
    EXPECT_GT (c[(size_t) loudest], 0.85f);
    EXPECT_GT (c[135], 0.7f);
}

// The tick takes only what is there and allocates nothing (an allocation
// may take a lock), while an audio thread keeps writing the scope and the
// dots; paint reads the same atomics meanwhile.
TEST (CombView, TickAndPaintRunBesideTheAudioThread)
{
    auto s = openFor400();
    auto& view = s->getEditor().getEqView();
    auto& p = s->getProcessor();
    publish (*s, kThreeDots);
    std::atomic<bool> stop { false };
    // Writes up to 4000 blocks of 512 samples of a 1 kHz sine, about 200 microseconds apart, and
    // also changes dot 1's gain and dot 0's activity. It stops early once stop is set.
    std::thread audio ([&p, &stop] {
        std::vector<float> block (512);
        for (int n = 0; n < 4000 && ! stop.load(); ++n)
        {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = 0.1f * static_cast<float> (std::sin (2.0 * kPi * 1000.0 * (double) (n * 512 + (int) i) / 48000.0));
            p.outputScope.push (block.data(), (int) block.size());
            p.dotGainDb[1].store (static_cast<float> (n % 24));
            p.dotActivity[0].store (static_cast<float> (n % 10) / 10.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    // The frame is made once, before counting, and painting runs outside the allocation scope, so
    // only the tick is held to zero allocations.
    juce::Image frame (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    // Hidden, the tick's repaint request is dropped at once, so what is
    // counted is the tick's own work (the window's dirty list is the
    // framework's business).
    view.setVisible (false);
    std::size_t allocations = 0;
    for (int t = 0; t < 40; ++t)
    {
        {
            talwick::test::AllocationScope scope;
            view.timerCallback();
            allocations += scope.allocations();
        }
        // No tick drains more than the bound, even while the audio thread keeps pushing.
        EXPECT_LE (view.lastDrainCount(), talwick::SpectrumAnalyser::kMaxDrainPerTick);
        juce::Graphics g (frame);
        // Paint reads the same dot atomics the audio thread is storing to.
        view.paintEntireComponent (g, true);
    }
    // Setting stop before join ends the audio loop without waiting for all 4000 blocks.
    stop = true;
    audio.join();
    // The count is checked only when the counter reports that it is counting.
    if (talwick::test::allocationsCounted())
    {
        EXPECT_EQ (allocations, 0u);
    }
    // Shows the ticks really analysed audio, so the zero allocation count covers real work.
    EXPECT_GT (view.getAnalyser().framesAnalysed(), 0);
}
} // namespace
