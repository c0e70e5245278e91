// The comb view's maths without painting: the axis mapping, the spectrum
// analysis and the response curve against the band bank's own filtering.
#include "plugin/comb/BandBank.h"
#include "plugin/editor/CombMapping.h"
#include "plugin/editor/ResponseCurve.h"
#include "plugin/editor/SpectrumAnalyser.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
using talwick::CombMapping;
using talwick::ResponseCurve;
using talwick::SpectrumAnalyser;

constexpr double kPi = 3.14159265358979323846;

TEST (CombMapping, FrequencyAxis)
{
    constexpr float W = 1000.0f;
    struct Case
    {
        double hz;
        float x;
    };
    const Case cases[] = {
        { 20.0, 0.0f },       { 20000.0, W },      { 10.0, 0.0f },        { 0.0, 0.0f },   { -5.0, 0.0f },
        { 40000.0, W },       { 632.4555, W / 2 }, { 200.0, W / 3 },      { 2000.0, 2 * W / 3 },
        { std::nan (""), 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (CombMapping::xForFrequency (c.hz, W), c.x, 1e-3f) << c.hz;
}

TEST (CombMapping, XToFrequency)
{
    struct Case
    {
        float x, width;
        double hz;
    };
    const Case cases[] = {
        { 0.0f, 900.0f, 20.0 },    { 900.0f, 900.0f, 20000.0 }, { -30.0f, 900.0f, 20.0 },
        { 1200.0f, 900.0f, 20000.0 }, { 450.0f, 900.0f, 632.4555 }, { 300.0f, 900.0f, 200.0 },
        // Below 2 px the width counts as 1.
        { 0.5f, 1.0f, 632.4555 },  { 0.5f, 0.0f, 632.4555 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (CombMapping::frequencyForX (c.x, c.width), c.hz, c.hz * 1e-5) << c.x << " of " << c.width;
}

TEST (CombMapping, GainAxisAndDotClamp)
{
    constexpr float H = 400.0f;
    struct Case
    {
        double db;
        float y, drawnY;
    };
    const Case cases[] = {
        { 30.0, 0.0f, 6.0f },     { -30.0, H, H - 6.0f },   { 0.0, H / 2, H / 2 },    { 12.0, 120.0f, 120.0f },
        { 40.0, -66.6667f, 6.0f }, { -45.0, 500.0f, H - 6.0f }, { 29.5, 3.3333f, 6.0f }, { -29.5, 396.6667f, H - 6.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (CombMapping::yForGain (c.db, H), c.y, 1e-3f) << c.db;
        EXPECT_NEAR (CombMapping::dotYForGain (c.db, H), c.drawnY, 1e-3f) << c.db;
    }
}

//==============================================================================
// The column holding a frequency, worked out from the column and slot rules
// directly rather than through the analyser's helpers.
int expectedColumn (double hz)
{
    const int slot = static_cast<int> (std::trunc (std::log (hz / 20.0) / std::log (1000.0) * 1023.0));
    for (int k = 0; k < 240; ++k)
        if (k * 1024 / 240 <= slot && slot < (k + 1) * 1024 / 240)
            return k;
    return -1;
}

int loudestColumn (const SpectrumAnalyser& a)
{
    const auto& c = a.columns();
    return static_cast<int> (std::max_element (c.begin(), c.end()) - c.begin());
}

std::vector<float> sine (double hz, double rate, int n, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * static_cast<float> (std::sin (2.0 * kPi * hz * i / rate));
    return x;
}

// A sine's energy lands in the 2048-point frame's nearest bin (bins are
// 23.4 Hz apart at 48 kHz), so the loudest column is the one holding that
// bin's frequency: the column of the sine's own frequency, or at worst the
// next one when the bin lies across a column edge (1 kHz at 48 kHz: the
// bin at 1007.8 Hz opens column 136, 1 kHz itself is in 135).
TEST (SpectrumAnalyser, SinePeaksInItsColumn)
{
    struct Case
    {
        double hz, signalRate, reportedRate;
    };
    const Case cases[] = {
        { 1000.0, 44100.0, 44100.0 }, { 1000.0, 48000.0, 48000.0 }, { 1000.0, 96000.0, 96000.0 },
        { 1000.0, 48000.0, 0.0 },  // not prepared yet: read as 48 kHz
        { 1000.0, 48000.0, -1.0 },
        { 117.1875, 48000.0, 48000.0 }, { 7992.1875, 48000.0, 48000.0 }, { 15000.0, 48000.0, 48000.0 },
    };
    for (const auto& c : cases)
    {
        SpectrumAnalyser a;
        // Quiet enough that no column reaches the display's ceiling.
        const auto x = sine (c.hz, c.signalRate, 16 * 1024, 0.1f);
        a.push (x.data(), (int) x.size(), c.reportedRate);
        for (int i = 0; i < 10; ++i)
            a.updateColumns();
        const double binHz = std::round (c.hz * 2048.0 / c.signalRate) * c.signalRate / 2048.0;
        EXPECT_EQ (a.framesAnalysed(), 15) << c.hz << " Hz at " << c.reportedRate; // 2048 first, then every 1024
        EXPECT_EQ (loudestColumn (a), expectedColumn (binHz)) << c.hz << " Hz at " << c.reportedRate;
        EXPECT_LE (std::abs (loudestColumn (a) - expectedColumn (c.hz)), 1) << c.hz << " Hz at " << c.reportedRate;
        // High up several bins share a slot and the quieter ones pull it
        // down, so only ask for a clearly visible column.
        EXPECT_GT (a.columns()[(size_t) loudestColumn (a)], 0.6f) << c.hz << " Hz at " << c.reportedRate;
        EXPECT_EQ (SpectrumAnalyser::columnForSlot (SpectrumAnalyser::slotForFrequency (binHz)), expectedColumn (binHz));
    }
    EXPECT_EQ (expectedColumn (1000.0), 135);
    // At 44.1 kHz the nearest bin (990.5 Hz) shares 1 kHz's column.
    EXPECT_EQ (expectedColumn (44100.0 * 46 / 2048), 135);
}

TEST (SpectrumAnalyser, FullScaleSineLevelAndSilence)
{
    // A Hann window normalised to unit mean puts a sine of amplitude 1 at
    // 1024 in its bin: 20 log10 (2) + 12 = 18 dB in the slot (a bin-centred
    // frequency, so no scalloping).
    SpectrumAnalyser a;
    const double hz = 48000.0 * 43 / 2048;
    const auto x = sine (hz, 48000.0, 60 * 1024, 1.0f);
    a.push (x.data(), (int) x.size(), 48000.0);
    EXPECT_NEAR (a.slotLevelsDb()[(size_t) SpectrumAnalyser::slotForFrequency (hz)], 18.06f, 0.05f);

    SpectrumAnalyser quiet;
    const std::vector<float> zeros (8192, 0.0f);
    quiet.push (zeros.data(), (int) zeros.size(), 48000.0);
    quiet.updateColumns();
    for (float c : quiet.columns())
        EXPECT_EQ (c, 0.0f);
}

TEST (SpectrumAnalyser, NonFiniteSamplesDoNotPoisonSlots)
{
    SpectrumAnalyser a;
    std::vector<float> x = sine (1000.0, 48000.0, 4096);
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[200] = std::numeric_limits<float>::infinity();
    a.push (x.data(), (int) x.size(), 48000.0);
    for (float db : a.slotLevelsDb())
        ASSERT_TRUE (std::isfinite (db));
}

TEST (SpectrumAnalyser, DrainIsBoundedPerCall)
{
    talwick::ScopeFifo scope;
    const auto x = sine (1000.0, 48000.0, talwick::ScopeFifo::kSize);
    scope.push (x.data(), (int) x.size()); // fills it: 16383 samples
    SpectrumAnalyser a;
    EXPECT_EQ (a.drain (scope, 48000.0), SpectrumAnalyser::kMaxDrainPerTick);
    EXPECT_EQ (a.framesAnalysed(), 7); // 2048, 3072, ... 8192
    EXPECT_EQ (scope.fifo.getNumReady(), talwick::ScopeFifo::kSize - 1 - SpectrumAnalyser::kMaxDrainPerTick);
    EXPECT_EQ (a.drain (scope, 48000.0), talwick::ScopeFifo::kSize - 1 - SpectrumAnalyser::kMaxDrainPerTick);
    EXPECT_EQ (a.drain (scope, 48000.0), 0);
}

//==============================================================================
// The gain the band bank really applies at hz: a long sine through its
// cascade, amplitude measured over the last whole second by correlation.
double cascadeGainDb (const std::vector<double>& f, const std::vector<double>& g, const std::vector<double>& q, double hz)
{
    constexpr double rate = 48000.0;
    talwick::dsp::BandBank bank;
    bank.prepare (rate);
    const std::vector<double> positions (f.size(), 0.0);
    bank.install (f.data(), positions.data(), (int) f.size());
    bank.updateControls (g.data(), q.data(), 0.0, 1.0, 10.0);

    const int n = 3 * 48000;
    auto x = sine (hz, rate, n, 0.25f);
    for (int i = 0; i < n; i += 32)
    {
        float* channels[] = { x.data() + i };
        bank.process (channels, 1, std::min (32, n - i));
    }
    double re = 0.0, im = 0.0;
    for (int i = n - 48000; i < n; ++i)
    {
        re += x[(size_t) i] * std::sin (2.0 * kPi * hz * i / rate);
        im += x[(size_t) i] * std::cos (2.0 * kPi * hz * i / rate);
    }
    const double amplitude = 2.0 * std::hypot (re, im) / 48000.0;
    return 20.0 * std::log10 (amplitude / 0.25);
}

TEST (ResponseCurve, MatchesTheBandBankAtTheDots)
{
    const std::vector<double> f { 110.0, 440.0, 1760.0, 5000.0 };
    const std::vector<double> g { 12.0, -9.0, 6.0, 3.0 };
    const std::vector<double> q { 24.0, 10.0, 4.0, 2.0 };
    const std::vector<float> ff (f.begin(), f.end()), gf (g.begin(), g.end()), qf (q.begin(), q.end());
    ResponseCurve curve;
    curve.setBands (ff.data(), gf.data(), qf.data(), 4, 48000.0);
    for (double hz : f)
        EXPECT_NEAR (curve.gainDbAt (hz), cascadeGainDb (f, g, q, hz), 0.01) << hz;
    // Between the dots too, where every band's skirt adds up.
    for (double hz : { 220.0, 3000.0 })
        EXPECT_NEAR (curve.gainDbAt (hz), cascadeGainDb (f, g, q, hz), 0.01) << hz;
    EXPECT_NEAR (curve.gainDbAt (110.0), 12.0, 0.2); // the band's own peak dominates
}

TEST (ResponseCurve, FlatWithoutBandsAndLeavesOutDeadBands)
{
    ResponseCurve empty;
    empty.setBands (nullptr, nullptr, nullptr, 0, 48000.0);
    for (double hz : { 20.0, 1000.0, 20000.0 })
        EXPECT_EQ (empty.gainDbAt (hz), 0.0);

    // Above 0.499 x rate, not positive, or with no gain: left out.
    const float f[] = { 30000.0f, 0.0f, -100.0f, 1000.0f, 23952.0f };
    const float g[] = { 12.0f, 12.0f, 12.0f, 1e-7f, 12.0f };
    const float q[] = { 4.0f, 4.0f, 4.0f, 4.0f, 4.0f };
    ResponseCurve curve;
    curve.setBands (f, g, q, 5, 48000.0);
    EXPECT_EQ (curve.bandCount(), 0);

    // A rate of 0 is read as 48 kHz, and Q is taken as at least 0.5.
    const float f1[] = { 1000.0f }, g1[] = { 9.0f }, qLow[] = { 0.1f }, qHalf[] = { 0.5f };
    ResponseCurve unprepared, reference;
    unprepared.setBands (f1, g1, qLow, 1, 0.0);
    reference.setBands (f1, g1, qHalf, 1, 48000.0);
    EXPECT_EQ (unprepared.sampleRate(), 48000.0);
    for (double hz : { 100.0, 1000.0, 10000.0 })
        EXPECT_DOUBLE_EQ (unprepared.gainDbAt (hz), reference.gainDbAt (hz));
}
} // namespace
