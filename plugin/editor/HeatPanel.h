#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talwick
{
class TalwickProcessor;

// The strip under the main area that holds the controls of the chosen HEAT
// machine and its visualiser. For now it holds its place, remembers the
// machine and runs the visualiser's timer exactly when it would draw.
class HeatPanel : public juce::Component
{
public:
    static constexpr int kVisualiserMs = 40;

    explicit HeatPanel (TalwickProcessor&);

    // 0 Off, 1 Amp, 2 Tape, 3 Tube, 4 Cassette, 5 Vinyl.
    void setMachine (int machine);
    int getMachine() const { return machine; }

    void setVisualiserRunning (bool shouldRun);
    bool isVisualiserRunning() const { return visualiser.isTimerRunning(); }

    void resized() override;

private:
    // Will draw the machine's live picture; ticks at 25 Hz while shown.
    struct Visualiser : public juce::Component, public juce::Timer
    {
        void timerCallback() override {}
    };

    TalwickProcessor& processor;
    int machine = 0;
    Visualiser visualiser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeatPanel)
};
} // namespace talwick
