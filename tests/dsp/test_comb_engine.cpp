#include "plugin/comb/CombEngine.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/CombHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

using talwick::dsp::CombEngine;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// The processor's side of the engine, with whole blocks run as the
// processor runs them.
struct Host : talwick::test::CombHost
{
    double sr;

    explicit Host (double sampleRate = 48000, int block = 512) : CombHost (sampleRate, block), sr (sampleRate) {}

    // One host block, the way the processor runs it (no HEAT).
    void block (float* l, float* r, int n)
    {
        float* ch[2] = { l, r };
        engine.endMidi();
        engine.processComb (ch, r != nullptr ? 2 : 1, n);
        engine.applyLimiter (ch, r != nullptr ? 2 : 1, n);
        engine.publishDots();
    }

    void run (std::vector<float>& l, std::vector<float>& r, int blockSize)
    {
        for (size_t o = 0; o < l.size(); o += static_cast<size_t> (blockSize))
        {
            const int n = static_cast<int> (std::min (l.size() - o, static_cast<size_t> (blockSize)));
            block (l.data() + o, r.data() + o, n);
        }
    }
};

std::vector<float> noise (size_t n, unsigned seed, float level = 0.25f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-level, level);
    std::vector<float> v (n);
    for (auto& x : v)
        x = d (rng);
    return v;
}

std::vector<float> sine (size_t n, double f, double sr, double amp = 0.25)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float> (amp * std::sin (2 * kPi * f * static_cast<double> (i) / sr));
    return v;
}

// RMS in dB over [from, to).
double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0;
    for (size_t i = from; i < to; ++i)
        e += double (x[i]) * x[i];
    return 10 * std::log10 (e / double (to - from) + 1e-30);
}
} // namespace

TEST (CombEngine, ZeroGainIsBitExactOnceTheFadeEnds)
{
    Host h;
    const size_t n = 48000;
    // Below -6 dBFS: the equal-power fade of two identical signals peaks 3 dB
    // up, which must not reach the limiter.
    auto l = noise (n, 1, 0.5f), r = noise (n, 2, 0.5f);
    const auto l0 = l, r0 = r;
    h.run (l, r, 512);
    EXPECT_EQ (h.dotCount.load(), 57);
    EXPECT_FALSE (h.engine.isFading());
    // 80 ms of fade from the (empty) previous bank, rounded up to a control step.
    for (size_t i = 4096; i < n; ++i)
    {
        ASSERT_EQ (l[i], l0[i]) << i;
        ASSERT_EQ (r[i], r0[i]) << i;
    }
}

TEST (CombEngine, SameOutputForAnyHostBlockSize)
{
    std::vector<float> ref;
    for (int blockSize : { 1000, 37, 64, 512 })
    {
        Host h (48000, blockSize);
        h.gain = 9.0f;
        h.tilt = 30.0f;
        h.q = 40.0f;
        auto l = noise (24000, 3), r = noise (24000, 4);
        h.run (l, r, blockSize);
        if (ref.empty())
            ref = l;
        else
            EXPECT_EQ (l, ref) << "block " << blockSize;
    }
}

TEST (CombEngine, LongHostBlockBeyondThePreparedSize)
{
    // Hosts may exceed the announced block size; the engine works through
    // such a block in pieces on the same 32-sample grid.
    Host a (48000, 64), b (48000, 4096);
    a.gain = b.gain = 12.0f;
    auto l1 = noise (8192, 5), r1 = noise (8192, 6);
    auto l2 = l1, r2 = r1;
    a.run (l1, r1, 4096);
    b.run (l2, r2, 4096);
    EXPECT_EQ (l1, l2);
    EXPECT_EQ (r1, r2);
}

TEST (CombEngine, BandGainShowsAtTheDotAndNotBetween)
{
    // C major, +12 dB, narrow bands: a sine on A4 gains 12 dB; one on A#4,
    // halfway between A4 and B4, gains almost nothing. With Inverse the
    // space between the dots drops by 12 dB and the dot stays put.
    for (bool inverse : { false, true })
    {
        Host h;
        h.gain = 12.0f;
        h.q = 200.0f;
        h.inverse = inverse ? 1.0f : 0.0f;
        h.engine.prepare (48000, 512); // inverse make-up starts at its target
        h.limiter = 0.0f;
        const double between = 440.0 * std::pow (2.0, 1.0 / 12.0);
        for (double f : { 440.0, between })
        {
            auto l = sine (96000, f, 48000), r = l;
            const auto in = l;
            h.run (l, r, 512);
            const double gainDb = rmsDb (l, 72000, 96000) - rmsDb (in, 72000, 96000);
            const double expected = (f == 440.0 ? 12.0 : 0.0) - (inverse ? 12.0 : 0.0);
            EXPECT_NEAR (gainDb, expected, 0.3) << f << " Hz, inverse " << inverse;
        }
    }
}

