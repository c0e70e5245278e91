/*
 * A control panel for the HEAT stage. A visualiser sits beside a MATCH toggle and four knob slots:
 * COLOR in slot 0, GAIN in slot 3, and in slots 1 and 2 whatever the machine chosen with
 * setMachine uses, either a pair of machine knobs or the amp type buttons with the drive knob. The
 * knobs and the toggle are bound to processor parameters through attachments. The amp type buttons
 * instead write the ampType parameter themselves and listen for its changes, which reach the
 * message thread through an async update before syncAmpTypeButtons relights them. resized computes
 * the slot rectangles that paint reuses for labels and the type-button backdrop, and
 * setVisualiserRunning starts and stops the visualiser's timer.
 */
#include "plugin/editor/HeatPanel.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

namespace talwick
{
namespace
{
// Pairs a parameter ID with the tooltip of the knob bound to it.
struct KnobInfo
{
    const char* paramId;
    const char* tooltip;
};

// Indexed like machineKnobs, so entry i sets up knob i; namedChildren pairs each knob with the
// name at the same index of kMachineKnobNames.
const KnobInfo kMachineKnobs[HeatPanel::kNumMachineKnobs] = {
    { params::id::tapeWow, "Wow and flutter: the slow pitch waver of a real tape transport." },
    { params::id::tapeCross, "Crosstalk: how much the left and right channels bleed into each other." },
    { params::id::tubeBias, "Bias: pushes the tube toward asymmetric, even-harmonic warmth." },
    { params::id::tubeSag, "Sag: the supply dips under load, so loud moments compress and bloom." },
    { params::id::cassAge, "Age: a worn cassette loses its top end. More age, darker tape." },
    { params::id::cassHiss, "Tape hiss level. Zero is silent." },
    { params::id::vinylWear, "Wear: groove damage dulls the highs and thickens the mids." },
    { params::id::vinylCrackle, "Surface crackle level. Zero is silent." },
    { params::id::ampDrive, "Overdrive into the amp's front end." },
};

const char* const kMachineKnobNames[HeatPanel::kNumMachineKnobs] = {
    "tapeWowKnob", "tapeCrossKnob", "tubeBiasKnob", "tubeSagKnob", "cassAgeKnob",
    "cassHissKnob", "vinylWearKnob", "vinylCrackleKnob", "ampDriveKnob",
};

// The button texts follow the parameter's order, because button i sets ampType to i.
const char* const kAmpTypeTexts[HeatPanel::kNumAmpTypes] = { "CLEAN", "EDGE", "CRUNCH", "LEAD" };

// UTF-8: the dashes are real em dashes.
const char* const kAmpTypeTips[HeatPanel::kNumAmpTypes] = {
    "CLEAN: a Fender Deluxe Reverb \xe2\x80\x94 body, sparkle, almost no grit.",
    "EDGE: a 1964 Vox AC30 Top Boost on the edge of breakup \xe2\x80\x94 chime that bites when you dig in.",
    "CRUNCH: a 1964 Marshall JTM-45 crunch channel \xe2\x80\x94 the classic pushed British rhythm tone.",
    "LEAD: a Bogner Uberschall, high gain \xe2\x80\x94 tight, saturated and singing.",
};

// Per machine (0 Off .. 5 Vinyl), the labels over slots 1 and 2.
const char* const kFirstLabels[] = { "", "TYPE", "WOW", "BIAS", "AGE", "WEAR" };
// Index 0 is empty, but paint skips the labels over slots 1 and 2 for machine 0 anyway.
const char* const kSecondLabels[] = { "", "DRIVE", "XTALK", "SAG", "HISS", "CRACKLE" };

// Which machine knobs each machine shows (none for Off; Amp has its type
// buttons in slot 1).
struct Shown
{
    // Indices into machineKnobs, or -1 for a slot with no knob.
    int first, second;
};
const Shown kShownKnobs[] = { { -1, -1 },
                              { -1, HeatPanel::ampDrive },
                              { HeatPanel::tapeWow, HeatPanel::tapeCross },
                              { HeatPanel::tubeBias, HeatPanel::tubeSag },
                              { HeatPanel::cassAge, HeatPanel::cassHiss },
                              { HeatPanel::vinylWear, HeatPanel::vinylCrackle } };

// Negative sizes become 0, so a panel too small for its layout gets empty bounds rather than
// inverted ones.
juce::Rectangle<int> rect (int x, int y, int w, int h)
{
    return { x, y, juce::jmax (0, w), juce::jmax (0, h) };
}

// Keeps any machine number within the six table rows, so values below 0 act as Off and values
// above 5 act as Vinyl.
int clampMachine (int m)
{
    return juce::jlimit (0, 5, m);
}
} // namespace

HeatPanel::HeatPanel (TalwickLookAndFeel& lf, TalwickProcessor& p) : lookAndFeel (lf), processor (p), viz (p)
{
    addAndMakeVisible (viz);

    for (int i = 0; i < kNumMachineKnobs; ++i)
    {
        setupKnob (machineKnobs[(size_t) i], kMachineKnobs[i].paramId, kMachineKnobs[i].tooltip);
        // Stays hidden until setMachine shows the pair its machine uses.
        machineKnobs[(size_t) i].setVisible (false);
    }
    setupKnob (colorKnob, params::id::heatColor,
               "Exciter: adds fresh harmonic sparkle (right) or darkens the drive (left). Parallel, so the dry body stays put.");
    setupKnob (gainKnob, params::id::heatGain, "Output trim for the HEAT stage.");

    for (int i = 0; i < kNumAmpTypes; ++i)
    {
        auto& b = ampTypeButtons[(size_t) i];
        b.setButtonText (kAmpTypeTexts[i]);
        b.setComponentID ("seg");
        b.setTooltip (juce::String::fromUTF8 (kAmpTypeTips[i]));
        b.setClickingTogglesState (true);
        // The radio group allows only one type button to be lit at a time.
        b.setRadioGroupId (kAmpTypeRadioGroup);
        // Lighting one button turns the others off with a click message of
        // their own; only the button that ends up lit sets the type.
        b.onClick = [this, i] {
            if (ampTypeButtons[(size_t) i].getToggleState())
                setAmpType (i);
        };
        // Added hidden; setMachine shows the buttons only for machine 1.
        addChildComponent (b);
    }

    matchButton.setClickingTogglesState (true);
    matchButton.setTooltip ("Auto gain match: HEAT stays as loud as the dry signal, so more drive means more character, not just more volume.");
    addAndMakeVisible (matchButton);
    // The attachment keeps matchButton and the heatMatch parameter in step in both directions.
    matchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters, params::id::heatMatch,
                                                                                              matchButton);

