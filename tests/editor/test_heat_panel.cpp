// The HEAT panel through the editor driver: which controls each machine
// shows, the amp type buttons and host automation, and the layout.
#include "tests/editor/GuiFixture.h"

#include "plugin/Parameters.h"
#include "plugin/editor/HeatPanel.h"

#include <set>
#include <thread>

namespace
{
using talwick::HeatPanel;
using talwick::test::centreOf;
using talwick::test::componentAs;
using talwick::test::openEditor;
using talwick::test::plain;

// Checks the HEAT panel through an editor session. setMachine writes heatMode as a host would,
// then runs one tick so the panel catches up on the message thread. visibleMachineControls reads
// back which of these machine knobs and which of the four amp type buttons are visible. HostSide
// listens to one parameter and counts value changes and gesture starts, separating what the editor
// sends to the host from what it only shows. panelImage renders the panel alone for pixel
// comparisons between machines, and the layout tests compare exact bounds at three window sizes
// and at degenerate ones.
const char* const kMachineKnobNames[] = { "tapeWowKnob", "tapeCrossKnob", "tubeBiasKnob", "tubeSagKnob", "cassAgeKnob",
                                          "cassHissKnob", "vinylWearKnob", "vinylCrackleKnob", "ampDriveKnob" };

void setMachine (talwick::cli::GuiSession& s, int machine)
{
    // The parameter stores 0..1, so the machine number goes through convertTo0to1.
    // setValueNotifyingHost makes the change look like host automation.
    auto* mode = s.getProcessor().parameters.getParameter (talwick::params::id::heatMode);
    mode->setValueNotifyingHost (mode->convertTo0to1 ((float) machine));
    // One tick lets the editor apply the change. Without it the panel would still show the
    // previous machine when the checks run.
    s.ticks (1);
}

std::set<juce::String> visibleMachineControls (talwick::cli::GuiSession& s)
{
    std::set<juce::String> shown;
    for (const auto* name : kMachineKnobNames)
        if (s.find ("heatPanel." + juce::String (name))->isVisible())
            shown.insert (name);
    for (int i = 0; i < 4; ++i)
        if (s.find ("heatPanel.ampTypeButtons" + juce::String (i))->isVisible())
            shown.insert ("ampTypeButtons" + juce::String (i));
    return shown;
}

// Counts what reaches the host from one parameter: value changes and gestures.
struct HostSide : juce::AudioProcessorParameter::Listener
{
    explicit HostSide (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~HostSide() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    // Only gesture starts are counted, so a begin/end pair adds one.
    void parameterGestureChanged (int, bool starting) override { gestures += starting ? 1 : 0; }

    juce::AudioProcessorParameter& param;
    // These are atomic because one test changes the parameter from another thread, and the
    // listener is called on that thread.
    std::atomic<int> changes { 0 }, gestures { 0 };
};

juce::Image panelImage (talwick::cli::GuiSession& s)
{
    auto& panel = s.getEditor().getHeatPanel();
    // Renders the panel alone at scale 1, children included. Pixel coordinates are therefore
    // panel-local, like getSlot and getLabelRow.
    return panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
}
} // namespace

TEST (HeatPanel, EachMachineShowsItsOwnControlsAndLabels)
{
    struct Case
    {
        int machine;
        std::set<juce::String> shown;
        const char *first, *second;
    };
    // The machines run in the order 2, 5, 3, 4, 1, 0, so each step also checks that switching
    // hides the previous machine's controls. Machine 0 shows no machine controls and empty labels.
    // Amp (1) shows its four type buttons plus its drive knob.
    const Case cases[] = {
        { 2, { "tapeWowKnob", "tapeCrossKnob" }, "WOW", "XTALK" },
        { 5, { "vinylWearKnob", "vinylCrackleKnob" }, "WEAR", "CRACKLE" }, // Tape -> Vinyl
        { 3, { "tubeBiasKnob", "tubeSagKnob" }, "BIAS", "SAG" },
        { 4, { "cassAgeKnob", "cassHissKnob" }, "AGE", "HISS" },
        { 1, { "ampTypeButtons0", "ampTypeButtons1", "ampTypeButtons2", "ampTypeButtons3", "ampDriveKnob" }, "TYPE", "DRIVE" },
        { 0, {}, "", "" },
    };
    auto s = openEditor();
    auto& panel = s->getEditor().getHeatPanel();
    for (const auto& c : cases)
    {
        setMachine (*s, c.machine);
        EXPECT_EQ (panel.getMachine(), c.machine);
        EXPECT_EQ (visibleMachineControls (*s), c.shown) << c.machine;
        EXPECT_EQ (HeatPanel::firstLabel (c.machine), c.first);
        EXPECT_EQ (HeatPanel::secondLabel (c.machine), c.second);
        // COLOR, GAIN and MATCH stay whatever the machine.
        for (const auto* name : { "heatPanel.colorKnob", "heatPanel.gainKnob", "heatPanel.matchButton", "heatPanel.viz" })
            EXPECT_TRUE (s->find (name)->isVisible()) << name;
    }
}

TEST (HeatPanel, FirstControlsSitInSlotOneSecondInSlotTwo)
{
    auto s = openEditor (std::nullopt, { { "heatMode", "2" } });
    auto& panel = s->getEditor().getHeatPanel();
    for (int i = 0; i < HeatPanel::kNumMachineKnobs; ++i)
    {
        // Knob indices follow kMachineKnobNames, which alternate each machine's first and second
        // control. Even indices therefore go to slot 1 and odd ones to slot 2. ampDrive (index 8)
        // is the exception: it is even but goes to slot 2, since slot 1 holds the amp type
        // buttons.
        const bool first = i % 2 == 0 && i != HeatPanel::ampDrive;
        const auto slot = panel.getSlot (first ? 1 : 2);
        // Every knob, visible or not, fills its slot less 3 px on each side. For example, a slot
        // at x 869, 113 px wide, gives a knob at 872, 107 px wide.
        EXPECT_EQ (panel.getMachineKnob ((HeatPanel::MachineKnob) i).getBounds(), slot.withTrimmedLeft (3).withTrimmedRight (3))
            << kMachineKnobNames[i];
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (panel.getSlot (1).contains (panel.getAmpTypeButton (i).getBounds())) << i;
}

TEST (HeatPanel, LabelsAreDrawnOverTheirSlots)
{
    // The label row over a machine slot holds ink in the label colour only
    // while that machine has a label there; switching machines redraws it.
    auto s = openEditor (std::nullopt, { { "heatMode", "2" } });
    auto& panel = s->getEditor().getHeatPanel();
    // Counts pixels brighter than 0.4 as label ink.
    auto inkIn = [&] (const juce::Image& img, juce::Rectangle<int> area) {
        int ink = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ink += img.getPixelAt (x, y).getBrightness() > 0.4f ? 1 : 0;
        return ink;
    };
    const auto row = panel.getLabelRow();
    // A slot's label area takes the slot's columns and the label row's top and height.
    auto labelArea = [&] (int slot) { return panel.getSlot (slot).withY (row.getY()).withHeight (row.getHeight()); };

    // The editor opened on heatMode 2, so this is the tape picture; setMachine then switches to
    // vinyl (5).
    const auto tape = panelImage (*s);
    setMachine (*s, 5);
    const auto vinyl = panelImage (*s);
    for (int slot = 0; slot < 4; ++slot)
    {
        EXPECT_GT (inkIn (tape, labelArea (slot)), 20) << slot;
        EXPECT_GT (inkIn (vinyl, labelArea (slot)), 20) << slot;
    }
    // "XTALK" and "CRACKLE" differ in width: slot 2 holds more ink for Vinyl.
    EXPECT_GT (inkIn (vinyl, labelArea (2)), inkIn (tape, labelArea (2)));
    // COLOR and GAIN do not change with the machine.
    for (int slot : { 0, 3 })
    {
        const auto a = labelArea (slot);
        for (int y = a.getY(); y < a.getBottom(); ++y)
            for (int x = a.getX(); x < a.getRight(); ++x)
                ASSERT_EQ (tape.getPixelAt (x, y), vinyl.getPixelAt (x, y)) << x << "," << y;
    }
}

TEST (HeatPanel, AmpDrawsTheTypeAreaBehindItsButtons)
{
    auto s = openEditor (std::nullopt, { { "heatMode", "2" } });
    auto& panel = s->getEditor().getHeatPanel();
    const auto area = panel.getAmpTypeArea();
    // Inside the area, past its rounded corner, above the buttons and left
    // of the label: nothing else draws there.
    const juce::Point<int> probe (area.getX() + 12, area.getY() + 2);
    const auto tape = panelImage (*s).getPixelAt (probe.x, probe.y);
    setMachine (*s, 1);
    const auto amp = panelImage (*s).getPixelAt (probe.x, probe.y);
    EXPECT_LT (amp.getBrightness(), tape.getBrightness() - 0.05f) << amp.toDisplayString (true) << " " << tape.toDisplayString (true);
}

TEST (HeatPanel, AmpButtonsSetTheTypeAsOneGestureInOneRadioGroup)
{
    auto s = openEditor (std::nullopt, { { "heatMode", "1" }, { "ampType", "0" } });
    HostSide host (*s->getProcessor().parameters.getParameter (talwick::params::id::ampType));
    const char* texts[] = { "CLEAN", "EDGE", "CRUNCH", "LEAD" };
    // Starting from 0, the order 2, 1, 3, 0 makes every click change the current value. Each click
    // must then yield exactly one host change and one gesture.
    for (int i : { 2, 1, 3, 0 })
    {
        const int changesBefore = host.changes, gesturesBefore = host.gestures;
        s->click (centreOf (*s, "heatPanel.ampTypeButtons" + juce::String (i)));
        // The tick lets the radio toggles update before they are checked.
        s->ticks (1);
        EXPECT_FLOAT_EQ (plain (*s, "ampType"), (float) i);
        EXPECT_EQ (host.changes - changesBefore, 1);
        EXPECT_EQ (host.gestures - gesturesBefore, 1);
        for (int b = 0; b < 4; ++b)
        {
            auto* button = componentAs<juce::TextButton> (*s, "heatPanel.ampTypeButtons" + juce::String (b));
            EXPECT_EQ (button->getToggleState(), b == i) << i << " " << b;
            EXPECT_EQ (button->getButtonText(), texts[b]);
            EXPECT_EQ (button->getComponentID(), "seg");
            // All four buttons share one radio group, which is why lighting one leaves the other
            // three off.
            EXPECT_EQ (button->getRadioGroupId(), HeatPanel::kAmpTypeRadioGroup);
        }
    }
}

TEST (HeatPanel, AutomationFromAnotherThreadLightsLeadWithoutSendingAChange)
{
    auto s = openEditor (std::nullopt, { { "heatMode", "1" }, { "ampType", "0" } });
    auto lit = [&] {
        std::vector<bool> states;
        for (int b = 0; b < 4; ++b)
            states.push_back (componentAs<juce::Button> (*s, "heatPanel.ampTypeButtons" + juce::String (b))->getToggleState());
        return states;
    };
    ASSERT_EQ (lit(), (std::vector<bool> { true, false, false, false }));

    auto& param = *s->getProcessor().parameters.getParameter (talwick::params::id::ampType);
    HostSide host (param);
    // The listener is attached before the thread starts, so the single change counted below is
    // this call.
    std::thread automation ([&param] { param.setValueNotifyingHost (param.convertTo0to1 (3.0f)); });
    automation.join();
    // The buttons are only touched on the message thread, after the update.
    EXPECT_EQ (lit(), (std::vector<bool> { true, false, false, false }));
    // The tick runs the message-thread update, which lights LEAD (index 3) and clears CLEAN.
    s->ticks (1);
    EXPECT_EQ (lit(), (std::vector<bool> { false, false, false, true }));
    EXPECT_EQ (host.changes, 1); // the automation itself, nothing echoed back
    EXPECT_EQ (host.gestures, 0);
    EXPECT_FLOAT_EQ (plain (*s, "ampType"), 3.0f);
}

TEST (HeatPanel, MatchAndKnobsAreAttached)
{
    // Machine 3 makes the tube knobs visible so they can be dragged. Match starts on, so one click
    // must turn it off.
    auto s = openEditor (std::nullopt, { { "heatMode", "3" }, { "heatMatch", "1" } });
    auto* match = componentAs<juce::TextButton> (*s, "heatPanel.matchButton");
    EXPECT_EQ (match->getButtonText(), "MATCH");
    EXPECT_TRUE (match->getToggleState());
    s->click (centreOf (*s, "heatPanel.matchButton"));
    EXPECT_FLOAT_EQ (plain (*s, "heatMatch"), 0.0f);

    const std::pair<const char*, const char*> knobs[] = {
        { "heatPanel.colorKnob", "heatColor" }, { "heatPanel.gainKnob", "heatGain" }, { "heatPanel.tubeBiasKnob", "tubeBias" },
        { "heatPanel.tubeSagKnob", "tubeSag" },
    };
    for (const auto& [name, id] : knobs)
    {
        auto* knob = componentAs<juce::Slider> (*s, name);
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag) << name;
        // All four knobs share one style and a 62 × 16 editable text box.
        EXPECT_EQ (knob->getTextBoxWidth(), 62) << name;
        EXPECT_EQ (knob->getTextBoxHeight(), 16) << name;
        EXPECT_TRUE (knob->isTextBoxEditable()) << name;
        EXPECT_FALSE (knob->getTooltip().isEmpty()) << name;
        const float before = plain (*s, id);
        // Dragging 40 px up from a knob's centre must raise its parameter.
        s->drag (centreOf (*s, name), centreOf (*s, name) - juce::Point<float> (0.0f, 40.0f));
        EXPECT_GT (plain (*s, id), before) << name;
    }
}

TEST (HeatPanel, LayoutAtTheUsualHeightAndTheWindowExtremes)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        int width, height;
        R viz, match, labelRow, color, first, second, gain, typeArea;
    };
    // Panel-local. Panel width = editor width - 20; the control section is
    // half the usable width but at most 452 px, the visualiser takes the rest.
    const Case cases[] = {
        { 1240, 660, { 12, 8, 734, 174 }, { 939, 9, 86, 24 }, { 756, 36, 452, 15 }, { 759, 51, 107, 131 }, { 872, 51, 107, 131 },
          { 985, 51, 107, 131 }, { 1098, 51, 107, 131 }, { 874, 48, 102, 121 } },
        { 940, 500, { 12, 8, 438, 174 }, { 641, 9, 86, 24 }, { 460, 36, 448, 15 }, { 463, 51, 106, 131 }, { 575, 51, 106, 131 },
          { 687, 51, 106, 131 }, { 799, 51, 106, 131 }, { 577, 48, 102, 121 } },
        { 2600, 1500, { 12, 8, 2094, 174 }, { 2299, 9, 86, 24 }, { 2116, 36, 452, 15 }, { 2119, 51, 107, 131 },
          { 2232, 51, 107, 131 }, { 2345, 51, 107, 131 }, { 2458, 51, 107, 131 }, { 2234, 48, 102, 121 } },
    };
    for (const auto& c : cases)
    {
        auto s = openEditor (juce::Point<int> (c.width, c.height), { { "heatMode", "1" } });
        auto& panel = s->getEditor().getHeatPanel();
        ASSERT_EQ (s->getEditor().getHeight(), c.height);
        // At each of these sizes the panel is 190 high and ends 10 px above the editor's bottom.
        EXPECT_EQ (panel.getBounds().getHeight(), 190) << c.width;
        EXPECT_EQ (panel.getBounds().getWidth(), c.width - 20) << c.width;
        EXPECT_EQ (panel.getBounds().getBottom(), c.height - 10) << c.width;
        EXPECT_EQ (panel.getViz().getBounds(), c.viz) << c.width;
        EXPECT_EQ (panel.getMatchButton().getBounds(), c.match) << c.width;
        EXPECT_EQ (panel.getLabelRow(), c.labelRow) << c.width;
        EXPECT_EQ (panel.getColorKnob().getBounds(), c.color) << c.width;
        EXPECT_EQ (panel.getMachineKnob (HeatPanel::tapeWow).getBounds(), c.first) << c.width;
        EXPECT_EQ (panel.getMachineKnob (HeatPanel::ampDrive).getBounds(), c.second) << c.width;
        EXPECT_EQ (panel.getGainKnob().getBounds(), c.gain) << c.width;
        EXPECT_EQ (panel.getAmpTypeArea(), c.typeArea) << c.width;

        // The type buttons: 26, 26, 26 and 28 px, 3 px apart, 96 px wide,
        // 3 px inside the area at the top and at the bottom.
        const int heights[] = { 26, 26, 26, 28 };
        int y = c.typeArea.getY() + 3;
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (panel.getAmpTypeButton (i).getBounds(), R (c.typeArea.getX() + 3, y, 96, heights[i])) << c.width << " " << i;
            y += heights[i] + 3;
        }
        // The loop adds 3 px after the last button, so it must end on the area's bottom. The sum
        // is 3 + 26 + 3 + 26 + 3 + 26 + 3 + 28 + 3 = 121, the area's height.
        EXPECT_EQ (y, c.typeArea.getBottom()) << c.width;
    }
}