TEST (CombEngine, KeyChangeCrossFadesOver80msAndQueuesTheNext)
{
    Host h;
    h.gain = 18.0f;
    h.q = 60.0f;
    std::vector<float> l (9600), r (9600);
    auto src = noise (96000, 7);
    size_t pos = 0;
    auto feed = [&] (int n)
    {
        std::copy (src.begin() + long (pos), src.begin() + long (pos) + n, l.begin());
        std::copy (src.begin() + long (pos), src.begin() + long (pos) + n, r.begin());
        pos += size_t (n);
        h.block (l.data(), r.data(), n);
    };
    for (int i = 0; i < 20; ++i)
        feed (480);
    ASSERT_FALSE (h.engine.isFading());
    const int gen0 = h.dotGeneration.load();

    h.key = 7.0f; // G major
    h.dirty = true;
    feed (480);
    EXPECT_TRUE (h.engine.isFading());
    EXPECT_EQ (h.dotGeneration.load(), gen0 + 1);

    // A second change during the fade waits for it.
    h.key = 2.0f;
    h.dirty = true;
    int faded = 480;
    while (h.engine.isFading())
    {
        feed (32);
        faded += 32;
        ASSERT_EQ (h.dotGeneration.load(), gen0 + 1);
    }
    // 80 ms at 48 kHz = 3840 samples, ended within the control step that
    // reaches it.
    EXPECT_GE (faded, 3840);
    EXPECT_LE (faded, 3840 + 32);
    feed (32);
    EXPECT_EQ (h.dotGeneration.load(), gen0 + 2);
    EXPECT_FALSE (h.dirty.load());
}

TEST (CombEngine, CrossFadeHasNoClick)
{
    // A steady sine at a note both keys share (G4 is in C and G major) keeps
    // its level through the fade: no sample-to-sample jump beyond what the
    // sine itself does.
    Host h;
    h.gain = 12.0f;
    const double f = 392.0;
    auto l = sine (48000, f, 48000), r = l;
    for (size_t o = 0; o < 48000; o += 480)
    {
        if (o == 24000)
        {
            h.key = 7.0f;
            h.dirty = true;
        }
        h.block (l.data() + o, r.data() + o, 480);
    }
    double maxStep = 0, maxAbs = 0;
    for (size_t i = 20000; i < 30000; ++i)
    {
        maxStep = std::max (maxStep, double (std::fabs (l[i] - l[i - 1])));
        maxAbs = std::max (maxAbs, double (std::fabs (l[i])));
    }
    const double sineStep = maxAbs * 2 * std::sin (kPi * f / 48000);
    EXPECT_LT (maxStep, sineStep * 1.1);
    EXPECT_NEAR (rmsDb (l, 24000, 27840), rmsDb (l, 20000, 24000), 1.0);
}

TEST (CombEngine, HeldNotesRetuneAndReleaseReturnsToTheKey)
{
    Host h;
    h.chordFollow = 1.0f;
    std::vector<float> l (4800), r (4800);
    h.block (l.data(), r.data(), 4800);
    ASSERT_EQ (h.dotCount.load(), 57);

    h.engine.noteOn (1, 52, 100); // E3
    h.engine.noteOn (1, 55, 100); // G3
    h.engine.noteOn (2, 60, 100); // C4
    h.block (l.data(), r.data(), 4800);
    // Only E, G and C: three bands per octave.
    const int chordCount = h.dotCount.load();
    EXPECT_LT (chordCount, 30);
    for (int b = 0; b < chordCount; ++b)
    {
        const int pc = (static_cast<int> (std::lround (69 + 12 * std::log2 (h.freqHz[b].load() / 440.0))) % 12 + 12) % 12;
        EXPECT_TRUE (pc == 4 || pc == 7 || pc == 0) << h.freqHz[b].load();
    }

    h.engine.controller (16, 123, 0);
    h.block (l.data(), r.data(), 4800);
    EXPECT_EQ (h.dotCount.load(), 57);

    // With chord follow off, notes change nothing...
    h.chordFollow = 0.0f;
    const int gen = h.dotGeneration.load();
    h.engine.noteOn (1, 61, 100);
    h.block (l.data(), r.data(), 4800);
    EXPECT_EQ (h.dotGeneration.load(), gen);
    EXPECT_EQ (h.dotCount.load(), 57);

    // ...until it is switched on (the processor's listener marks the
    // placement dirty): the held C# alone then makes the comb.
    h.chordFollow = 1.0f;
    h.dirty = true;
    h.block (l.data(), r.data(), 4800);
    EXPECT_EQ (h.dotGeneration.load(), gen + 1);
    ASSERT_GT (h.dotCount.load(), 0);
    for (int b = 0; b < h.dotCount.load(); ++b)
        EXPECT_EQ ((static_cast<int> (std::lround (69 + 12 * std::log2 (h.freqHz[b].load() / 440.0))) % 12 + 12) % 12, 1);
}

