// The editor's own rules: first size, tuning control, HEAT machine and
// panel, mask buttons and the reset button, exercised through the driver.
#include "tests/editor/GuiFixture.h"

#include "plugin/Parameters.h"
#include "plugin/editor/Tuning.h"

namespace
{
using talwick::TalwickEditor;
using talwick::test::boundsOf;
using talwick::test::centreOf;
using talwick::test::componentAs;
using talwick::test::openEditor;
using talwick::test::plain;

// Each display case is checked twice, through the static initialSize and through an editor opened
// on that display, so the two paths must agree; with no display the editor falls back to 1240 x
// 660.
TEST (EditorSize, InitialSizeFromTheDisplay)
{
    struct Case
    {
        std::optional<juce::Rectangle<int>> display;
        juce::Point<int> expected;
    };
    const Case cases[] = {
        { juce::Rectangle<int> (0, 0, 900, 560), { 880, 500 } },
        { juce::Rectangle<int> (0, 0, 1920, 1080), { 1240, 660 } },
        { juce::Rectangle<int> (0, 0, 1024, 700), { 984, 620 } },
        { std::nullopt, { 1240, 660 } },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (TalwickEditor::initialSize (c.display), c.expected);
        auto s = openEditor (std::nullopt, {}, c.display);
        EXPECT_EQ (s->getEditor().getWidth(), c.expected.x);
        EXPECT_EQ (s->getEditor().getHeight(), c.expected.y);
    }
}

TEST (EditorSize, ResizeLimits)
{
    auto s = openEditor();
    // The resize limits live on the editor's constrainer, so a null constrainer would leave the
    // editor without limits and the test stops there.
    auto* constrainer = s->getEditor().getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 940);
    EXPECT_EQ (constrainer->getMinimumHeight(), 500);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2600);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1500);
    EXPECT_TRUE (s->getEditor().isResizable());
}

TEST (TuningControl, TextToPitch)
{
    // Typed text is mapped to an index into kTuneHz: 441 lands on 440, 443 on 442 and 436 on 432,
    // while text with no digits, an empty string and a number far too long each give a fixed
    // fallback rather than failing.
    const std::pair<const char*, int> cases[] = {
        { "441", 440 }, { "443", 442 }, { "A=432", 432 }, { "no digits", 432 }, { "444", 444 },
        { "436", 432 }, { "A = 4 4 2", 442 }, { "99999999999999999999", 440 }, { "", 432 },
    };
    for (const auto& [text, hz] : cases)
        EXPECT_EQ (talwick::kTuneHz[(size_t) talwick::tuneIndexFromText (text)], hz) << text;
    // The fractional index 2.7 is expected to show A=442, not the 444 found at index 3, while -1
    // and 9 are held at the first and last pitches.
    EXPECT_EQ (talwick::tuneTextFromIndex (2.7), "A=442");
    EXPECT_EQ (talwick::tuneTextFromIndex (-1), "A=432");
    EXPECT_EQ (talwick::tuneTextFromIndex (9), "A=444");
}

TEST (TuningControl, TypingSetsTheReferenceAsCustom)
{
    // Whatever is typed, refMode ends at 2 and refHz holds the nearest listed pitch, which the
    // slider then shows as "A=" and the whole number.
    const std::pair<const char*, float> cases[] = { { "441", 440.0f }, { "443", 442.0f }, { "A=432", 432.0f }, { "x", 432.0f } };
    for (const auto& [text, hz] : cases)
    {
        auto s = openEditor (std::nullopt, { { "refMode", "1" } }); // starts at A = 432 ...
        // With refMode 1 the shown pitch is already 432, and typing the shown pitch changes
        // nothing, so 432 cases first type 444 to make the later edit a real change.
        if (hz == 432.0f)
            s->type ("tuneSlider", "444"); // ... so move away first
        s->type ("tuneSlider", text);
        EXPECT_FLOAT_EQ (plain (*s, talwick::params::id::refHz), hz) << text;
        EXPECT_FLOAT_EQ (plain (*s, talwick::params::id::refMode), 2.0f) << text;
        EXPECT_EQ (componentAs<juce::Slider> (*s, "tuneSlider")->getTextFromValue (componentAs<juce::Slider> (*s, "tuneSlider")->getValue()),
                   "A=" + juce::String ((int) hz));
    }
}

// Counts value changes on whichever parameters it is attached to; gesture begin and end events are
// ignored.
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    int changes = 0;
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override {}
};

