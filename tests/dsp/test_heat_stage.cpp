#include "plugin/heat/HeatStage.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using talwick::dsp::HeatMode;
using talwick::dsp::HeatParams;
using talwick::dsp::HeatStage;

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> l, r;
    explicit Stereo (std::size_t n = 0) : l (n, 0.0f), r (n, 0.0f) {}
};

HeatParams params (HeatMode mode, double heat = 100.0, double a = 0.0, double b = 0.0, bool match = false)
{
    HeatParams p;
    p.mode = static_cast<int> (mode);
    p.heat = heat;
    p.a = a;
    p.b = b;
    p.match = match;
    return p;
}

// Runs the stage over a whole signal in host-sized blocks and returns the output.
Stereo run (HeatStage& stage, Stereo s, const HeatParams& p, int block = 512, int channels = 2)
{
    for (std::size_t pos = 0; pos < s.l.size(); pos += static_cast<std::size_t> (block))
    {
        const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), s.l.size() - pos));
        float* io[2] = { s.l.data() + pos, s.r.data() + pos };
        stage.process (io, channels, n, p);
    }
    return s;
}

std::unique_ptr<HeatStage> makeStage (double sr = 48000.0, int block = 512)
{
    auto s = std::make_unique<HeatStage>();
    s->prepare (sr, block);
    return s;
}

Stereo noise (std::size_t n, float level = 0.5f, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-level, level);
    Stereo s (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        s.l[i] = d (rng);
        s.r[i] = d (rng);
    }
    return s;
}

Stereo sine (std::size_t n, double hz, double amp, double sr = 48000.0)
{
    Stereo s (n);
    for (std::size_t i = 0; i < n; ++i)
        s.l[i] = s.r[i] = static_cast<float> (amp * std::sin (2.0 * kPi * hz * static_cast<double> (i) / sr));
    return s;
}

double rms (const std::vector<float>& v, std::size_t from)
{
    double acc = 0.0;
    for (std::size_t i = from; i < v.size(); ++i)
        acc += static_cast<double> (v[i]) * v[i];
    return std::sqrt (acc / static_cast<double> (v.size() - from));
}

// A stand-in amp model: a fixed gain, recording what the stage asks of it.
class FakeAmp : public talwick::dsp::ExternalAmp
{
public:
    explicit FakeAmp (float g) : gain (g) { types.reserve (4096); }
    void setType (int t) override
    {
        if (types.size() < types.capacity())
            types.push_back (t);
    }
    void processMono (float* buffer, int n) override
    {
        ++calls;
        for (int i = 0; i < n; ++i)
            buffer[i] *= gain;
    }
    void reset() override { ++resets; }
    float gain;
    int calls = 0;
    int resets = 0;
    std::vector<int> types;
};

const HeatMode kMachines[] = { HeatMode::Amp, HeatMode::Tape, HeatMode::Tube, HeatMode::Cassette, HeatMode::Vinyl };
} // namespace

//==============================================================================
TEST (HeatStage, HeatZeroIsTheInputDelayedByTheReportedLatency)
{
    struct Case
    {
        HeatMode mode;
        double sr, a;
        int expectedDelay;
    };
    const Case cases[] = {
        { HeatMode::Tube, 48000.0, 30.0, 21 },
        { HeatMode::Amp, 48000.0, 3.0, 21 }, // no model: built-in shaper
        { HeatMode::Tape, 48000.0, 0.0, 21 + 144 },
        { HeatMode::Tape, 48000.0, 100.0, 21 + 144 }, // wow depth scales with the mix
        { HeatMode::Cassette, 44100.0, 40.0, 21 + 132 },
        { HeatMode::Vinyl, 96000.0, 35.0, 21 + 288 },
    };
    for (const auto& c : cases)
    {
        auto stage = makeStage (c.sr);
        const auto in = noise (3000);
        const auto out = run (*stage, in, params (c.mode, 0.0, c.a, 50.0, true));
        EXPECT_EQ (HeatStage::latencyFor (static_cast<int> (c.mode), c.sr, false, 0), c.expectedDelay);
        for (std::size_t i = 0; i < in.l.size(); ++i)
        {
            const std::size_t d = static_cast<std::size_t> (c.expectedDelay);
            const float wantL = i >= d ? in.l[i - d] : 0.0f;
            const float wantR = i >= d ? in.r[i - d] : 0.0f;
            ASSERT_EQ (out.l[i], wantL) << "mode " << static_cast<int> (c.mode) << " sample " << i;
            ASSERT_EQ (out.r[i], wantR) << "mode " << static_cast<int> (c.mode) << " sample " << i;
        }
    }
}

