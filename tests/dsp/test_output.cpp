#include "plugin/comb/OutputStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using talwick::dsp::InverseSolo;
using talwick::dsp::SafetyLimiter;

TEST (SafetyLimiter, FullScaleSquareStaysUnderCeiling)
{
    SafetyLimiter lim;
    lim.prepare (48000);
    std::vector<float> l (4800), r (4800);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = (i / 50) % 2 ? 1.0f : -1.0f;
        r[i] = (i / 37) % 2 ? -1.0f : 1.0f;
    }
    float* ch[2] = { l.data(), r.data() };
    for (int o = 0; o < 4800; o += 480)
    {
        float* sub[2] = { ch[0] + o, ch[1] + o };
        lim.process (sub, 2, 480, true);
    }
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_LE (std::fabs (l[i]), SafetyLimiter::kCeiling) << i;
        ASSERT_LE (std::fabs (r[i]), SafetyLimiter::kCeiling) << i;
    }
    // After the 0.1 ms attack the gain holds the square at the ceiling.
    EXPECT_NEAR (std::fabs (l[4000]), SafetyLimiter::kCeiling, 1e-4);
}

TEST (SafetyLimiter, NonFiniteSamplesLeaveAsZeroAndDoNotStickTheGain)
{
    SafetyLimiter lim;
    lim.prepare (48000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> l (96, 0.5f), r (96, 0.5f);
    l[3] = nan;
    r[5] = std::numeric_limits<float>::infinity();
    float* ch[2] = { l.data(), r.data() };
    lim.process (ch, 2, 96, true);
    EXPECT_EQ (l[3], 0.0f);
    EXPECT_EQ (r[5], 0.0f);
    EXPECT_EQ (r[3], 0.5f); // the other channel of the NaN frame is kept
    // Quiet samples after the NaN come out untouched: the shared gain stayed 1.
    EXPECT_EQ (l[50], 0.5f);
    EXPECT_EQ (lim.gain(), 1.0);

    // Switched off, the limiter passes everything on.
    std::vector<float> m { 2.0f, nan };
    float* mc[1] = { m.data() };
    lim.process (mc, 1, 2, false);
    EXPECT_EQ (m[0], 2.0f);
    EXPECT_TRUE (std::isnan (m[1]));
}

TEST (SafetyLimiter, MonoPeakUsesChannelZeroOnly)
{
    SafetyLimiter lim;
    lim.prepare (48000);
    std::vector<float> l (64, 0.5f), other (64, 4.0f);
    float* ch[2] = { l.data(), other.data() };
    lim.process (ch, 1, 64, true);
    EXPECT_EQ (l[63], 0.5f);
    EXPECT_EQ (other[0], 4.0f);
}

struct SoloCase
{
    bool soloComb, soloRemoved;
    float expected; // wet 0.75, dry 1.0, make-up 1
};

void PrintTo (const SoloCase& c, std::ostream* os)
{
    *os << "soloComb " << c.soloComb << ", soloRemoved " << c.soloRemoved << " -> " << c.expected;
}

class SoloModes : public testing::TestWithParam<SoloCase> {};

TEST_P (SoloModes, MixWetAndDry)
{
    const SoloCase c = GetParam();
    InverseSolo stage;
    std::vector<float> wet (8, 0.75f), dry (8, 1.0f), wet2 (8, 0.75f), spare (8, 0.75f);
    float* w[2] = { wet.data(), wet2.data() };
    const float* d[2] = { dry.data(), dry.data() };
    stage.process (w, d, 2, 8, 12.0, false, c.soloComb, c.soloRemoved);
    EXPECT_FLOAT_EQ (wet[7], c.expected);
    EXPECT_FLOAT_EQ (wet2[0], c.expected);

    // A mono buffer touches channel 0 only.
    float* mono[2] = { wet.data(), spare.data() };
    stage.process (mono, d, 1, 8, 12.0, false, c.soloComb, c.soloRemoved);
    EXPECT_EQ (spare[0], 0.75f);
}

INSTANTIATE_TEST_SUITE_P (Modes, SoloModes,
                          testing::Values (SoloCase { false, false, 0.75f }, SoloCase { true, false, -0.25f },
                                           SoloCase { false, true, 0.25f },
                                           SoloCase { true, true, 0.25f })); // removed wins

TEST (InverseSolo, MakeUpGlidesOneFifthPerBlockToMinusGain)
{
    InverseSolo stage;
    EXPECT_NEAR (stage.advance (12.0, true), std::pow (10.0, -2.4 / 20.0), 1e-6);
    for (int i = 0; i < 60; ++i)
        stage.advance (12.0, true);
    EXPECT_NEAR (stage.makeupDb(), -12.0, 1e-4);
    stage.reset (6.0, true);
    EXPECT_EQ (stage.makeupDb(), -6.0); // no glide after a prepare
}

TEST (InverseSolo, MakeUpRampIsSmoothAcrossTheBlockAndLandsOnItsTarget)
{
    // A unit signal through the ramp shows the gain itself: it starts next to
    // the last block's gain, ends exactly on this block's, and its slope is
    // zero at both block edges (no kink where blocks meet).
    const int n = 256;
    std::vector<float> w (n, 1.0f), d (n, 0.0f);
    float* wp[1] = { w.data() };
    const float* dp[1] = { d.data() };
    const float g0 = 1.0f, g1 = 0.5f;
    // In two pieces, as a host block cut at the scratch size is.
    InverseSolo::applyRamp (wp, dp, 1, 100, g0, g1, 0, n, false, false);
    float* wp2[1] = { w.data() + 100 };
    const float* dp2[1] = { d.data() + 100 };
    InverseSolo::applyRamp (wp2, dp2, 1, n - 100, g0, g1, 100, n, false, false);
    EXPECT_EQ (w[n - 1], g1);
    EXPECT_NEAR (w[0], g0, 1e-4);
    EXPECT_LT (std::fabs (w[1] - w[0]), 1e-4);         // flat start
    EXPECT_LT (std::fabs (w[n - 1] - w[n - 2]), 1e-4); // flat end
    for (int i = 1; i < n; ++i)
        EXPECT_LE (w[(size_t) i], w[(size_t) i - 1]) << i; // monotone
    EXPECT_NEAR (w[n / 2 - 1], 0.75f, 0.01f);
}

TEST (SafetyLimiter, FollowsThePerSampleGainThroughBurstsAndRecovery)
{
    // Bursts over the ceiling, the recovery after them, a NaN and block
    // lengths that do not divide evenly: the output matches the limiter
    // computed sample by sample as stated (to float rounding).
    const double sr = 48000, ceiling = SafetyLimiter::kCeiling;
    const double att = std::exp (-1.0 / (0.0001 * sr)), rel = std::exp (-1.0 / (0.08 * sr));
    std::vector<float> l (9000), r (9000);
    for (size_t i = 0; i < l.size(); ++i)
    {
        const double loud = (i / 1500) % 2 == 0 ? 1.6 : 0.4;
        l[i] = static_cast<float> (loud * std::sin (0.031 * static_cast<double> (i)));
        r[i] = static_cast<float> (0.5 * loud * std::cos (0.017 * static_cast<double> (i)));
    }
    l[4000] = std::numeric_limits<float>::quiet_NaN();

    auto expected = l;
    auto expectedR = r;
    double g = 1.0;
    for (size_t i = 0; i < l.size(); ++i)
    {
        auto level = [] (float x) { return std::isfinite (x) ? std::fabs (static_cast<double> (x)) : 0.0; };
        const double peak = std::max ({ level (l[i]), level (r[i]), 1e-12 });
        const double target = peak <= ceiling ? 1.0 : ceiling / peak;
        g = (g - target) * (g <= target ? rel : att) + target;
        for (auto* ch : { &expected, &expectedR })
        {
            const double y = (*ch)[i] * g;
            (*ch)[i] = static_cast<float> (std::isfinite (y) ? std::clamp (y, -ceiling, ceiling) : 0.0);
        }
    }

    SafetyLimiter lim;
    lim.prepare (sr);
    for (size_t o = 0, len = 1; o < l.size(); o += len, len = len % 700 + 37)
    {
        const int n = static_cast<int> (std::min (len, l.size() - o));
        float* ch[2] = { l.data() + o, r.data() + o };
        lim.process (ch, 2, n, true);
    }
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_NEAR (l[i], expected[i], 1e-6f * (1.0f + std::fabs (expected[i]))) << i;
        ASSERT_NEAR (r[i], expectedR[i], 1e-6f * (1.0f + std::fabs (expectedR[i]))) << i;
    }
    EXPECT_NEAR (lim.gain(), g, 1e-12);
}
