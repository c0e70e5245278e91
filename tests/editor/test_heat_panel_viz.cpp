// The HEAT visualiser: what a frame of signal puts into the landscape, how
// it sinks while nothing arrives, the hue shift from Heat Color, and its
// timer following the machine.
#include "tests/editor/GuiFixture.h"

#include "plugin/Parameters.h"
#include "plugin/editor/HeatViz.h"

#include <cmath>

namespace
{
using talwick::HeatViz;
using talwick::test::openEditor;

// Checks HeatViz by pushing samples into the processor's heatScope and calling timerCallback by
// hand, then reading history rows, level and clock, or painting the viz into an image. VizFixture
// prepares the processor at 48 kHz and sizes the viz as at a 1240-wide editor. push keeps a
// running sample count, so consecutive pushes continue one sine without a phase jump. bandBin
// reproduces the band-to-bin mapping so a tone sits exactly on a band, and hsv with expectClose
// rebuilds the expected gradient colours. The timer tests use a full editor session to see the viz
// run only while heatMode selects a machine.
constexpr double kRate = 48000.0;

struct VizFixture : ::testing::Test
{
    VizFixture()
    {
        proc.prepareToPlay (kRate, 512);
        viz.setSize (734, 174);
    }

    void push (int count, double hz = 0.0, double amplitude = 0.0)
    {
        std::vector<float> samples ((size_t) count);
        for (auto& x : samples)
            x = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) (written++) / kRate));
        proc.heatScope.push (samples.data(), count);
    }

    // Returns the newest row of the circular history, found through getNewestRow.
    const std::array<float, HeatViz::kBands>& newest() const { return viz.getHistory()[(size_t) viz.getNewestRow()]; }

    juce::Image render()
    {
        // Uses a transparent ARGB image at the viz's own size, so pixel comparisons cover exactly
        // the viz.
        juce::Image img (juce::Image::ARGB, viz.getWidth(), viz.getHeight(), true);
        juce::Graphics g (img);
        viz.paintEntireComponent (g, true);
        return img;
    }

    void setHeatColor (float value)
    {
        auto* p = proc.parameters.getParameter (talwick::params::id::heatColor);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    talwick::TalwickProcessor proc;
    HeatViz viz { proc };
    juce::int64 written = 0;
};

// The FFT bin a band reads, and that bin's centre frequency.
int bandBin (int band)
{
    // Bands are log-spaced, from 90 Hz at band 0 to 90 × 225 = 20250 Hz at band 71. The frequency
    // maps onto 512 bins up to 24 kHz, 46.875 Hz each, clamped to 2..511. For example, band 40
    // gives about 1903 Hz, which is bin 40.
    const double f = 90.0 * std::pow (225.0, band / 71.0);
    return juce::jlimit (2, 511, (int) (f / (kRate / 2.0) * 512.0));
}

// Hue in degrees, saturation and brightness 0..1 to 8-bit RGB: the
// textbook six-sector formula.
juce::Colour hsv (double hueDegrees, double s, double v, juce::uint8 alpha)
{
    // The double fmod brings any hue, negative or past 360, into 0..360 before it is split into
    // six 60-degree sectors.
    const double h = std::fmod (std::fmod (hueDegrees, 360.0) + 360.0, 360.0) / 60.0;
    const double c = v * s, x = c * (1.0 - std::abs (std::fmod (h, 2.0) - 1.0)), m = v - c;
    const double rgb[6][3] = { { c, x, 0 }, { x, c, 0 }, { 0, c, x }, { 0, x, c }, { x, 0, c }, { c, 0, x } };
    // Worked example: hue 195, s 1 and v 0.85 give h 3.25, c 0.85, x 0.6375 and m 0. That is
    // sector 3, {0, x, c}, so the colour is (0, 163, 217), the sky blue checked below.
    const auto& t = rgb[(int) h % 6];
    auto byte = [m] (double u) { return (juce::uint8) std::lround ((u + m) * 255.0); };
    return juce::Colour (byte (t[0]), byte (t[1]), byte (t[2]), alpha);
}

void expectClose (juce::Colour a, juce::Colour b, const std::string& what)
{
    // One step of tolerance per channel absorbs rounding between this formula and the viz's own;
    // alpha must match exactly.
    EXPECT_NEAR (a.getRed(), b.getRed(), 1) << what;
    EXPECT_NEAR (a.getGreen(), b.getGreen(), 1) << what;
    EXPECT_NEAR (a.getBlue(), b.getBlue(), 1) << what;
    EXPECT_EQ (a.getAlpha(), b.getAlpha()) << what;
}
} // namespace

