/*
 * Implements the plugin's editor window. The constructor creates every control, binds most of them
 * to the processor's parameter state through attachments, sets the first size, and starts a timer.
 * timerCallback polls on each tick: it repaints animated background regions and syncs the reset
 * button, the tuning slider, the HEAT machine and the news banner. Cached last values make each of
 * these act only on a change. resized lays everything out by hand from the window size and hands
 * the rectangles to the background, which does all the painting. namedComponents and
 * steppableTimers expose the children and timers under fixed names.
 */
#include "plugin/PluginEditor.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "plugin/editor/DegreeMasks.h"
#include "plugin/editor/Tuning.h"
#include "plugin/news/Report.h"
#include "plugin/platform/Folders.h"

#include <cmath>

namespace talwick
{
namespace
{
// This arrow is appended to the HEAT button text to mark that it opens a menu.
const juce::String kDownArrow = juce::String::fromUTF8 ("\xe2\x96\xbe"); // ▾

// The index is the heatMode choice value, and the order matches the choice items in createLayout.
const char* const kMachineNames[] = { "Off", "Amp", "Tape", "Tube", "Cassette", "Vinyl" };

const char* const kResetAllText = "RESET DOTS";
const char* const kResetSelectedText = "RESET SELECTED";
const char* const kResetAllTip = "Clears every per-dot tweak you have made.";
const char* const kResetSelectedTip = "Resets only the selected dots.";

// For example, 0 gives "HEAT ▾" and 3 gives "TUBE ▾"; a value outside 1 ... 5 gives only the space
// and the arrow.
juce::String heatButtonText (int machine)
{
    if (machine == 0)
        return "HEAT " + kDownArrow;
    const juce::String name = (machine > 0 && machine < 6) ? kMachineNames[machine] : "";
    return name.toUpperCase() + " " + kDownArrow;
}

// A slot is never wider than what is left of its row.
int takeSlot (int& rest, int wanted)
{
    // Example: with rest 50 and wanted 78, the slot is 50 and rest becomes 0. A negative rest
    // gives a slot of 0 and leaves rest unchanged.
    const int slot = juce::jmax (0, juce::jmin (rest, wanted));
    rest -= slot;
    return slot;
}

// Negative sizes become 0, so on a narrow window controls collapse instead of getting inverted
// bounds.
juce::Rectangle<int> rect (int x, int y, int w, int h)
{
    return { x, y, juce::jmax (0, w), juce::jmax (0, h) };
}
} // namespace

// Uses the primary display's user area, the part the system leaves free for windows; returns
// nothing when there is no primary display.
std::optional<juce::Rectangle<int>> TalwickEditor::primaryDisplayArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return std::nullopt;
}

// Example: a 1920 x 1080 user area gives min(1920, 1280) - 40 = 1240 by min(1080, 740) - 80 = 660,
// the same size used without a display. A 1000 x 600 area gives 960 x 520, and any width of 919 or
// less gives 880.
juce::Point<int> TalwickEditor::initialSize (std::optional<juce::Rectangle<int>> userArea)
{
    if (! userArea)
        return { 1240, 660 };
    const int uw = userArea->getWidth(), uh = userArea->getHeight();
    return { uw > 919 ? juce::jmin (uw, 1280) - 40 : 880,
             uh > 579 ? juce::jmin (uh, 740) - 80 : 500 };
}