    // Lights the button for the current type before listening for later changes.
    syncAmpTypeButtons();
    processor.parameters.addParameterListener (params::id::ampType, this);
}

HeatPanel::~HeatPanel()
{
    // The listener is removed first so no new update gets queued, then any pending update is
    // cancelled so handleAsyncUpdate cannot run during destruction; the visualiser's timer is
    // stopped last.
    processor.parameters.removeParameterListener (params::id::ampType, this);
    cancelPendingUpdate();
    viz.stopTimer();
}

void HeatPanel::setupKnob (juce::Slider& knob, const char* paramId, const juce::String& tooltip)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 62, 16);
    knob.setTooltip (tooltip);
    addAndMakeVisible (knob);
    // Each knob's attachment is kept alive in sliderAttachments for the panel's lifetime, which
    // keeps the knob and its parameter in sync.
    sliderAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, paramId, knob));
}

//==============================================================================
juce::String HeatPanel::firstLabel (int m)
{
    return kFirstLabels[clampMachine (m)];
}

juce::String HeatPanel::secondLabel (int m)
{
    return kSecondLabels[clampMachine (m)];
}

// Hides every machine knob and type button, then shows only what the machine's table row lists.
// machine is stored as given; the lookups clamp it.
void HeatPanel::setMachine (int m)
{
    machine = m;
    for (auto& knob : machineKnobs)
        knob.setVisible (false);
    for (auto& b : ampTypeButtons)
        b.setVisible (false);

    const auto shown = kShownKnobs[clampMachine (m)];
    // Amp, machine 1, fills slot 1 with its type buttons instead of a knob.
    if (m == 1)
        for (auto& b : ampTypeButtons)
            b.setVisible (true);
    if (shown.first >= 0)
        machineKnobs[(size_t) shown.first].setVisible (true);
    if (shown.second >= 0)
        machineKnobs[(size_t) shown.second].setVisible (true);
    repaint();
}