TEST_F (VizFixture, ASineRaisesItsOwnBandToItsLevelInDecibels)
{
    // A sine on the centre of band 40's bin, 0.01 peak: the normalised Hann
    // window gives a magnitude of 0.01 / 2 per sample, -46.0 dB, which the
    // landscape maps from -84..-12 dB to 0..1.
    const int band = 40;
    // Bin × 48000 / 1024 puts the tone on the bin's centre; bin 40 is 1875 Hz.
    const double hz = bandBin (band) * kRate / 1024.0;
    push (1024, hz, 0.01);
    viz.timerCallback();
    // The first whole frame moves the newest row from 0 to 1.
    ASSERT_EQ (viz.getNewestRow(), 1);

    // 20 log10(0.005) is about −46.0 dB, and (−46.0 + 84) / 72 ≈ 0.528.
    const double expected = (20.0 * std::log10 (0.01 / 2.0) + 84.0) / 72.0;
    EXPECT_NEAR (newest()[(size_t) band], expected, 0.005);
    for (int far : { 0, 10, 60, 71 })
        EXPECT_LT (newest()[(size_t) far], 0.05f) << far;

    float mean = 0.0f;
    for (float v : newest())
        mean += v;
    EXPECT_FLOAT_EQ (viz.getLevel(), 0.3f * mean / 72.0f);
    // One callback advances the clock by 0.04 s, the 40 ms timer period.
    EXPECT_NEAR (viz.getClock(), 0.04, 1e-12);
}

TEST_F (VizFixture, FullScaleClampsToOneAndSilenceToZero)
{
    push (1024, bandBin (20) * kRate / 1024.0, 1.0);
    viz.timerCallback();
    // Full scale lies above −12 dB and clamps to 1. The silent frame that follows clamps every
    // band to 0.
    EXPECT_FLOAT_EQ (newest()[20], 1.0f);
    push (1024);
    viz.timerCallback();
    for (float v : newest())
        EXPECT_FLOAT_EQ (v, 0.0f);
}

TEST_F (VizFixture, FramesAreWholeAndDoNotOverlap)
{
    struct Step
    {
        int samples, newestRow;
    };
    // Frames are 1024 samples. 1000 is short of a frame, and 24 more complete one. 2148 = 2 × 1024
    // + 100, leaving 100 over, and those plus 924 make one more. The fifo must be empty after
    // every callback, so the viz holds the remainder itself.
    const Step steps[] = {
        { 1000, 0 }, // not a frame yet
        { 24, 1 },   // completes it
        { 2148, 3 }, // two frames; 100 samples wait
        { 924, 4 },  // the 100 waiting samples plus these
        { 0, 4 },
    };
    for (const auto& step : steps)
    {
        push (step.samples, 1000.0, 0.1);
        viz.timerCallback();
        EXPECT_EQ (viz.getNewestRow(), step.newestRow) << step.samples;
        EXPECT_EQ (proc.heatScope.fifo.getNumReady(), 0) << step.samples;
    }
}

TEST_F (VizFixture, WithoutSamplesTheLandscapeSinksEverySecondTick)
{
    push (1024, bandBin (30) * kRate / 1024.0, 0.05);
    viz.timerCallback();
    const auto start = newest();
    const float startLevel = viz.getLevel();
    const int startRow = viz.getNewestRow();
    ASSERT_GT (start[30], 0.5f);

    // Idle ticks 1..8: a new row on every second one, 0.8 of the last, and
    // the level down by 0.9 at the same pace.
    auto expectedRow = start;
    float expectedLevel = startLevel;
    for (int tick = 1; tick <= 8; ++tick)
    {
        viz.timerCallback();
        if (tick % 2 == 0)
        {
            for (auto& v : expectedRow)
                v *= 0.8f;
            expectedLevel *= 0.9f;
        }
        // The newest-row index moves on every second idle tick and wraps at kRows.
        EXPECT_EQ (viz.getNewestRow(), (startRow + tick / 2) % HeatViz::kRows) << tick;
        for (int i = 0; i < HeatViz::kBands; ++i)
            ASSERT_FLOAT_EQ (newest()[(size_t) i], expectedRow[(size_t) i]) << tick << " " << i;
        EXPECT_FLOAT_EQ (viz.getLevel(), expectedLevel) << tick;
    }
    // After eight idle ticks band 30 has decayed four times, to 0.8^4 ≈ 0.41 of its start.
    EXPECT_NEAR (newest()[30], start[30] * std::pow (0.8, 4), 1e-6);
    // The clock counts one tick with signal plus eight idle ones: 9 × 0.04.
    EXPECT_NEAR (viz.getClock(), 9 * 0.04, 1e-9);
    // The older rows stay as they were.
    EXPECT_EQ (viz.getHistory()[(size_t) startRow], start);
}