TalwickEditor::TalwickEditor (TalwickProcessor& p, DisplayArea area)
    : juce::AudioProcessorEditor (p),
      processor (p),
      displayArea (std::move (area)),
      eqView (p),
      keyboard (p)
{
    setLookAndFeel (&lnf);

    eqView.setTooltip ("The comb. Every dot is a filter on one note of your key. Drag on empty space to select several dots and move them together.");
    addAndMakeVisible (eqView);
    keyboard.setTooltip ("Your note set. Click any key to turn that note on or off, exactly like tuning software: clicking a note outside the current scale switches to a Custom scale and keeps everything you already had lit.");
    addAndMakeVisible (keyboard);
    addChildComponent (heatPanel);
    // Dismissing the banner frees its row, so the panels must move up.
    banner.onDismissed = [this] { relayoutForBanner(); };
    addChildComponent (banner);

    setupHeader();

    setupKnob (taperKnob, params::id::taper, "Thins out the dots as you go higher, keeping only the strongest chord tones up top. 0% = every note everywhere, 100% = a pyramid down to just the root.");
    setupKnob (qKnob, params::id::q, "How narrow every filter is. Low = wide and gentle, 40 at twelve o'clock, and up to 200 where boosted notes ring like a playable resonator.");
    setupKnob (decayKnob, params::id::decay, "How long notes keep ringing after the sound feeding them stops. The filter shape never changes; only the leftover ring is shortened. MAX = natural, uncapped sustain.");
    setupKnob (dynamicsKnob, params::id::dynamics, "Makes each dot move only while its note is actually playing. 0% = always on, 100% = fully reacts to the music.");
    setupKnob (tiltKnob, params::id::tilt, "Leans the GAIN toward the lows or the highs. Left = more effect down low, right = more effect up high.");
    setupKnob (shiftKnob, params::id::shift, "Slides every dot up or down together, in semitones. Automate it to play the whole comb like an instrument.");
    setupKnob (heatKnob, params::id::heat, "Dry/wet mix of the HEAT machine: 0 leaves your sound untouched, 100 is fully processed. The label above picks the machine.");

    gainFader.setSliderStyle (juce::Slider::LinearVertical);
    gainFader.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 86, 20);
    gainFader.setTooltip ("The big one. Moves every dot at once: up makes your key louder, down carves it out.");
    addAndMakeVisible (gainFader);
    // The attachment keeps the fader and the gain parameter in step both ways; the vector keeps it
    // alive as long as the editor.
    sliderAttachments.push_back (std::make_unique<SliderAttachment> (processor.parameters, params::id::gain, gainFader));

    setupButtons();

    // Routing and About cover every control when shown, so they come last.
    addChildComponent (routing);
    addChildComponent (about);

    // The first editor of the process hands over the diagnostics report
    // before the start decision, so a waiting report can start the thread.
    news::queueReportOnce (processor, *newsService);
    newsService->startIfWanted();

    spring.attachAll (*this);

    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    // Not clamped to the limits: a small screen gets a first window below the
    // minimum, and the limits act from the first resize on.
    const auto size = initialSize (displayArea ? displayArea() : std::nullopt);
    // setSize runs resized, so every child must already exist by this point.
    setSize (size.x, size.y);

    // One tick runs by hand first, so the first frame already shows the synced tuning, HEAT panel
    // and banner instead of waiting kTimerMs.
    timerCallback();
    startTimer (kTimerMs);
}

TalwickEditor::~TalwickEditor()
{
    // lnf is a member destroyed after this body, and JUCE expects a look-and-feel to be detached
    // from the components using it before it is deleted.
    stopTimer();
    setLookAndFeel (nullptr);
}