TEST (HeatStage, ReportedLatencyByModeAndRate)
{
    struct Case
    {
        HeatMode mode;
        double sr;
        bool ampLoaded;
        int ampLatency, expected;
    };
    const Case cases[] = {
        { HeatMode::Off, 48000.0, false, 0, 0 },        { HeatMode::Tube, 44100.0, false, 0, 21 },
        { HeatMode::Tube, 96000.0, false, 0, 21 },      { HeatMode::Tape, 44100.0, false, 0, 153 },
        { HeatMode::Tape, 48000.0, false, 0, 165 },     { HeatMode::Cassette, 96000.0, false, 0, 309 },
        { HeatMode::Vinyl, 192000.0, false, 0, 597 },   { HeatMode::Amp, 48000.0, false, 29, 21 },
        { HeatMode::Amp, 48000.0, true, 0, 0 },         { HeatMode::Amp, 44100.0, true, 29, 29 },
        { HeatMode::Amp, 44100.0, true, 100000, 8191 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (HeatStage::latencyFor (static_cast<int> (c.mode), c.sr, c.ampLoaded, c.ampLatency), c.expected)
            << static_cast<int> (c.mode) << " @ " << c.sr;
}

TEST (HeatStage, TapeWithoutWowIsTimeInvariant)
{
    // With Wow 0 the tape delay must not move: the machine then commutes with
    // a plain delay. With Wow on, the same shift changes the output.
    const std::size_t shift = 100;
    auto in = noise (6000, 0.3f, 3);
    Stereo shifted (in.l.size() + shift);
    std::copy (in.l.begin(), in.l.end(), shifted.l.begin() + static_cast<long> (shift));
    std::copy (in.r.begin(), in.r.end(), shifted.r.begin() + static_cast<long> (shift));
    in.l.resize (shifted.l.size());
    in.r.resize (shifted.r.size());

    for (double wow : { 0.0, 100.0 })
    {
        auto s1 = makeStage(), s2 = makeStage();
        const auto p = params (HeatMode::Tape, 100.0, wow, 0.0);
        const auto o1 = run (*s1, in, p);
        const auto o2 = run (*s2, shifted, p);
        double maxDiff = 0.0;
        for (std::size_t i = 0; i + shift < o1.l.size(); ++i)
            maxDiff = std::max (maxDiff, static_cast<double> (std::abs (o1.l[i] - o2.l[i + shift])));
        if (wow == 0.0)
            EXPECT_EQ (maxDiff, 0.0);
        else
            EXPECT_GT (maxDiff, 1e-3);
    }
}

TEST (HeatStage, TapeCrosstalkFeedsTheOtherChannel)
{
    auto in = sine (9600, 440.0, 0.5);
    std::fill (in.r.begin(), in.r.end(), 0.0f);
    for (double cross : { 0.0, 100.0 })
    {
        auto stage = makeStage();
        const auto out = run (*stage, in, params (HeatMode::Tape, 100.0, 0.0, cross));
        if (cross == 0.0)
            EXPECT_EQ (rms (out.r, 0), 0.0);
        else
            EXPECT_GT (rms (out.r, 4800), 0.05); // about 0.35 of the left feed, shaped
    }
}

TEST (HeatStage, VinylCrackleAtFullGivesAbout55ClicksPerSecondPerChannel)
{
    // Silence in, Wear 0, no colour, no matching: the output is the crackle
    // alone, and it is exactly zero between clicks.
    const double sr = 48000.0;
    const std::size_t seconds = 20;
    auto stage = makeStage (sr);
    const auto out = run (*stage, Stereo (static_cast<std::size_t> (sr) * seconds),
                          params (HeatMode::Vinyl, 100.0, 0.0, 100.0));
    for (const auto* ch : { &out.l, &out.r })
    {
        int clicks = 0;
        for (std::size_t i = 1; i < ch->size(); ++i)
            if ((*ch)[i] != 0.0f && (*ch)[i - 1] == 0.0f)
                ++clicks;
        const double perSecond = clicks / static_cast<double> (seconds);
        // 55 per second of idle time; each click (12 ... 51 samples) holds the
        // next one off, which costs about 4 %.
        EXPECT_GT (perSecond, 48.0);
        EXPECT_LT (perSecond, 58.0);
    }

    auto quiet = makeStage (sr);
    const auto none = run (*quiet, Stereo (48000), params (HeatMode::Vinyl, 100.0, 0.0, 0.0));
    EXPECT_EQ (rms (none.l, 0), 0.0);
}

TEST (HeatStage, AgeAndWearPullTheToneLowPassDown)
{
    // Compare each machine at full Age/Wear with the same machine at 0: the
    // shaper and the half-band cancel out, leaving the ratio of the two
    // one-pole tone filters (run at twice the host rate). Full Age/Wear also
    // means full wow, read from the tape line with linear interpolation at a
    // sweeping fraction; averaged over the fraction that costs a power factor
    // of 1 - (1 - cos w) / 3.
    const double sr = 48000.0;
    auto onePole = [sr] (double fc, double f) {
        const double k = 1.0 - std::exp (-2.0 * kPi * fc / (2.0 * sr));
        const std::complex<double> z = std::polar (1.0, -2.0 * kPi * f / (2.0 * sr));
        return std::abs (k / (1.0 - (1.0 - k) * z));
    };
    struct Case
    {
        HeatMode mode;
        double lowCut, highCut; // at control 100 and 0
    };
    for (const Case c : { Case { HeatMode::Cassette, 3500.0, 16000.0 }, Case { HeatMode::Vinyl, 5000.0, 18000.0 } })
    {
        for (double f : { 1000.0, 3500.0, 5000.0, 9000.0 })
        {
            const auto in = sine (48000, f, 0.001);
            auto sFull = makeStage(), sNone = makeStage();
            const auto full = run (*sFull, in, params (c.mode, 100.0, 100.0, 0.0));
            const auto none = run (*sNone, in, params (c.mode, 100.0, 0.0, 0.0));
            const double measured = 20.0 * std::log10 (rms (full.l, 12000) / rms (none.l, 12000));
            const double wowLoss = 10.0 * std::log10 (1.0 - (1.0 - std::cos (2.0 * kPi * f / sr)) / 3.0);
            const double expected = 20.0 * std::log10 (onePole (c.lowCut, f) / onePole (c.highCut, f)) + wowLoss;
            EXPECT_NEAR (measured, expected, 0.1) << "mode " << static_cast<int> (c.mode) << " at " << f << " Hz";
        }
    }
}

TEST (HeatStage, HeatColorLiftsTheTopWhenBrightAndTheBottomWhenWarm)
{
    auto levelDb = [] (double color, double hz) {
        auto stage = makeStage();
        HeatParams p = params (HeatMode::Tube, 100.0, 0.0, 0.0);
        p.color = color;
        const auto out = run (*stage, sine (24000, hz, 0.05), p);
        return 20.0 * std::log10 (rms (out.l, 12000));
    };
    for (double hz : { 100.0, 6000.0 })
    {
        const double plain = levelDb (0.0, hz);
        const double bright = levelDb (100.0, hz) - plain;
        const double warm = levelDb (-100.0, hz) - plain;
        if (hz < 1000.0)
        {
            EXPECT_LT (std::abs (bright), 1.0) << hz;
            EXPECT_GT (warm, 3.0) << hz;
        }
        else
        {
            EXPECT_GT (bright, 3.0) << hz;
            EXPECT_LT (std::abs (warm), 1.0) << hz;
        }
    }
}

TEST (HeatStage, GainMatchingIsBoundedToQuarterAndFourTimes)
{
    // The fake amp makes the wet path a known factor louder or quieter than
    // the dry one; matching undoes it only within x0.25 ... x4.
    struct Case
    {
        float ampGain;
        double expectedOverall; // output / input level
    };
    for (const Case c : { Case { 0.01f, 0.04 }, Case { 2.0f, 1.0 }, Case { 100.0f, 25.0 } })
    {
        auto stage = makeStage();
        FakeAmp amp (c.ampGain);
        stage->setAmp (&amp, 0);
        const auto in = sine (48000 * 6, 1000.0, 0.01);
        auto p = params (HeatMode::Amp, 100.0, 0.0, 30.0, true); // Drive 30: the amp sees the input 1:1
        const auto out = run (*stage, in, p);
        EXPECT_NEAR (rms (out.l, 48000 * 5) / rms (in.l, 48000 * 5), c.expectedOverall, c.expectedOverall * 0.01)
            << "amp gain " << c.ampGain;
        EXPECT_GE (stage->getMatchGain(), 0.25);
        EXPECT_LE (stage->getMatchGain(), 4.0);
    }

    // A built-in machine on a nearly silent input: the hiss dwarfs the dry
    // signal, and the correction stops at x0.25.
    auto stage = makeStage();
    const auto in = sine (48000 * 3, 1000.0, 1e-6);
    for (std::size_t pos = 0; pos < in.l.size(); pos += 512)
    {
        // The last block is shorter: the input is not a whole number of blocks.
        const int n = static_cast<int> (std::min<std::size_t> (512, in.l.size() - pos));
        Stereo block (n);
        std::copy_n (in.l.begin() + static_cast<long> (pos), n, block.l.begin());
        std::copy_n (in.r.begin() + static_cast<long> (pos), n, block.r.begin());
        run (*stage, block, params (HeatMode::Cassette, 100.0, 40.0, 100.0, true));
        ASSERT_GE (stage->getMatchGain(), 0.25);
        ASSERT_LE (stage->getMatchGain(), 4.0);
    }
    EXPECT_NEAR (stage->getMatchGain(), 0.25, 1e-3);
}

TEST (HeatStage, ModeSwitchClearsTheMachineAndOffLeavesTheAudioAlone)
{
    auto stage = makeStage();
    run (*stage, noise (4096, 0.8f), params (HeatMode::Tape, 100.0, 20.0, 15.0));
    auto silentTape = run (*stage, Stereo (512), params (HeatMode::Tape, 100.0, 20.0, 15.0));
    EXPECT_GT (rms (silentTape.l, 0), 0.0); // the tape still holds the earlier signal

    // Off: untouched buffer.
    const auto loud = noise (512, 0.8f, 9);
    const auto passed = run (*stage, loud, params (HeatMode::Off));
    EXPECT_EQ (passed.l, loud.l);
    EXPECT_EQ (passed.r, loud.r);

    // Tube after Off after Tape: histories, delay lines and filters start from silence.
    const auto afterSwitch = run (*stage, Stereo (512), params (HeatMode::Tube, 100.0, 30.0, 25.0));
    EXPECT_EQ (rms (afterSwitch.l, 0), 0.0);
    EXPECT_EQ (rms (afterSwitch.r, 0), 0.0);
}

TEST (HeatStage, SameMachineBackFromOffStartsFromSilence)
{
    // Loud audio, one block Off (or skipped by the caller), then silence
    // through the same machine: nothing of the loud audio may come back.
    // Hiss and crackle are off, so silence in must give silence out.
    for (HeatMode mode : kMachines)
        for (bool callerSkips : { false, true })
        {
            auto stage = makeStage();
            FakeAmp amp (1.0f);
            if (mode == HeatMode::Amp)
                stage->setAmp (&amp, 30);
            const HeatParams on = params (mode, 100.0, mode == HeatMode::Amp ? 1.0 : 30.0, 0.0);
            run (*stage, noise (4096, 0.8f), on);
            if (callerSkips)
                stage->bypass();
            else
                run (*stage, noise (512, 0.8f, 5), params (HeatMode::Off));
            const auto back = run (*stage, Stereo (1024), on);
            EXPECT_EQ (rms (back.l, 0), 0.0) << static_cast<int> (mode) << " skipped " << callerSkips;
            EXPECT_EQ (rms (back.r, 0), 0.0) << static_cast<int> (mode) << " skipped " << callerSkips;
            // The amp model is told to forget as well when the machine comes
            // back (not on the first block after the prepare: its owner
            // prepared it then).
            if (mode == HeatMode::Amp)
            {
                EXPECT_EQ (amp.resets, 1);
            }
        }
}

TEST (HeatStage, NonFiniteInputBecomesSilenceAndDoesNotPoisonTheState)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (HeatMode mode : kMachines)
    {
        auto in = noise (4096, 0.5f, 5);
        auto zeroed = in;
        for (std::size_t i = 1000; i < 1030; ++i)
        {
            in.l[i] = bad[i % 3];
            in.r[i] = bad[(i + 1) % 3];
            zeroed.l[i] = zeroed.r[i] = 0.0f;
        }
        HeatParams p = params (mode, 70.0, 40.0, 60.0, true);
        p.color = 50.0;
        auto s1 = makeStage(), s2 = makeStage();
        const auto out = run (*s1, in, p);
        const auto ref = run (*s2, zeroed, p);
        for (std::size_t i = 0; i < out.l.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out.l[i]) && std::isfinite (out.r[i])) << i;
            ASSERT_EQ (out.l[i], ref.l[i]) << "mode " << static_cast<int> (mode) << " sample " << i;
            ASSERT_EQ (out.r[i], ref.r[i]) << "mode " << static_cast<int> (mode) << " sample " << i;
        }
    }
}

