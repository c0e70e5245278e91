#pragma once

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace talwick
{
class TalwickProcessor;

// The HEAT visualiser: a moving landscape of the HEAT output's spectrum.
// Every 1024 samples from the processor's HEAT scope become one row of 72
// log-spaced bands; the last 14 rows recede into the distance, so time runs
// away from the viewer. While nothing arrives (host stopped) the landscape
// sinks instead of freezing. It never takes the mouse.
class HeatViz : public juce::Component, public juce::Timer
{
public:
    static constexpr int kFftOrder = 10;
    static constexpr int kFftSize = 1 << kFftOrder;
    static constexpr int kRows = 14;
    static constexpr int kBands = 72;
    static constexpr int kRidges = 111;
    static constexpr int kTimerMs = 40;

    using History = std::array<std::array<float, kBands>, kRows>;

    explicit HeatViz (TalwickProcessor&);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // The ridge colour for a raw Heat Color value (-100..100): four stops
    // from the foreground (y = 0.94 h) to the horizon (y = 0.10 h).
    static juce::ColourGradient lineGradient (float heatColor, float height);

    const History& getHistory() const noexcept { return history; }
    int getNewestRow() const noexcept { return row; }
    float getLevel() const noexcept { return level; }
    double getClock() const noexcept { return vizClock; }

private:
    void analyseFrame();
    void sink();

    TalwickProcessor& processor;
    juce::dsp::FFT fft { kFftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) kFftSize, juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, kFftSize> fifo {};
    int fifoFill = 0;
    std::array<float, 2 * kFftSize> fftData {};
    int idleTicks = 0;
    History history {};
    int row = 0;
    float level = 0.0f;
    double vizClock = 0.0;
    juce::Path ridge; // reused by every line of every paint

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeatViz)
};
} // namespace talwick