TEST (TuningControl, TheSamePitchAgainChangesNothing)
{
    auto s = openEditor();
    ChangeCounter counter;
    auto& params = s->getProcessor().parameters;
    params.getParameter ("refHz")->addListener (&counter);
    params.getParameter ("refMode")->addListener (&counter);

    // Typing the pitch already shown must not touch either parameter, so the default A = 440 mode
    // survives.
    s->type ("tuneSlider", "440"); // already the shown pitch: the A = 440 mode stays
    EXPECT_EQ (counter.changes, 0);
    EXPECT_FLOAT_EQ (plain (*s, "refMode"), 0.0f);

    s->type ("tuneSlider", "442");
    // A real change writes two parameters, refHz and refMode, hence two counts.
    EXPECT_EQ (counter.changes, 2);
    // The ticks let the slider pick up the new parameter values before the same pitch is typed
    // again in another spelling.
    s->ticks (2);
    s->type ("tuneSlider", "A=442");
    EXPECT_EQ (counter.changes, 2);

    // counter was declared after s, so it is destroyed first; removing it here keeps the
    // parameters from holding a pointer to a dead listener.
    params.getParameter ("refHz")->removeListener (&counter);
    params.getParameter ("refMode")->removeListener (&counter);
}

TEST (TuningControl, FollowsTheParametersOnTheNextTick)
{
    auto s = openEditor (std::nullopt, { { "refMode", "2" }, { "refHz", "443.5" } });
    // refHz 443.5 sits nearest to 444, which is index 3 on the slider.
    EXPECT_EQ (componentAs<juce::Slider> (*s, "tuneSlider")->getValue(), 3.0); // nearest is 444
    auto* mode = s->getProcessor().parameters.getParameter ("refMode");
    // Changing refMode as the host would, bypassing the slider, shows that the slider only follows
    // on the editor's next tick.
    mode->setValueNotifyingHost (mode->convertTo0to1 (1.0f));
    s->ticks (1);
    EXPECT_EQ (componentAs<juce::Slider> (*s, "tuneSlider")->getValue(), 0.0);
    EXPECT_FLOAT_EQ (plain (*s, "refMode"), 1.0f); // following never writes back
}

TEST (HeatMachine, ButtonTextKnobAndPanelFollowTheMode)
{
    const char* texts[] = { "HEAT", "AMP", "TAPE", "TUBE", "CASSETTE", "VINYL" };
    auto s = openEditor();
    auto& heatPanel = s->getEditor().getHeatPanel();
    // Mode 0 is revisited at the end so switching back from a machine to off is covered as well as
    // the first pass.
    for (int m : { 0, 1, 2, 3, 4, 5, 0 })
    {
        auto* mode = s->getProcessor().parameters.getParameter ("heatMode");
        mode->setValueNotifyingHost (mode->convertTo0to1 ((float) m));
        s->ticks (1);
        // The button shows the mode name followed by a space and a fixed UTF-8 suffix.
        EXPECT_EQ (componentAs<juce::Button> (*s, "heatButton")->getButtonText(),
                   juce::String (texts[m]) + " " + juce::String::fromUTF8 ("\xe2\x96\xbe"));
        EXPECT_EQ (s->find ("heatKnob")->isEnabled(), m != 0);
        EXPECT_EQ (heatPanel.isVisible(), m != 0);
        EXPECT_EQ (heatPanel.getMachine(), m);
        EXPECT_EQ (heatPanel.isVisualiserRunning(), m != 0);
    }
}

TEST (HeatMachine, PanelGrowsAndShrinksTheWindowBy196)
{
    auto s = openEditor();
    ASSERT_EQ (s->getEditor().getHeight(), 660);
    // Menu item ids are the mode plus one: item 2 is Amp (heatMode 1) and item 1 is Off.
    s->menu ("heatButton", 2); // Amp
    EXPECT_EQ (s->getEditor().getHeight(), 660); // the panel follows on the next tick
    s->ticks (1);
    // 660 + 196 = 856, which is the 190 px panel plus the 6 px gap the layout puts above it.
    EXPECT_EQ (s->getEditor().getHeight(), 856);
    EXPECT_FLOAT_EQ (plain (*s, "heatMode"), 1.0f);
    s->menu ("heatButton", 3); // Tape: machine to machine keeps the size
    s->ticks (1);
    EXPECT_EQ (s->getEditor().getHeight(), 856);
    s->menu ("heatButton", 1); // Off
    s->ticks (1);
    EXPECT_EQ (s->getEditor().getHeight(), 660);
    EXPECT_EQ (s->getEditor().getWidth(), 1240);
}

