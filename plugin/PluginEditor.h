#pragma once

#include "plugin/editor/AboutOverlay.h"
#include "plugin/editor/EQView.h"
#include "plugin/editor/EditorBackground.h"
#include "plugin/editor/HeatPanel.h"
#include "plugin/editor/InteractionSpring.h"
#include "plugin/editor/KeyboardStrip.h"
#include "plugin/editor/NewsBanner.h"
#include "plugin/editor/PresetMenu.h"
#include "plugin/editor/RoutingOverlay.h"
#include "plugin/editor/SteppableTimer.h"
#include "plugin/news/NewsService.h"
#include "plugin/style/TalwickLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <optional>
#include <vector>

namespace talwick
{
class TalwickProcessor;

// The plug-in's window: owns every control, lays them out, keeps the few
// that are driven by code (tuning, HEAT machine, reset text) in step with
// the parameters and paints the animated background.
class TalwickEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int kTimerMs = 41;
    static constexpr int kHeatPanelGrowth = 196;
    static constexpr int kMinWidth = 940, kMinHeight = 500, kMaxWidth = 2600, kMaxHeight = 1500;

    // The user area of the primary display, or none (no screen).
    using DisplayArea = std::function<std::optional<juce::Rectangle<int>>()>;
    static std::optional<juce::Rectangle<int>> primaryDisplayArea();

    // displayArea feeds the size rules (the first size and the HEAT panel's
    // growth); tools without a screen pass their own.
    explicit TalwickEditor (TalwickProcessor&, DisplayArea displayArea = &TalwickEditor::primaryDisplayArea);
    ~TalwickEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void syncTuneFromParams();
    // The timer's news step: picks a notice when the service published a
    // new manifest, and lays out again when the banner appears or goes.
    void pollNews();

    // The first size from the primary display's user area (none: 1240 x 660).
    static juce::Point<int> initialSize (std::optional<juce::Rectangle<int>> userArea);

    // Menus a button opens go through this, so tools without a screen can
    // answer them. The default shows the menu asynchronously at the target.
    using MenuPresenter = std::function<void (const juce::PopupMenu&, juce::Component& target, std::function<void (int)> onChosen)>;
    void setMenuPresenter (MenuPresenter presenter) { menuPresenter = std::move (presenter); }

    // Every named member control, for tools and tests ("maskButtons0" ...).
    std::vector<std::pair<juce::String, juce::Component*>> namedComponents();

    // Every timer the editor and its children run.
    std::vector<SteppableTimer> steppableTimers();

    const EditorBackground& getBackground() const { return background; }
    const InteractionSpring& getSpring() const { return spring; }
    TalwickLookAndFeel& getLookAndFeelObject() { return lnf; }
    EQView& getEqView() { return eqView; }
    HeatPanel& getHeatPanel() { return heatPanel; }
    RoutingOverlay& getRouting() { return routing; }
    NewsBanner& getBanner() { return banner; }
    AboutOverlay& getAbout() { return about; }
    const PresetMenu& getPresetMenu() const { return presetMenu; }
    news::NewsService& getNewsService() { return *newsService; }

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    void setupKnob (juce::Slider&, const char* paramId, const juce::String& tooltip);
    void setupToggle (juce::TextButton&, const char* paramId, const juce::String& text, const juce::String& tooltip);
    void setupHeader();
    void setupButtons();
    void onTuneChanged();
    void showHeatMenu();
    void applyMask (int shortcut);
    void onReset();
    void updateHeatMachine();
    void updateResetButton();
    void relayoutForBanner();
    void setParameterAsGesture (const char* paramId, float plainValue);
    float rawParameter (const char* paramId) const;
    juce::Font headerButtonFont (float rowHeight) const;

    TalwickProcessor& processor;
    DisplayArea displayArea;
    TalwickLookAndFeel lnf;
    juce::TooltipWindow tooltipWindow { this, 420 };
    EQView eqView;
    KeyboardStrip keyboard;
    AboutOverlay about { lnf };
    RoutingOverlay routing { lnf };
    HeatPanel heatPanel { lnf, processor };
    EditorBackground background; // the motes and the cached images
    // One service per host process, shared by every open editor.
    juce::SharedResourcePointer<news::NewsService> newsService;
    NewsBanner banner { lnf };
    int lastManifestGeneration = -1;

    juce::ComboBox keyBox, scaleBox, presetBox;
    juce::Slider tuneSlider;
    int lastTuneIndex = -1;

    juce::Slider taperKnob, qKnob, decayKnob, dynamicsKnob, tiltKnob, shiftKnob, heatKnob;
    juce::Slider gainFader;
    juce::TextButton heatButton;
    juce::TextButton inverseButton, soloButton, soloRemovedButton, midiFollowButton, harmonicsButton, limiterButton;
    juce::TextButton resetButton, aboutButton, helpButton;
    juce::OwnedArray<juce::TextButton> maskButtons;

    std::vector<std::unique_ptr<SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<ComboAttachment>> comboAttachments;
    std::vector<std::unique_ptr<ButtonAttachment>> buttonAttachments;

    // The preset box's items and what choosing one does; it keeps the list
    // of user preset files shown.
    PresetMenu presetMenu { processor, presetBox };

    juce::Rectangle<int> logoArea, knobLabelRow, knobPanel, rightColumn, maskRow;
    int lastHeatMode = -1;

    InteractionSpring spring;

    MenuPresenter menuPresenter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalwickEditor)
};
} // namespace talwick