void HeatPanel::setVisualiserRunning (bool shouldRun)
{
    if (shouldRun)
    {
        // The guard keeps repeated calls from restarting the timer's countdown.
        if (! viz.isTimerRunning())
            viz.startTimer (kVisualiserMs);
    }
    else
    {
        viz.stopTimer();
    }
}

//==============================================================================
void HeatPanel::setAmpType (int index)
{
    // The change is wrapped in a gesture so the host records one edit, and convertTo0to1 turns the
    // type index into the normalised value. Nothing happens if the parameter isn't found.
    if (auto* param = processor.parameters.getParameter (params::id::ampType))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 ((float) index));
        param->endChangeGesture();
    }
}

void HeatPanel::parameterChanged (const juce::String&, float)
{
    // Host automation arrives on any thread: only the message thread
    // touches the buttons.
    triggerAsyncUpdate();
}

void HeatPanel::handleAsyncUpdate()
{
    syncAmpTypeButtons();
}

void HeatPanel::syncAmpTypeButtons()
{
    const float type = processor.parameters.getRawParameterValue (params::id::ampType)->load();
    // Truncates the raw value and clamps it to 0..3: 0.5 lights CLEAN, 1.7 lights EDGE, 2.0 lights
    // CRUNCH and 2.4 lights LEAD.
    const int lit = type < 1.0f ? 0 : type > 2.0f ? 3 : (int) type;
    for (int i = 0; i < kNumAmpTypes; ++i)
        ampTypeButtons[(size_t) i].setToggleState (i == lit, juce::dontSendNotification);
}

//==============================================================================
void HeatPanel::resized()
{
    // There is a 12 px margin on each side, a controls column of width d, and the visualiser takes
    // the rest. Example: 800 x 200 gives u = 776 and d = 388 (half of u, held between 320 and 452
    // and never above u). That leaves a 378 px visualiser, a 10 px gap, and e = 184 px of height
    // inside the 8 px top and bottom margins.
    const int W = getWidth(), H = getHeight();
    const int u = juce::jmax (W - 24, 0);
    const int d = juce::jmin (juce::jmax (u / 2, 320), u, 452);
    const int b = u - d;
    const int e = juce::jmax (H - 16, 0);

    viz.setBounds (rect (12, 8, b - juce::jmin (b, 10), e));

    // Controls: MATCH on top, then the label row, then four knob slots.
    const int cx = 12 + b;
    const int t = juce::jmin (e, 26);
    matchButton.setBounds (rect (cx, 8, d, t).withSizeKeepingCentre (86, 24));
    // The gap and label row shrink when height runs short, and the knobs get what remains; 184 px
    // splits into 26 + 2 + 15 px, with 141 px left for the knobs.
    const int gap = juce::jmin (e - t, 2);
    int rest = e - t - gap;
    labelRow = rect (cx, 8 + t + gap, d, juce::jmin (rest, 15));
    rest -= labelRow.getHeight();
    const int k = rest;
    const int slotY = labelRow.getBottom();
    {
        int left = d, x = cx;
        for (auto& slot : slots)
        {
            // Each slot is a quarter of d, capped by what is left so the four slots never exceed
            // d; any remainder from d / 4 stays unused at the right.
            const int w = juce::jmin (d / 4, left);
            slot = rect (x, slotY, w, k);
            x += w;
            left -= w;
        }
    }

    auto placeKnob = [] (juce::Slider& knob, juce::Rectangle<int> slot) {
        knob.setBounds (rect (slot.getX() + 3, slot.getY(), slot.getWidth() - 6, slot.getHeight()));
    };
    placeKnob (colorKnob, slots[0]);
    for (int i = 0; i < kNumMachineKnobs; ++i)
        placeKnob (machineKnobs[(size_t) i], (i % 2 == 0 && i != ampDrive) ? slots[1] : slots[2]);
    placeKnob (gainKnob, slots[3]);

    // The amp types stack in slot 1, inside a rounded area 3 px around them.
    const auto& s1 = slots[1];
    // Example with d = 388 and k = 141: m = 97, so the buttons start 4 px into slot 1 and are 89
    // px wide. c = 141 gives q = 29, so four 29 px buttons with 3 px gaps fill 125 px, leaving 3
    // px of the area below them.
    const int m = juce::jmin (d / 4, 104);
    const int x = s1.getX() + (s1.getWidth() - m + 8) / 2;
    // The 16 px floor keeps remaining from starting below 0. q can still be negative on a short
    // panel, and jlimit then gives 0-height buttons.
    const int c = juce::jmax (k, 16);
    ampTypeArea = rect (x - 3, s1.getY() - 3, m - 2, c - 10);
    const int q = (c - 25) / 4;
    int remaining = c - 16;
    int y = s1.getY();
    for (int i = 0; i < kNumAmpTypes; ++i)
    {
        // The last button takes what is left, so the stack fills the area.
        const int h = i < kNumAmpTypes - 1 ? juce::jlimit (0, juce::jmax (0, remaining), q) : remaining;
        ampTypeButtons[(size_t) i].setBounds (rect (x, y, m - 8, h));
        remaining -= h;
        // Each 3 px gap also comes out of the remaining height and shrinks to whatever is left.
        const int g = juce::jmin (juce::jmax (0, remaining), 3);
        remaining -= g;
        y += h + g;
    }
}