TEST (HeatMachine, OpeningWithHeatOnGrowsAtOnceWithinTheDisplay)
{
    struct Case
    {
        std::optional<juce::Rectangle<int>> display;
        int height;
    };
    const Case cases[] = {
        { std::nullopt, 856 },
        { juce::Rectangle<int> (0, 0, 1920, 1080), 856 },
        // 720 + 196 would not fit in 800 - 80: the height stays at the limit.
        { juce::Rectangle<int> (0, 0, 1280, 800), 720 },
    };
    for (const auto& c : cases)
    {
        // Here the growth happens during opening rather than on a tick, and the panel is visible
        // even when the height cannot grow.
        auto s = openEditor (std::nullopt, { { "heatMode", "4" } }, c.display);
        EXPECT_EQ (s->getEditor().getHeight(), c.height);
        EXPECT_TRUE (s->find ("heatPanel")->isVisible());
    }
}

TEST (HeatMachine, MenuTicksTheCurrentMachine)
{
    auto s = openEditor (std::nullopt, { { "heatMode", "3" } });
    juce::PopupMenu shown;
    // The presenter replaces the real popup and only keeps a copy of the menu, so its items can be
    // inspected without showing anything.
    s->getEditor().setMenuPresenter ([&shown] (const juce::PopupMenu& m, juce::Component&, std::function<void (int)>) { shown = m; });
    s->click (centreOf (*s, "heatButton"));
    std::vector<std::pair<juce::String, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it (shown); it.next();)
        items.emplace_back (it.getItem().text, it.getItem().isTicked);
    // heatMode 3 is Tube, so only that item carries the tick, and Off comes first.
    const std::vector<std::pair<juce::String, bool>> expected { { "Off", false }, { "Amp", false }, { "Tape", false },
                                                               { "Tube", true }, { "Cassette", false }, { "Vinyl", false } };
    EXPECT_EQ (items, expected);
}

TEST (MaskButtons, SetTheDegreeSwitches)
{
    struct Case
    {
        int scale;
        unsigned masks[5]; // FULL, NO 4TH, TRIAD, 1+5, ROOT
    };
    // Bit d - 1 stands for degree d. For Major, 0x77 clears bit 3 (degree 4), 21 is bits 0, 2, 4
    // (degrees 1, 3, 5) and 17 is degrees 1 and 5. For Chromatic, 4063 clears degree 6, 145 is
    // bits 0, 4, 7 and 129 bits 0 and 7.
    const Case cases[] = {
        { 0, { 0x7f, 0x77, 21, 17, 1 } },        // Major: seven scale degrees
        { 5, { 0x7f, 0x77, 21, 17, 1 } },        // Phrygian
        { 9, { 4095, 4063, 145, 129, 1 } },      // Chromatic: semitones, TRIAD = 1, 5, 8
        { 10, { 4095, 4063, 145, 129, 1 } },     // Custom
    };
    for (const auto& c : cases)
    {
        auto s = openEditor (std::nullopt, { { "scale", std::to_string (c.scale) } });
        // Buttons are clicked in turn on one editor, and each expected mask is exact, so every
        // button must overwrite all twelve switches rather than add to the previous ones.
        for (int b = 0; b < 5; ++b)
        {
            s->click (centreOf (*s, "maskButtons" + juce::String (b)));
            unsigned mask = 0;
            for (int d = 1; d <= 12; ++d)
                mask |= plain (*s, talwick::params::degreeId (d).toRawUTF8()) > 0.5f ? 1u << (d - 1) : 0u;
            EXPECT_EQ (mask, c.masks[b]) << "scale " << c.scale << " button " << b;
        }
    }
}

TEST (MaskButtons, TextsTooltipsAndId)
{
    auto s = openEditor();
    const char* texts[] = { "FULL", "NO 4TH", "TRIAD", "1+5", "ROOT" };
    for (int b = 0; b < 5; ++b)
    {
        auto* button = componentAs<juce::TextButton> (*s, "maskButtons" + juce::String (b));
        EXPECT_EQ (button->getButtonText(), texts[b]);
        // All five share the component id "seg".
        EXPECT_EQ (button->getComponentID(), "seg");
        EXPECT_FALSE (button->getTooltip().isEmpty());
    }
}