TEST (HeatStage, OutputIsBoundedToPlusMinusFour)
{
    for (HeatMode mode : kMachines)
    {
        auto stage = makeStage();
        HeatParams p = params (mode, 100.0, 100.0, 100.0, false);
        p.heatGain = 24.0;
        p.color = 100.0;
        const auto out = run (*stage, noise (4800, 1.0f), p);
        float peak = 0.0f;
        for (std::size_t i = 0; i < out.l.size(); ++i)
            peak = std::max ({ peak, std::abs (out.l[i]), std::abs (out.r[i]) });
        EXPECT_LE (peak, 4.0f) << static_cast<int> (mode);
        EXPECT_GT (peak, 3.0f) << static_cast<int> (mode); // +24 dB really drives it into the bound
    }
}

TEST (HeatStage, AmpPathDelaysDryByAmpLatencyAndFallsBackOnOversizedBlocks)
{
    // Heat 0 through a loaded amp: the dry path follows the amp's latency.
    {
        auto stage = makeStage (48000.0, 256);
        FakeAmp amp (1.0f);
        stage->setAmp (&amp, 37);
        const auto in = noise (2048);
        const auto out = run (*stage, in, params (HeatMode::Amp, 0.0, 3.0, 45.0), 256);
        for (std::size_t i = 37; i < in.l.size(); ++i)
            ASSERT_EQ (out.l[i], in.l[i - 37]) << i;
        EXPECT_EQ (amp.calls, 8);
    }
    // A silent amp: blocks up to the prepared size come out silent; a larger
    // block skips the amp and uses the built-in shaper instead.
    {
        auto stage = makeStage (48000.0, 256);
        FakeAmp amp (0.0f);
        stage->setAmp (&amp, 0);
        const auto in = sine (4096, 220.0, 0.5);
        const auto viaAmp = run (*stage, in, params (HeatMode::Amp, 100.0, 3.0, 45.0), 256);
        EXPECT_EQ (rms (viaAmp.l, 0), 0.0);
        EXPECT_EQ (amp.calls, 16);
        const auto fallback = run (*stage, in, params (HeatMode::Amp, 100.0, 3.0, 45.0), 512);
        EXPECT_GT (rms (fallback.l, 2048), 0.1);
        EXPECT_EQ (amp.calls, 16);
    }
}