TEST (HeatVizColour, HeatColorShiftsEveryHueByUpTo180Degrees)
{
    const float H = 174.0f;
    const struct
    {
        double hue, s, v;
        juce::uint8 alpha;
        double position;
    } stops[] = { { 195, 1.0, 0.85, 230, 0.0 }, { 288, 1.0, 0.8, 184, 0.35 }, { 382, 1.0, 0.75, 140, 0.7 }, { 460, 0.95, 0.72, 97, 1.0 } };

    for (float heatColor : { 0.0f, 50.0f, 100.0f, -100.0f })
    {
        // Each stop's hue shifts by 1.8 degrees per unit of heatColor, so ±100 means ±180 degrees.
        // Stop 2 starts past 360, at 382, and hsv wraps it to 22.
        const auto g = HeatViz::lineGradient (heatColor, H);
        ASSERT_EQ (g.getNumColours(), 4);
        // The gradient runs vertically from 0.94 of the height up to 0.10 of it.
        EXPECT_FLOAT_EQ (g.point1.y, 0.94f * H);
        EXPECT_FLOAT_EQ (g.point2.y, 0.10f * H);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR (g.getColourPosition (i), stops[i].position, 1e-9);
            expectClose (g.getColour (i), hsv (stops[i].hue + 1.8 * heatColor, stops[i].s, stops[i].v, stops[i].alpha),
                         std::to_string (heatColor) + " stop " + std::to_string (i));
        }
    }
    // +180 and -180 degrees land on the same colours.
    const auto up = HeatViz::lineGradient (100.0f, H), down = HeatViz::lineGradient (-100.0f, H);
    // +180 and −180 degrees differ by a full turn. For stop 0 they give 375 and 15, both 15
    // degrees.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (up.getColour (i), down.getColour (i)) << i;
    // Named points: the foreground at 0 is a sky blue, at +-100 a red-orange.
    expectClose (HeatViz::lineGradient (0.0f, H).getColour (0), juce::Colour (0, 163, 217).withAlpha ((juce::uint8) 230), "195 deg");
    // At 15 degrees, h is 0.25 and x is 0.85 × 0.25, giving (217, 54, 0).
    expectClose (up.getColour (0), juce::Colour (217, 54, 0).withAlpha ((juce::uint8) 230), "15 deg");
}

TEST_F (VizFixture, PlusAndMinus100DrawTheSamePicture)
{
    push (1024, bandBin (25) * kRate / 1024.0, 0.2);
    viz.timerCallback();
    setHeatColor (100.0f);
    const auto up = render();
    setHeatColor (-100.0f);
    const auto down = render();
    setHeatColor (0.0f);
    const auto neutral = render();

    int differing = 0;
    for (int y = 0; y < up.getHeight(); ++y)
        for (int x = 0; x < up.getWidth(); ++x)
        {
            // Every pixel of +100 and −100 must match, and more than 1000 must differ from the
            // neutral picture, so the shift really shows.
            ASSERT_EQ (up.getPixelAt (x, y), down.getPixelAt (x, y)) << x << "," << y;
            differing += up.getPixelAt (x, y) != neutral.getPixelAt (x, y) ? 1 : 0;
        }
    EXPECT_GT (differing, 1000);
}

TEST (HeatVizTimer, RunsOnlyWhileAMachineIsOn)
{
    auto s = openEditor (std::nullopt, { { "heatMode", "2" } });
    auto& viz = s->getEditor().getHeatPanel().getViz();
    EXPECT_TRUE (viz.isTimerRunning());
    // The 40 ms interval matches the 0.04 s clock step.
    EXPECT_EQ (viz.getTimerInterval(), 40);
    s->ticks (5);
    // Five editor ticks are about 208 ms of simulated time, several viz periods, so the clock
    // passes 0.1.
    EXPECT_GT (viz.getClock(), 0.1);

    auto* mode = s->getProcessor().parameters.getParameter (talwick::params::id::heatMode);
    mode->setValueNotifyingHost (mode->convertTo0to1 (0.0f));
    // One tick on machine 0 stops the timer. Twenty more ticks leave the clock and the newest row
    // untouched.
    s->ticks (1);
    EXPECT_FALSE (viz.isTimerRunning());
    const double stopped = viz.getClock();
    const int row = viz.getNewestRow();
    s->ticks (20);
    EXPECT_EQ (viz.getClock(), stopped); // the picture stands still
    EXPECT_EQ (viz.getNewestRow(), row);

    mode->setValueNotifyingHost (mode->convertTo0to1 (5.0f));
    // Machine 5 restarts the timer, and two ticks give it time to fire.
    s->ticks (2);
    EXPECT_TRUE (viz.isTimerRunning());
    EXPECT_GT (viz.getClock(), stopped);
}

TEST (HeatVizTimer, IgnoresTheMouse)
{
    auto s = openEditor (std::nullopt, { { "heatMode", "2" } });
    auto& viz = s->getEditor().getHeatPanel().getViz();
    bool self = true, children = true;
    // Both flags come back false: neither the viz nor any of its children takes clicks.
    viz.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}