TEST (ResetButton, TextFollowsTheSelectionAndResetsWhatItSays)
{
    auto s = openEditor();
    auto& proc = s->getProcessor();
    auto* reset = componentAs<juce::TextButton> (*s, "resetButton");
    EXPECT_EQ (reset->getButtonText(), "RESET DOTS");
    EXPECT_EQ (reset->getTooltip(), "Clears every per-dot tweak you have made.");

    // Let the first placement arrive first: a new placement drops the selection.
    s->ticks (2);
    s->getEditor().getEqView().setSelection ({ 2, 5 });
    s->ticks (1);
    // Dots 1, 2 and 5 are tweaked but only 2 and 5 are selected, so one click can show both what
    // is reset and what is kept.
    for (size_t i : { 1u, 2u, 5u })
    {
        proc.dotGainOffsetDb[i].store (6.0f);
        proc.dotQScale[i].store (2.0f);
    }
    EXPECT_EQ (reset->getButtonText(), "RESET SELECTED");
    EXPECT_EQ (reset->getTooltip(), "Resets only the selected dots.");
    s->click (centreOf (*s, "resetButton"));
    EXPECT_EQ (proc.dotGainOffsetDb[1].load(), 6.0f); // not selected: kept
    EXPECT_EQ (proc.dotQScale[1].load(), 2.0f);
    EXPECT_EQ (proc.dotGainOffsetDb[5].load(), 0.0f);
    // A reset dot returns to a 0 dB gain offset and a Q scale of 1.
    EXPECT_EQ (proc.dotQScale[2].load(), 1.0f);

    s->getEditor().getEqView().setSelection ({});
    // The button text follows the selection only after a tick.
    s->ticks (1);
    EXPECT_EQ (reset->getButtonText(), "RESET DOTS");
    proc.dotGainOffsetDb[1].store (6.0f);
    proc.dotQScale[1].store (2.0f);
    s->click (centreOf (*s, "resetButton"));
    EXPECT_EQ (proc.dotGainOffsetDb[1].load(), 0.0f);
    EXPECT_EQ (proc.dotQScale[1].load(), 1.0f);
}

TEST (Overlays, HelpAndAboutCoverTheEditorUntilClicked)
{
    auto s = openEditor();
    EXPECT_FALSE (s->find ("routing")->isVisible());
    EXPECT_FALSE (s->find ("about")->isVisible());
    EXPECT_FALSE (s->find ("banner")->isVisible());
    s->click (centreOf (*s, "helpButton"));
    EXPECT_TRUE (s->find ("routing")->isVisible());
    auto& editor = s->getEditor();
    // The routing overlay must be above every other direct child of the editor, or clicks could
    // reach the controls under it.
    for (auto& [name, c] : editor.namedComponents())
        if (c->getParentComponent() == &editor && name != "routing")
        {
            EXPECT_GT (editor.getIndexOfChildComponent (s->find ("routing")), editor.getIndexOfChildComponent (c)) << name;
        }

    const float inverse = plain (*s, "inverse");
    // The click lands on the overlay, which closes and swallows it, so the inverse parameter keeps
    // its value.
    s->click (centreOf (*s, "inverseButton")); // lands on the overlay, which closes
    EXPECT_FALSE (s->find ("routing")->isVisible());
    EXPECT_EQ (plain (*s, "inverse"), inverse);

    s->click (centreOf (*s, "aboutButton"));
    EXPECT_TRUE (s->find ("about")->isVisible());
    // A click anywhere on the about overlay, here near the top-left corner, closes it.
    s->click ({ 5.0f, 5.0f });
    EXPECT_FALSE (s->find ("about")->isVisible());
}

TEST (Controls, TogglesAreAttached)
{
    auto s = openEditor();
    const std::pair<const char*, const char*> toggles[] = {
        { "inverseButton", "inverse" }, { "soloButton", "soloComb" }, { "soloRemovedButton", "soloRemoved" },
        { "midiFollowButton", "chordFollow" }, { "harmonicsButton", "harmonics" }, { "limiterButton", "limiter" },
    };
    for (const auto& [name, id] : toggles)
    {
        const float before = plain (*s, id);
        s->click (centreOf (*s, name));
        // Each click flips the parameter between 0 and 1, and the button's toggle state must match
        // the new value.
        EXPECT_FLOAT_EQ (plain (*s, id), 1.0f - before) << name;
        EXPECT_EQ (componentAs<juce::Button> (*s, name)->getToggleState(), before < 0.5f) << name;
    }
}
} // namespace