void TalwickEditor::setupHeader()
{
    // Both lists must match createLayout's choice items in order, because the attachment maps
    // items to choices by position.
    keyBox.addItemList ({ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 1);
    keyBox.setTooltip ("The root note of your key.");
    addAndMakeVisible (keyBox);
    comboAttachments.push_back (std::make_unique<ComboAttachment> (processor.parameters, params::id::key, keyBox));

    scaleBox.addItemList ({ "Major", "Natural Minor", "Harmonic Minor", "Melodic Minor", "Dorian", "Phrygian", "Lydian",
                            "Mixolydian", "Locrian", "Chromatic", "Custom" },
                          1);
    scaleBox.setTooltip ("The scale. Together with the root, this decides which notes get filters.");
    addAndMakeVisible (scaleBox);
    comboAttachments.push_back (std::make_unique<ComboAttachment> (processor.parameters, params::id::scale, scaleBox));

    // The list is read once: files saved while the window is open show up
    // the next time it opens.
    presetBox.setTextWhenNothingSelected ("Presets");
    presetBox.setTooltip ("Factory and saved presets.");
    presetMenu.build (platform::userPresetFolder());
    addAndMakeVisible (presetBox);

    tuneSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    tuneSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 58, 20);
    // The four positions 0 ... 3 index kTuneHz. This slider has no attachment; onTuneChanged
    // writes the parameters itself.
    tuneSlider.setRange (0.0, 3.0, 1.0);
    tuneSlider.textFromValueFunction = [] (double v) { return tuneTextFromIndex (v); };
    tuneSlider.valueFromTextFunction = [] (const juce::String& text) { return (double) tuneIndexFromText (text); };
    tuneSlider.onValueChange = [this] { onTuneChanged(); };
    tuneSlider.setTooltip ("Tuning reference. Locks to the four pitches in real use: 432, 440 (standard), 442 and 444 Hz.");
    addAndMakeVisible (tuneSlider);
}

void TalwickEditor::setupKnob (juce::Slider& knob, const char* paramId, const juce::String& tooltip)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 18);
    knob.setTooltip (tooltip);
    addAndMakeVisible (knob);
    sliderAttachments.push_back (std::make_unique<SliderAttachment> (processor.parameters, paramId, knob));
}

void TalwickEditor::setupToggle (juce::TextButton& button, const char* paramId, const juce::String& text, const juce::String& tooltip)
{
    button.setButtonText (text);
    // Clicks must toggle the button's state, because the ButtonAttachment follows that state.
    button.setClickingTogglesState (true);
    button.setTooltip (tooltip);
    addAndMakeVisible (button);
    buttonAttachments.push_back (std::make_unique<ButtonAttachment> (processor.parameters, paramId, button));
}

void TalwickEditor::setupButtons()
{
    heatButton.setButtonText (heatButtonText (0));
    heatButton.setTooltip ("Pick the machine the HEAT knob drives into.");
    // The HEAT button has no attachment; the menu it opens writes heatMode.
    heatButton.onClick = [this] { showHeatMenu(); };
    addAndMakeVisible (heatButton);

    setupToggle (inverseButton, params::id::inverse, "INVERSE", "Flips who the fader moves: your notes stay put and the space between them moves instead.");
    setupToggle (soloButton, params::id::soloComb, "SOLO", "Hear only what the plugin is ADDING to your sound.");
    setupToggle (soloRemovedButton, params::id::soloRemoved, "SOLO REMOVED", "Hear only what the plugin is REMOVING from your sound.");
    setupToggle (midiFollowButton, params::id::chordFollow, "MIDI FOLLOW",
                 "Send MIDI to this plugin and the comb retunes to whatever notes you hold. Release, and it returns to the key. Click the ? up by the Presets menu for exact setup steps in Ableton, Logic, FL, Cubase, and Reaper.");
    setupToggle (harmonicsButton, params::id::harmonics, "HARMONICS",
                 "Every real note rings with overtones above it: double its pitch, triple it, and so on. This retunes the upper dots to those exact overtones of your low notes, so the comb follows how instruments actually ring instead of just repeating the scale.");
    setupToggle (limiterButton, params::id::limiter, "LIMITER",
                 "A clean safety limiter on the output. It does nothing until the signal would clip, then holds it at a safe ceiling, so cranked resonant boosts become dense distortion instead of speaker damage. Leave it on.");

    resetButton.setButtonText (kResetAllText);
    resetButton.setTooltip (kResetAllTip);
    resetButton.onClick = [this] { onReset(); };
    addAndMakeVisible (resetButton);

    aboutButton.setButtonText ("i");
    aboutButton.setTooltip ("About TALWICK");
    aboutButton.onClick = [this] {
        about.setVisible (true);
        about.toFront (false);
    };
    addAndMakeVisible (aboutButton);

    helpButton.setButtonText ("?");
    helpButton.setTooltip ("How to send MIDI");
    helpButton.onClick = [this] {
        routing.setVisible (true);
        routing.toFront (false);
    };
    addAndMakeVisible (helpButton);

    static const char* const texts[] = { "FULL", "NO 4TH", "TRIAD", "1+5", "ROOT" };
    static const char* const tips[] = { "Every note of the scale.", "Everything except the 4th. Cleaner for most chords.",
                                        "Just the 1, 3, and 5. The core chord.", "Root and fifth only. The power-chord skeleton.",
                                        "Root notes only." };
    for (int i = 0; i < kNumMaskShortcuts; ++i)
    {
        auto* b = maskButtons.add (new juce::TextButton (texts[i]));
        b->setComponentID ("seg");
        b->setTooltip (tips[i]);
        // i is passed as the MaskShortcut, so the order of texts must follow that enum.
        b->onClick = [this, i] { applyMask (i); };
        addAndMakeVisible (b);
    }
}