TEST (CombEngine, TweaksFollowTheirNoteWithinASemitone)
{
    Host h;
    std::vector<float> l (4800), r (4800);
    h.block (l.data(), r.data(), 4800);
    int a4 = -1;
    for (int b = 0; b < h.dotCount.load(); ++b)
        if (std::fabs (h.freqHz[b].load() - 440.0f) < 0.01f)
            a4 = b;
    ASSERT_GE (a4, 0);
    h.gainOffsetDb[a4] = 6.0f;
    h.qScale[a4] = 2.0f;

    // 20 cents up: the band moves, the tweak goes with it.
    h.cents = 20.0f;
    h.dirty = true;
    h.block (l.data(), r.data(), 4800);
    int moved = -1;
    for (int b = 0; b < h.dotCount.load(); ++b)
        if (h.gainOffsetDb[b].load() != 0.0f)
            moved = b;
    ASSERT_GE (moved, 0);
    EXPECT_NEAR (h.freqHz[moved].load(), 440.0 * std::pow (2.0, 20.0 / 1200.0), 0.01);
    EXPECT_EQ (h.gainOffsetDb[moved].load(), 6.0f);
    EXPECT_EQ (h.qScale[moved].load(), 2.0f);
    EXPECT_NEAR (h.gainDb[moved].load(), 6.0f, 1e-6); // gain 0 plus the offset

    // A range that leaves no band within a semitone of it drops the tweak.
    h.rangeHigh = 200.0f;
    h.dirty = true;
    h.block (l.data(), r.data(), 4800);
    for (int b = 0; b < 64; ++b)
    {
        EXPECT_EQ (h.gainOffsetDb[b].load(), 0.0f) << b;
        EXPECT_EQ (h.qScale[b].load(), 1.0f) << b;
    }
}

TEST (CombEngine, FullScaleSquareAndNaNThroughTheLimiter)
{
    Host h;
    h.gain = 24.0f;
    std::vector<float> l (48000), r (48000);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = ((i / 55) % 2) ? 1.0f : -1.0f;
    l[30000] = std::numeric_limits<float>::quiet_NaN();
    h.run (l, r, 512);
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_LE (std::fabs (l[i]), 0.96605088f) << i;
        ASSERT_LE (std::fabs (r[i]), 0.96605088f) << i;
    }
    // The NaN is neutralised in the first band; the others keep ringing, so
    // the sample is finite but not necessarily 0. Nothing is stuck at zero.
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (std::isfinite (l[i])) << i;
    EXPECT_GT (rmsDb (l, 40000, 48000), -20.0);
}

TEST (CombEngine, AudioPathAllocatesNothing)
{
    Host h (48000, 512);
    h.gain = 12.0f;
    h.dynamics = 50.0f;
    h.decay = 0.3f;
    h.chordFollow = 1.0f;
    h.soloComb = 1.0f;
    h.harmonics = 1.0f;
    auto l = noise (512, 8), r = noise (512, 9);
    talwick::test::AllocationScope scope;
    for (int i = 0; i < 40; ++i)
    {
        if (i == 5)
            h.engine.noteOn (1, 64, 100);
        if (i == 20)
            h.engine.noteOff (1, 64);
        if (i == 30)
        {
            h.key = 3.0f;
            h.dirty = true;
        }
        h.block (l.data(), r.data(), 512);
    }
    EXPECT_EQ (scope.allocations(), 0u);
}

TEST (CombEngine, ProcessorDrivenStepsMatchTheSelfContainedPath)
{
    // The processor takes the dry copy and the mono mix itself and calls the
    // placement and band steps separately; the result must not differ.
    Host a, b;
    a.gain = b.gain = 10.0f;
    a.dynamics = b.dynamics = 40.0f;
    a.inverse = b.inverse = 1.0f;
    auto l1 = noise (9600, 11), r1 = noise (9600, 12);
    auto l2 = l1, r2 = r1;
    a.run (l1, r1, 480);
    std::vector<float> dl (480), dr (480), mono (480);
    for (size_t o = 0; o < l2.size(); o += 480)
    {
        float* ch[2] = { l2.data() + o, r2.data() + o };
        std::copy (ch[0], ch[0] + 480, dl.begin());
        std::copy (ch[1], ch[1] + 480, dr.begin());
        for (size_t i = 0; i < 480; ++i)
            mono[i] = (dl[i] + dr[i]) * 0.5f;
        const float* dry[2] = { dl.data(), dr.data() };
        b.engine.endMidi();
        b.engine.updatePlacement();
        b.engine.processBands (ch, 2, 480, dry, mono.data());
        b.engine.applyLimiter (ch, 2, 480);
        b.engine.publishDots();
    }
    EXPECT_EQ (l1, l2);
    EXPECT_EQ (r1, r2);
}
