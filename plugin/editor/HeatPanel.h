#pragma once

#include "plugin/editor/HeatViz.h"
#include "plugin/style/TalwickLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

namespace talwick
{
class TalwickProcessor;

// The strip under the main area while a HEAT machine is chosen: the
// visualiser on the left; on the right MATCH over a row of four knob slots,
// COLOR, the machine's two controls and GAIN. The machine itself is picked
// elsewhere (the editor's HEAT button) and handed in with setMachine.
class HeatPanel : public juce::Component,
                  public juce::AudioProcessorValueTreeState::Listener,
                  public juce::AsyncUpdater
{
public:
    static constexpr int kVisualiserMs = HeatViz::kTimerMs;
    static constexpr int kNumMachineKnobs = 9;
    static constexpr int kNumAmpTypes = 4;
    static constexpr int kAmpTypeRadioGroup = 0x4ea7;

    // The machine knobs in order: wow, crosstalk, bias, sag, age, hiss,
    // wear, crackle, amp drive.
    enum MachineKnob
    {
        tapeWow, tapeCross, tubeBias, tubeSag, cassAge, cassHiss, vinylWear, vinylCrackle, ampDrive
    };

    HeatPanel (TalwickLookAndFeel&, TalwickProcessor&);
    ~HeatPanel() override;

    // 0 Off, 1 Amp, 2 Tape, 3 Tube, 4 Cassette, 5 Vinyl: shows that
    // machine's controls and hides the others.
    void setMachine (int machine);
    int getMachine() const { return machine; }

    // The visualiser draws only while a machine runs and the panel shows.
    void setVisualiserRunning (bool shouldRun);
    bool isVisualiserRunning() const { return viz.isTimerRunning(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    // The label over each knob slot for a machine ("" for none).
    static juce::String firstLabel (int machine);
    static juce::String secondLabel (int machine);

    // Every child with its name ("colorKnob", "ampTypeButtons2", ...).
    std::vector<std::pair<juce::String, juce::Component*>> namedChildren();

    HeatViz& getViz() { return viz; }
    juce::Slider& getMachineKnob (MachineKnob k) { return machineKnobs[(size_t) k]; }
    juce::Slider& getColorKnob() { return colorKnob; }
    juce::Slider& getGainKnob() { return gainKnob; }
    juce::TextButton& getAmpTypeButton (int index) { return ampTypeButtons[(size_t) index]; }
    juce::TextButton& getMatchButton() { return matchButton; }
    juce::Rectangle<int> getLabelRow() const { return labelRow; }
    juce::Rectangle<int> getSlot (int index) const { return slots[(size_t) index]; }
    juce::Rectangle<int> getAmpTypeArea() const { return ampTypeArea; }

private:
    void setupKnob (juce::Slider&, const char* paramId, const juce::String& tooltip);
    void setAmpType (int index);
    void syncAmpTypeButtons();

    TalwickLookAndFeel& lookAndFeel;
    TalwickProcessor& processor;
    HeatViz viz;
    std::array<juce::Slider, kNumMachineKnobs> machineKnobs;
    juce::Slider colorKnob, gainKnob;
    std::array<juce::TextButton, kNumAmpTypes> ampTypeButtons;
    juce::TextButton matchButton { "MATCH" };
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchAttachment;
    int machine = 0;
    juce::Rectangle<int> labelRow;
    std::array<juce::Rectangle<int>, 4> slots;
    juce::Rectangle<int> ampTypeArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeatPanel)
};
} // namespace talwick