//==============================================================================
float TalwickEditor::rawParameter (const char* paramId) const
{
    // Returns the plain (not 0 ... 1) value read atomically, or 0 for an unknown id.
    if (auto* raw = processor.parameters.getRawParameterValue (paramId))
        return raw->load();
    return 0.0f;
}

// The begin and end calls wrap one change so a host records it as a single edit. The plain value
// is converted to 0 ... 1; for example, refMode 2 of three choices becomes 1.
void TalwickEditor::setParameterAsGesture (const char* paramId, float plainValue)
{
    if (auto* param = processor.parameters.getParameter (paramId))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
        param->endChangeGesture();
    }
}

void TalwickEditor::onTuneChanged()
{
    const int index = juce::jlimit (0, 3, static_cast<int> (tuneSlider.getValue()));
    // Dragging within the same position, or the echo from syncTuneFromParams, writes nothing.
    if (index == lastTuneIndex)
        return;
    lastTuneIndex = index;
    setParameterAsGesture (params::id::refHz, (float) kTuneHz[(size_t) index]);
    // Switching the mode to Custom (index 2) makes the refHz just written take effect.
    setParameterAsGesture (params::id::refMode, 2.0f);
}

void TalwickEditor::syncTuneFromParams()
{
    const int mode = static_cast<int> (rawParameter (params::id::refMode));
    // Modes 0 and 1 have fixed pitches that match their choice names; any other mode reads refHz.
    const double reference = mode == 0 ? 440.0 : mode == 1 ? 432.0 : (double) rawParameter (params::id::refHz);
    const int index = nearestTuneIndex (reference, 1.0e9);
    if (index == lastTuneIndex)
        return;
    lastTuneIndex = index;
    // Without dontSendNotification, this would run onTuneChanged and write the parameters back.
    tuneSlider.setValue (index, juce::dontSendNotification);
}

void TalwickEditor::showHeatMenu()
{
    const int current = static_cast<int> (rawParameter (params::id::heatMode));
    juce::PopupMenu menu;
    // Menu item IDs start at 1 because a result of 0 means the menu was dismissed; result - 1 maps
    // an ID back to heatMode.
    for (int i = 0; i < 6; ++i)
        menu.addItem (i + 1, kMachineNames[i], true, i == current);

    // The menu is asynchronous, so the editor may be gone when a choice arrives; SafePointer then
    // reads null.
    juce::Component::SafePointer<TalwickEditor> safe (this);
    auto onChosen = [safe] (int result) {
        if (safe != nullptr && result > 0)
            safe->setParameterAsGesture (params::id::heatMode, (float) (result - 1));
    };
    // When set, menuPresenter is called instead of showing the menu, with the same callback.
    if (menuPresenter)
        menuPresenter (menu, heatButton, onChosen);
    else
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&heatButton), onChosen);
}

