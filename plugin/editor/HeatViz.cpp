/*
 * Turns the processor's HEAT scope samples into a receding spectrum landscape and paints it. The
 * timer drains the scope FIFO into a local 1024-sample buffer, and each full buffer becomes one
 * row of 72 band levels in a 14-row ring called history, with row marking the newest. When ticks
 * bring no full frame, sink copies the newest row forward, faded, so the picture keeps moving.
 * Paint then reads history from the newest row back to the oldest and strokes one ridge per column
 * from the foreground up toward the horizon.
 */
#include "plugin/editor/HeatViz.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace talwick
{
HeatViz::HeatViz (TalwickProcessor& p) : processor (p)
{
    // Clicks pass through to whatever lies underneath.
    setInterceptsMouseClicks (false, false);
    // Reserves path storage up front so that building ridges during paint does not have to grow
    // the path.
    ridge.preallocateSpace (3 * (kRows + 1));
}

//==============================================================================
void HeatViz::timerCallback()
{
    // Drain everything waiting, in whole frames that do not overlap; a frame
    // left half full waits for the next tick.
    auto& scope = processor.heatScope;
    bool completed = false;
    for (int ready = scope.fifo.getNumReady(); ready > 0;)
    {
        // Reads only enough to fill the current frame. With fifoFill 900 and 300 samples ready,
        // 124 are taken, the frame is analysed, and the remaining 176 start the next frame.
        const int wanted = juce::jmin (ready, kFftSize - fifoFill);
        int start1, size1, start2, size2;
        scope.fifo.prepareToRead (wanted, start1, size1, start2, size2);
        std::copy (scope.data + start1, scope.data + start1 + size1, fifo.begin() + fifoFill);
        std::copy (scope.data + start2, scope.data + start2 + size2, fifo.begin() + fifoFill + size1);
        scope.fifo.finishedRead (size1 + size2);
        // A read that yields nothing ends the loop even if ready still says more is waiting, so
        // the loop cannot spin.
        if (size1 + size2 == 0)
            break;
        fifoFill += size1 + size2;
        ready -= size1 + size2;
        if (fifoFill == kFftSize)
        {
            analyseFrame();
            completed = true;
            fifoFill = 0;
            // A fresh frame restarts the idle count, so sinking only begins after two ticks in a
            // row without one.
            idleTicks = 0;
        }
    }

    // No new frame: every second idle tick the landscape sinks one row.
    if (! completed && idleTicks++ > 0)
    {
        idleTicks = 0;
        sink();
    }

    // The ridge wobble phase advances 0.04 per 40 ms tick, which is about one unit per second
    // while the timer keeps time.
    vizClock += 0.04;
    repaint();
}

void HeatViz::analyseFrame()
{
    std::copy (fifo.begin(), fifo.end(), fftData.begin());
    // The frequency-only transform works in place on a buffer twice the FFT size, so the upper
    // half is cleared before each transform.
    std::fill (fftData.begin() + kFftSize, fftData.end(), 0.0f);
    window.multiplyWithWindowingTable (fftData.data(), (size_t) kFftSize);
    fft.performFrequencyOnlyForwardTransform (fftData.data());

    // The ring index advances before the write, so row always names the newest frame.
    row = (row + 1) % kRows;
    // Falls back to 48 kHz until the processor reports a sample rate.
    const double sr = processor.currentSampleRate > 0.0 ? processor.currentSampleRate : 48000.0;
    auto& newest = history[(size_t) row];
    float sum = 0.0f;
    for (int i = 0; i < kBands; ++i)
    {
        // 90 Hz to 20250 Hz in equal ratios.
        const double f = 90.0 * std::pow (225.0, (double) i / (kBands - 1));
        // The bin is clamped to 2..511. At 48 kHz band 0 (90 Hz) maps to 90 / 24000 * 512 = 1.9,
        // truncates to 1, and is clamped up to 2. Band 71 (20250 Hz) maps to bin 432.
        const int bin = juce::jlimit (2, kFftSize / 2 - 1, (int) (f / (sr / 2.0) * (kFftSize / 2)));
        const double db = 20.0 * std::log10 (fftData[(size_t) bin] / (double) kFftSize + 1.0e-9);
        // Magnitudes are scaled by the FFT size, and dB values are mapped so that -84 dB gives 0
        // and -12 dB gives 1. For example, -48 dB gives 0.5.
        newest[(size_t) i] = (float) juce::jlimit (0.0, 1.0, (db + 84.0) / 72.0);
        sum += newest[(size_t) i];
    }
    // Smooths the mean band height so that ridge amplitude does not jump from one frame to the
    // next.
    level = 0.7f * level + 0.3f * (sum / (float) kBands);
}

void HeatViz::sink()
{
    const auto& newest = history[(size_t) row];
    // Writes a copy of the newest row, scaled by 0.8, into the next slot and makes that slot the
    // newest. The existing rows move one step back and the front fades.
    auto& next = history[(size_t) ((row + 1) % kRows)];
    for (int i = 0; i < kBands; ++i)
        next[(size_t) i] = newest[(size_t) i] * 0.8f;
    row = (row + 1) % kRows;
    level *= 0.9f;
}

//==============================================================================
juce::ColourGradient HeatViz::lineGradient (float heatColor, float height)
{
    // A Heat Color of -100..100 rotates every stop's hue by -180..180 degrees. The fmod and the
    // negative correction keep the result in 0..360, so hue 460 becomes 100.
    const double shift = 1.8 * (double) heatColor;
    auto stop = [shift] (double hue, float saturation, float brightness, int alpha) {
        double h = std::fmod (hue + shift, 360.0);
        if (h < 0.0)
            h += 360.0;
        return juce::Colour::fromHSV ((float) (h / 360.0), saturation, brightness, 1.0f).withAlpha ((juce::uint8) alpha);
    };
    juce::ColourGradient gradient (stop (195.0, 1.0f, 0.85f, 230), 0.0f, 0.94f * height,
                                   stop (460.0, 0.95f, 0.72f, 97), 0.0f, 0.10f * height, false);
    gradient.addColour (0.35, stop (288.0, 1.0f, 0.8f, 184));
    gradient.addColour (0.7, stop (382.0, 1.0f, 0.75f, 140));
    return gradient;
}

void HeatViz::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const auto bounds = getLocalBounds().toFloat();

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff01040a), 0.0f, juce::Colour (0xff040a16), H));
    g.fillRoundedRectangle (bounds, 10.0f);

    const float heatColor = processor.parameters.getRawParameterValue (params::id::heatColor)->load();
    g.setGradientFill (lineGradient (heatColor, H));

    // Louder signal, taller landscape; never quite flat.
    const float A = 1.1f * level + 0.35f;
    const double T = vizClock;
    const juce::PathStrokeType stroke (1.1f);
    for (int line = 0; line < kRidges; ++line)
    {
        // j runs from 0 to 1 across the 111 ridges. p is the matching fractional band, and each
        // ridge interpolates between bands o and o2.
        const float j = (float) line / (float) (kRidges - 1);
        const float p = (float) (kBands - 1) * j;
        const int o = (int) p;
        // At the last ridge o is 71, o2 is clamped to 71 and fr is 0, so no read goes past band
        // 71.
        const int o2 = juce::jmin (o, kBands - 2) + 1;
        const float fr = p - (float) o;
        // The horizontal offset from the centre, with 8 px margins. Toward the horizon it is
        // scaled by (1 - 0.3z), which draws the columns together for perspective.
        const float x0 = j * (W - 16.0f) + 8.0f - W / 2.0f;

        ridge.clear();
        for (int k = 0; k < kRows; ++k)
        {
            const float z = (float) k / (float) (kRows - 1);
            // k = 0 is the newest row at the front, and larger k reaches older rows further back.
            const auto& r = history[(size_t) ((row - k + kRows) % kRows)];
            const float v = r[(size_t) o] + (r[(size_t) o2] - r[(size_t) o]) * fr;
            const float w = 2.5f * v + 0.05f * (float) std::sin (1.6 * z + 21.0 * j - 0.55 * T)
                            + 0.08f * (float) std::sin (3.1 * z + 9.0 * j + 0.8 * T) + 0.1f;
            // The height is clamped to 0..1.6, made 55 % smaller at the horizon, and made negative
            // because screen y grows downward. Without any lift the base runs from 0.94 H at the
            // front to 0.32 H at the back.
            const float lift = (1.0f - 0.55f * z) * juce::jlimit (0.0f, 1.6f, w) * A * H * -0.3f;
            if (k == 0)
                ridge.startNewSubPath (x0 + W / 2.0f, 0.94f * H + lift);
            else
                ridge.lineTo (x0 * (1.0f - 0.3f * z) + W / 2.0f, 0.94f * H - std::pow (z, 0.78f) * 0.62f * H + lift);
        }
        g.strokePath (ridge, stroke);
    }

    g.setColour (juce::Colour (0xcc223142));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 10.0f, 1.0f);
}
} // namespace talwick