TEST (HeatStage, AmpGateClosesBelowMinus66AndOpensAboveMinus48Dbfs)
{
    // Through a unity amp the wet level is the input times gate^2, with the
    // gate following (level dBFS + 66) / 18 of the input's envelope.
    struct Case
    {
        double peakDb, expectedGain;
    };
    for (const Case c : { Case { -70.0, 0.0 }, Case { -57.0, 0.25 }, Case { -40.0, 1.0 } })
    {
        auto stage = makeStage();
        FakeAmp amp (1.0f);
        stage->setAmp (&amp, 0);
        const double peak = std::pow (10.0, c.peakDb / 20.0);
        const auto in = sine (48000 * 2, 1000.0, peak);
        const auto out = run (*stage, in, params (HeatMode::Amp, 100.0, 0.0, 30.0, false));
        EXPECT_NEAR (rms (out.l, 48000) / rms (in.l, 48000), c.expectedGain, 0.02) << c.peakDb << " dBFS";
    }
}

TEST (HeatStage, AmpTypeGlidesThroughTheTypesInBetween)
{
    auto stage = makeStage (48000.0, 64);
    FakeAmp amp (1.0f);
    stage->setAmp (&amp, 0);
    const auto in = sine (64 * 10, 220.0, 0.5);
    run (*stage, in, params (HeatMode::Amp, 100.0, 0.0, 45.0), 64);
    run (*stage, sine (48000, 220.0, 0.5), params (HeatMode::Amp, 100.0, 3.0, 45.0), 64);
    ASSERT_FALSE (amp.types.empty());
    EXPECT_EQ (amp.types.front(), 0);
    EXPECT_EQ (amp.types.back(), 3);
    for (int t : { 1, 2 })
        EXPECT_NE (std::find (amp.types.begin(), amp.types.end(), t), amp.types.end()) << t;
    EXPECT_TRUE (std::is_sorted (amp.types.begin(), amp.types.end()));
}

TEST (HeatStage, ProcessingAllocatesNothing)
{
    FakeAmp amp (0.5f);
    amp.types.reserve (64);
    for (HeatMode mode : kMachines)
        for (bool withAmp : { false, true })
        {
            auto stage = makeStage (48000.0, 512);
            stage->setAmp (withAmp ? &amp : nullptr, 12);
            auto buf = noise (512);
            float* io[2] = { buf.l.data(), buf.r.data() };
            HeatParams p = params (mode, 80.0, 50.0, 100.0, true);
            p.color = -40.0;
            talwick::test::AllocationScope scope;
            for (int k = 0; k < 8; ++k)
            {
                p.color = -p.color;
                stage->process (io, 2, 512, p);
                stage->process (io, 1, 100, p);
            }
            EXPECT_EQ (scope.allocations(), 0u) << static_cast<int> (mode) << " amp " << withAmp;
        }
}