void TalwickEditor::applyMask (int shortcut)
{
    const int scale = static_cast<int> (rawParameter (params::id::scale));
    // Bit i - 1 of the mask drives degree i. For example, mask 0b101 turns deg1 and deg3 on and
    // every other degree off.
    const unsigned mask = degreeMaskFor (scale, static_cast<MaskShortcut> (shortcut));
    for (int i = 1; i <= params::kNumDegrees; ++i)
        if (auto* param = processor.parameters.getParameter (params::degreeId (i)))
            param->setValueNotifyingHost ((mask >> (i - 1)) & 1u ? 1.0f : 0.0f);
    // Repainted at once instead of waiting for the next tick.
    keyboard.repaint();
}

void TalwickEditor::onReset()
{
    // With no dots selected the button resets every dot; otherwise it resets only the selected
    // ones, to a 0 dB gain offset and a Q scale of 1.
    if (eqView.selectionCount() == 0)
    {
        processor.resetDots();
        return;
    }
    for (int index : eqView.selectedIndices())
    {
        // Indices outside the processor's arrays are skipped.
        if (index < 0 || index >= TalwickProcessor::kMaxDots)
            continue;
        processor.dotGainOffsetDb[(size_t) index].store (0.0f);
        processor.dotQScale[(size_t) index].store (1.0f);
    }
    eqView.repaint();
}

//==============================================================================
void TalwickEditor::timerCallback()
{
    background.tick();
    const auto bounds = getLocalBounds();
    for (const auto& region : background.regions())
    {
        // Only the part of each animated region inside the window is repainted.
        const auto visible = region.getIntersection (bounds);
        if (! visible.isEmpty())
            repaint (visible);
    }

    keyboard.repaint();
    updateResetButton();
    syncTuneFromParams();
    updateHeatMachine();
    pollNews();
}

void TalwickEditor::updateResetButton()
{
    const bool none = eqView.selectionCount() == 0;
    const juce::String text = none ? kResetAllText : kResetSelectedText;
    // Comparing the text first avoids a repaint on every tick.
    if (resetButton.getButtonText() == text)
        return;
    resetButton.setButtonText (text);
    resetButton.setTooltip (none ? kResetAllTip : kResetSelectedTip);
    resetButton.repaint();
}

void TalwickEditor::pollNews()
{
    // The generation starts at 0 and lastManifestGeneration at -1, so the
    // first tick always selects (from an empty manifest, which hides).
    const int generation = newsService->getManifestGeneration();
    if (generation == lastManifestGeneration)
        return;
    lastManifestGeneration = generation;
    const auto message = news::pickMessage (newsService->copyManifest(), news::selectionContext (processor.wrapperType));
    // The panels are relaid out only when show returns true.
    if (banner.show (message))
        relayoutForBanner();
}

void TalwickEditor::relayoutForBanner()
{
    // The banner moves the panels without changing the size, so the
    // background's panel images must follow it.
    background.invalidate();
    resized();
}

void TalwickEditor::updateHeatMachine()
{
    // Everything below runs only when heatMode changes.
    const int machine = static_cast<int> (rawParameter (params::id::heatMode));
    if (machine == lastHeatMode)
        return;
    lastHeatMode = machine;
    heatButton.setButtonText (heatButtonText (machine));

    const bool show = machine != 0;
    if (heatPanel.isVisible() != show)
    {
        const int oldHeight = getHeight();
        // The window grows or shrinks by kHeatPanelGrowth. When it grows, the height is capped at
        // the screen height minus 80, but never below oldHeight - kHeatPanelGrowth. For example, a
        // 740-pixel user area caps the height at 660.
        int newHeight = show ? oldHeight + kHeatPanelGrowth : oldHeight - kHeatPanelGrowth;
        if (show)
            if (const auto area = displayArea ? displayArea() : std::nullopt)
                newHeight = juce::jmax (juce::jmin (newHeight, area->getHeight() - 80), oldHeight - kHeatPanelGrowth);
        // The panel is made visible before setSize, so the resized call inside setSize already
        // makes room for it.
        heatPanel.setVisible (show);
        setSize (getWidth(), newHeight);
    }

    heatPanel.setMachine (machine);
    heatPanel.setVisualiserRunning (machine != 0 && heatPanel.isVisible());
    heatKnob.setEnabled (machine != 0);
    heatPanel.repaint();
    // The button text just changed, and resized sizes the button to fit its text.
    resized();
}

