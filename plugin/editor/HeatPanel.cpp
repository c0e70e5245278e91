#include "plugin/editor/HeatPanel.h"

namespace talwick
{
HeatPanel::HeatPanel (TalwickProcessor& p) : processor (p)
{
    juce::ignoreUnused (processor);
    addAndMakeVisible (visualiser);
}

void HeatPanel::setMachine (int m)
{
    machine = m;
}

void HeatPanel::setVisualiserRunning (bool shouldRun)
{
    if (shouldRun)
    {
        if (! visualiser.isTimerRunning())
            visualiser.startTimer (kVisualiserMs);
    }
    else
    {
        visualiser.stopTimer();
    }
}

void HeatPanel::resized()
{
    visualiser.setBounds (getLocalBounds());
}
} // namespace talwick