TEST (HeatPanel, NarrowAndFlatPanelsKeepEverySizeNonNegative)
{
    using R = juce::Rectangle<int>;
    // Outside the editor's limits: the control section never drops below
    // 320 px while there is room, and a flat panel squeezes the knobs away.
    talwick::TalwickProcessor proc;
    talwick::TalwickLookAndFeel lnf;
    HeatPanel panel (lnf, proc);
    // The amp machine is chosen so the type buttons are laid out as well.
    panel.setMachine (1);
    panel.setSize (500, 190);
    // At 500 wide, 476 px are usable. The 320 px section minimum leaves 156, less the 10 px gap,
    // so the viz is 146 wide. The section starts at 168, slot 1 at 168 + 80 = 248, and its buttons
    // sit 4 px in, 72 wide.
    EXPECT_EQ (panel.getViz().getBounds(), R (12, 8, 146, 174));
    EXPECT_EQ (panel.getSlot (1), R (248, 51, 80, 131));
    EXPECT_EQ (panel.getAmpTypeButton (0).getBounds(), R (252, 51, 72, 26));

    // The sizes go down to zero by zero, and every child must keep a width and height of at least
    // 0.
    for (const auto size : { juce::Point<int> (20, 10), juce::Point<int> (300, 40), juce::Point<int> (0, 0) })
    {
        panel.setSize (size.x, size.y);
        for (auto* child : panel.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0) << size.toString();
            EXPECT_GE (child->getHeight(), 0) << size.toString();
        }
        // jmax keeps the image at least 1 × 1 for the zero size. Painting must still run through
        // at each of these sizes.
        juce::Image img (juce::Image::ARGB, juce::jmax (1, size.x), juce::jmax (1, size.y), true);
        juce::Graphics g (img);
        panel.paintEntireComponent (g, true);
    }
}