//==============================================================================
juce::Font TalwickEditor::headerButtonFont (float rowHeight) const
{
    return lnf.techno (juce::jmin (rowHeight * 0.52f, 10.5f)).withExtraKerningFactor (0.08f);
}

void TalwickEditor::resized()
{
    const int W = getWidth(), H = getHeight();

    // Header: logo, key, scale and tuning from the left; about, presets and
    // help from the right in what remains.
    const int hdr = juce::jmin (H - 20, 32);
    // cw is the content width inside 10-pixel margins; the header fills it left to right, then
    // right to left.
    const int cw = juce::jmax (W - 20, 0);
    logoArea = rect (10, 5, juce::jmin (cw, 196), hdr);
    int x = 10 + logoArea.getWidth();
    int rest = cw - logoArea.getWidth();
    int slot = takeSlot (rest, 78);
    keyBox.setBounds (rect (x + 2, 7, slot - 4, hdr - 4));
    x += slot;
    slot = takeSlot (rest, 146);
    scaleBox.setBounds (rect (x + 2, 7, slot - 4, hdr - 4));
    x += slot;
    slot = takeSlot (rest, 172);
    tuneSlider.setBounds (rect (x + 2, 8, slot - 4, hdr - 6));

    // r is the width left over after the left group, and it decides how narrow the preset box
    // gets.
    const int r = rest;
    int right = 10 + cw;
    slot = takeSlot (rest, 28);
    right -= slot;
    aboutButton.setBounds (rect (right + 1, 7, slot - 2, hdr - 4));
    // With 278 or more left, the box is 222 wide; with 230 left, it is 222 - 48 = 174; at 206 or
    // less it stays at 150.
    const int presetWidth = juce::jmax (150, 222 - juce::jmin (juce::jmax (0, 278 - r), 72));
    slot = takeSlot (rest, presetWidth);
    right -= slot;
    presetBox.setBounds (rect (right + 2, 7, slot - 4, hdr - 4));
    slot = takeSlot (rest, 28);
    right -= slot;
    helpButton.setBounds (rect (right + 1, 7, slot - 2, hdr - 4));

    // Body, below the header: the banner, then the HEAT panel at the bottom.
    int G = hdr + 10;
    // B is the body height below the header; the banner and HEAT panel take from it before the
    // main area.
    int B = (H - 20) - hdr;
    if (banner.isVisible())
    {
        const int gap = juce::jmin (B, 4);
        const int height = juce::jmax (0, juce::jmin (B - 4, 28));
        banner.setBounds (rect (10, G + 4, cw, height));
        G += gap + height;
        B -= gap + height;
    }
    if (heatPanel.isVisible())
    {
        // The HEAT panel takes up to 190 pixels at the bottom of the body, plus a gap of 6.
        const int panelHeight = juce::jmax (0, juce::jmin (B, 190));
        heatPanel.setBounds (rect (10, G + B - panelHeight, cw, panelHeight));
        B = juce::jmax (0, B - panelHeight - 6);
    }

    // Right column: the fader over the switch stack.
    const int rc = juce::jmin (cw, 168);
    rightColumn = rect (10 + cw - rc, G, rc, B);
    const int colX = rightColumn.getX();
    // The fader stops 188 pixels above the body's bottom, leaving room for the switch stack.
    gainFader.setBounds (rect (colX + 8, G + 30, rc - 16, B - 188));
    // The five 30-pixel rows end at the body's bottom; for example, B = 500 puts stackTop at G +
    // 348.
    const int stackTop = G + B - juce::jmin (B - 24, 152);
    juce::TextButton* stack[] = { &inverseButton, &soloButton, &soloRemovedButton, &midiFollowButton, &resetButton };
    for (int i = 0; i < 5; ++i)
        stack[i]->setBounds (rect (colX + 7, stackTop + 1 + 30 * i, rc - 14, 28));

    // Main area: the comb view over the knob panel.
    const int mw = (cw - rc) - 8;
    // J is the knob panel height, at most 150; the comb view takes the rest of the body above it.
    const int J = juce::jmin (B, 150);
    eqView.setBounds (rect (10, G, mw, B - J - 8));
    knobPanel = rect (10, G + B - J - 4, mw, J + 8);
    const auto comb = eqView.getBounds();
    // These two are placed without rect, so their sizes are fixed; limiter sits 6 pixels left of
    // harmonics, since 119 - 113 = 6.
    harmonicsButton.setBounds (comb.getRight() - 146, comb.getY() + 6, 140, 25);
    limiterButton.setBounds (harmonicsButton.getX() - 119, comb.getY() + 6, 113, 25);

    // Bottom row: mask buttons and keyboard on the left, the knobs beside.
    const int y0 = G + B - J + 8;
    // S is a third of mw but at least 240, and never more than mw; for example, mw 1000 gives 333
    // and mw 600 gives 240.
    const int S = juce::jmin (mw, juce::jmax (mw / 3, 240));
    maskRow = rect (18, y0, S - 16, 26);
    {
        int maskRest = S - 22;
        const int share = (S - 22) / 5;
        int mx = 21;
        for (auto* b : maskButtons)
        {
            // Each button gets an equal share, and any remainder of the division stays unused at
            // the right.
            const int s = takeSlot (maskRest, share);
            b->setBounds (rect (mx + 1, y0 + 3, s - 2, 20));
            mx += s;
        }
    }
    keyboard.setBounds (rect (18, y0 + 30, S - 16, J - 38));

    const int kx = S + 22;
    const int kw = (mw - S) - 12;
    knobLabelRow = rect (kx, y0, kw, juce::jmin (J - 8, 24));
    juce::Slider* knobs[] = { &taperKnob, &qKnob, &decayKnob, &dynamicsKnob, &tiltKnob, &shiftKnob, &heatKnob };
    {
        int knobRest = kw;
        int sx = kx;
        for (auto* k : knobs)
        {
            const int s = takeSlot (knobRest, kw / 7);
            k->setBounds (rect (sx + 3, y0 + 28, s - 6, J - 36));
            sx += s;
        }
    }

    // The machine picker sits over the HEAT knob, sized to its text.
    const auto font = headerButtonFont ((float) knobLabelRow.getHeight());
    const int textWidth = (int) std::ceil (font.getStringWidthFloat (heatButton.getButtonText()));
    const int knobWidth = heatKnob.getWidth();
    // The button is the text width plus 30, held between the HEAT knob width - 8 and that width +
    // 34.
    const int buttonWidth = juce::jlimit (knobWidth - 8, knobWidth + 34, textWidth + 30);
    heatButton.setBounds (rect (heatKnob.getBounds().getCentreX() - buttonWidth / 2, knobLabelRow.getY(), buttonWidth,
                                knobLabelRow.getHeight()));

    routing.setBounds (getLocalBounds());
    about.setBounds (getLocalBounds());

    EditorBackground::Layout layout;
    layout.logoArea = logoArea;
    layout.knobLabelRow = knobLabelRow;
    layout.knobPanel = knobPanel;
    layout.rightColumn = rightColumn;
    layout.maskRow = maskRow;
    layout.comb = comb;
    // Reads knobs[i] for each labelled knob, so labelledKnobs can hold at most the seven knobs
    // listed.
    for (size_t i = 0; i < layout.labelledKnobs.size(); ++i)
        layout.labelledKnobs[i] = knobs[i]->getBounds();
    layout.fader = gainFader.getBounds();
    // Hands over the layout; per its name, the background rebuilds its images only when needed.
    background.rebuildIfNeeded (W, H, layout, lnf.techno (12.7f).withExtraKerningFactor (0.09f),
                                juce::Font (TalwickLookAndFeel::wordmarkTypeface()).withHeight (19.0f));
}