void HeatPanel::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> bounds (0.0f, 0.0f, W, H);

    // Draws the panel body, sheen, border and top highlight first, then the slot labels.
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xb80a162c), 0.0f, juce::Colour (0xc7050b18), H));
    g.fillRoundedRectangle (bounds, 14.0f);
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0x1c96beff), 0.0f, juce::Colour (0x0d96beff), H));
    g.fillRoundedRectangle (bounds, 14.0f);
    g.setColour (juce::Colour (0x21aacdff));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 14.0f, 1.0f);
    g.setColour (juce::Colour (0x3ddcf0ff));
    g.drawLine (14.0f, 1.0f, W - 14.0f, 1.0f, 1.0f);

    g.setColour (juce::Colour (0xadc3d8f4));
    g.setFont (lookAndFeel.techno (12.7f).withExtraKerningFactor (0.09f));
    auto label = [&] (const juce::String& text, int slot) {
        const auto& s = slots[(size_t) slot];
        g.drawFittedText (text, s.getX(), labelRow.getY(), s.getWidth(), labelRow.getHeight(), juce::Justification::centred, 1, 0.55f);
    };
    label ("COLOR", 0);
    // The labels over slots 1 and 2 appear only for a machine other than Off, and they come from
    // the clamped tables.
    if (machine > 0)
    {
        label (firstLabel (machine), 1);
        label (secondLabel (machine), 2);
    }
    label ("GAIN", 3);

    // The rounded backdrop behind the type buttons is drawn only for Amp, and only once resized
    // has given it a size.
    if (machine == 1 && ! ampTypeArea.isEmpty())
    {
        const auto area = ampTypeArea.toFloat();
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xbf02060e), area.getY(), juce::Colour (0x990a162a), area.getBottom()));
        g.fillRoundedRectangle (area, 10.0f);
        g.setColour (juce::Colour (0x1faacdff));
        g.drawRoundedRectangle (area.reduced (0.5f), 10.0f, 1.0f);
    }
}

//==============================================================================
std::vector<std::pair<juce::String, juce::Component*>> HeatPanel::namedChildren()
{
    // Pairs a fixed name with each child: "viz", the machine knobs in table order, the two fixed
    // knobs, each type button as "ampTypeButtons" followed by its index, and the match button.
    std::vector<std::pair<juce::String, juce::Component*>> list { { "viz", &viz } };
    for (int i = 0; i < kNumMachineKnobs; ++i)
        list.emplace_back (kMachineKnobNames[i], &machineKnobs[(size_t) i]);
    list.emplace_back ("colorKnob", &colorKnob);
    list.emplace_back ("gainKnob", &gainKnob);
    for (int i = 0; i < kNumAmpTypes; ++i)
        list.emplace_back ("ampTypeButtons" + juce::String (i), &ampTypeButtons[(size_t) i]);
    list.emplace_back ("matchButton", &matchButton);
    return list;
}
} // namespace talwick