void TalwickEditor::paint (juce::Graphics& g)
{
    // Every static part of the window is drawn by the background.
    background.paint (g, getWidth(), getHeight());
}

//==============================================================================
std::vector<std::pair<juce::String, juce::Component*>> TalwickEditor::namedComponents()
{
    // Fixed names for each child, with nested children named after their parent
    // ("banner.linkButton").
    std::vector<std::pair<juce::String, juce::Component*>> list {
        { "eqView", &eqView },
        { "keyboard", &keyboard },
        { "about", &about },
        { "routing", &routing },
        { "heatPanel", &heatPanel },
        { "banner", &banner },
        { "banner.linkButton", &banner.getLinkButton() },
        { "banner.dismissButton", &banner.getDismissButton() },
        { "about.newsToggle", &about.getNewsToggle() },
        { "about.analyticsToggle", &about.getAnalyticsToggle() },
        { "keyBox", &keyBox },
        { "scaleBox", &scaleBox },
        { "presetBox", &presetBox },
        { "tuneSlider", &tuneSlider },
        { "taperKnob", &taperKnob },
        { "qKnob", &qKnob },
        { "decayKnob", &decayKnob },
        { "dynamicsKnob", &dynamicsKnob },
        { "tiltKnob", &tiltKnob },
        { "shiftKnob", &shiftKnob },
        { "heatKnob", &heatKnob },
        { "gainFader", &gainFader },
        { "heatButton", &heatButton },
        { "inverseButton", &inverseButton },
        { "soloButton", &soloButton },
        { "soloRemovedButton", &soloRemovedButton },
        { "midiFollowButton", &midiFollowButton },
        { "harmonicsButton", &harmonicsButton },
        { "limiterButton", &limiterButton },
        { "resetButton", &resetButton },
        { "aboutButton", &aboutButton },
        { "helpButton", &helpButton },
    };
    for (int i = 0; i < maskButtons.size(); ++i)
        list.emplace_back ("maskButtons" + juce::String (i), maskButtons[i]);
    for (auto& [name, child] : heatPanel.namedChildren())
        list.emplace_back ("heatPanel." + name, child);
    return list;
}

// Each entry holds a timer with its running check, interval and callback, so the caller can run
// timers step by step.
std::vector<SteppableTimer> TalwickEditor::steppableTimers()
{
    std::vector<SteppableTimer> timers;
    auto addTimer = [&timers] (juce::Timer* t) {
        timers.push_back ({ t, [t] { return t->isTimerRunning(); }, [t] { return t->getTimerInterval(); }, [t] { t->timerCallback(); } });
    };
    addTimer (this);
    addTimer (&spring);
    // The look-and-feel's knob timer reports a fixed 16 ms interval here.
    timers.push_back ({ &lnf, [this] { return lnf.isKnobTimerRunning(); }, [] { return 16; }, [this] { lnf.timerCallback(); } });

    // Walks every descendant, not only direct children, and adds any that is a juce::Timer; the
    // editor itself was added above and is not visited again.
    std::function<void (juce::Component&)> walk = [&] (juce::Component& parent) {
        for (auto* child : parent.getChildren())
        {
            if (auto* t = dynamic_cast<juce::Timer*> (child))
                addTimer (t);
            walk (*child);
        }
    };
    walk (*this);
    return timers;
}
} // namespace talwick
