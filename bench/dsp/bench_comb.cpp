#include "plugin/comb/BandBank.h"
#include "plugin/comb/CombEngine.h"
#include "plugin/comb/Placement.h"
#include "tests/support/CombHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
// The processor runs its blocks with denormals flushed to zero; so do these.
struct FlushDenormals
{
#if defined(__SSE__)
    unsigned saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr (saved | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr (saved); }
#endif
};

constexpr double kSr = 48000.0;
constexpr int kSections = 64;

std::vector<float> noise (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    std::vector<float> v (static_cast<size_t> (n));
    for (auto& x : v)
        x = d (rng);
    return v;
}

// The floor: 64 fixed second-order sections in series on each channel, double
// precision, the textbook per-sample loop with nothing else around it.
void BM_BareCascade64 (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    struct Sos
    {
        double b0, b1, b2, a1, a2;
    };
    std::vector<Sos> sos;
    for (int k = 0; k < kSections; ++k)
    {
        const double w = 2.0 * 3.14159265358979 * 60.0 * std::pow (2.0, k / 8.0) / kSr;
        const double r = 0.999;
        sos.push_back ({ 1.0, -2.0 * std::cos (w) * 0.998, 0.996, -2.0 * r * std::cos (w), r * r });
    }
    FlushDenormals ftz;
    double st[2][kSections][2] {};
    const auto srcL = noise (block, 1), srcR = noise (block, 2);
    auto l = srcL, r = srcR;
    float* ch[2] = { l.data(), r.data() };
    for (auto _ : state)
    {
        std::copy (srcL.begin(), srcL.end(), l.begin());
        std::copy (srcR.begin(), srcR.end(), r.begin());
        for (int c = 0; c < 2; ++c)
        {
            float* x = ch[c];
            for (int i = 0; i < block; ++i)
            {
                double v = x[i];
                for (int k = 0; k < kSections; ++k)
                {
                    const Sos& s = sos[static_cast<size_t> (k)];
                    const double y = s.b0 * v + st[c][k][0];
                    st[c][k][0] = s.b1 * v - s.a1 * y + st[c][k][1];
                    st[c][k][1] = s.b2 * v - s.a2 * y;
                    v = y;
                }
                x[i] = static_cast<float> (v);
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns/frame"] = benchmark::Counter (static_cast<double> (block) * static_cast<double> (state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_BareCascade64)->Arg (64)->Arg (512);

struct CombSetting
{
    float scale, lo, hi, gain, q, dynamics, tilt;
    int bands;
};

// The whole comb as the processor runs it, stereo, 48 kHz.
void runComb (benchmark::State& state, const CombSetting& c, int block, bool decay)
{
    FlushDenormals ftz;
    talwick::test::CombHost host (kSr, block);
    host.scale = c.scale;
    host.rangeLow = c.lo;
    host.rangeHigh = c.hi;
    host.gain = c.gain;
    host.q = c.q;
    host.dynamics = c.dynamics;
    host.tilt = c.tilt;
    host.decay = decay ? 0.5f : 10.0f;
    talwick::dsp::CombEngine& engine = host.engine;

    const int total = 48000;
    auto srcL = noise (total, 3), srcR = noise (total, 4);
    std::vector<float> l (static_cast<size_t> (block)), r (static_cast<size_t> (block));
    float* ch[2] = { l.data(), r.data() };
    int pos = 0;
    auto runBlock = [&]
    {
        if (pos + block > total)
            pos = 0;
        std::copy (srcL.begin() + pos, srcL.begin() + pos + block, l.begin());
        std::copy (srcR.begin() + pos, srcR.begin() + pos + block, r.begin());
        pos += block;
        engine.endMidi();
        engine.processComb (ch, 2, block);
        engine.applyLimiter (ch, 2, block);
        engine.publishDots();
    };
    // Past the first cross-fade, into the steady state.
    for (int i = 0; i < 2 * 48000 / block; ++i)
        runBlock();
    if (engine.activeBank().bandCount() != c.bands)
        state.SkipWithError ("unexpected band count");

    for (auto _ : state)
    {
        runBlock();
        benchmark::ClobberMemory();
    }
    state.counters["ns/frame"] = benchmark::Counter (static_cast<double> (block) * static_cast<double> (state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Chromatic over the full range (64 bands), gain +12 dB, dynamics 60 %, tilt.
void BM_Comb64 (benchmark::State& state)
{
    runComb (state, { 9, 20, 20000, 12, 24, 60, 20, 64 }, static_cast<int> (state.range (0)), state.range (1) != 0);
}
BENCHMARK (BM_Comb64)->ArgNames ({ "block", "decay" })->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 512, 1 });

// 64 fixed bells, +6 dB, Q 8, no dynamics: the work of a plain equaliser
// with as many bands (the detectors still run, for the display).
void BM_CombStaticBells64 (benchmark::State& state)
{
    runComb (state, { 9, 20, 20000, 6, 8, 0, 0, 64 }, static_cast<int> (state.range (0)), false);
}
BENCHMARK (BM_CombStaticBells64)->Arg (64)->Arg (512);

// The default program: C major from 60 Hz to 16 kHz (57 bands) at 0 dB.
void BM_CombDefault (benchmark::State& state)
{
    runComb (state, { 0, 60, 16000, 0, 24, 0, 0, 57 }, static_cast<int> (state.range (0)), false);
}
BENCHMARK (BM_CombDefault)->Arg (64)->Arg (512);

// The band bank's cascade alone, 64 bands of +6..+18 dB whose gains move on
// every control step (as Dynamics moves them), stereo: the filtering, the
// glides and the designs, without the detectors or the limiter.
void BM_BankGlide64 (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    talwick::dsp::BandBank bank;
    bank.prepare (kSr);
    double f[64], pos[64], q[64];
    for (int b = 0; b < 64; ++b)
    {
        f[b] = 27.5 * std::pow (2.0, (b * 8) / 48.0);
        pos[b] = 0.0;
        q[b] = 24.0;
    }
    bank.install (f, pos, 64);
    FlushDenormals ftz;
    const auto srcL = noise (block, 5), srcR = noise (block, 6);
    std::vector<float> l (srcL), r (srcR);
    // The gains of 1024 steps, worked out before, so no sine is timed.
    constexpr int kSteps = 1024;
    std::vector<double> gains (static_cast<size_t> (kSteps) * 64);
    for (int s = 0; s < kSteps; ++s)
        for (int b = 0; b < 64; ++b)
            gains[static_cast<size_t> (s * 64 + b)] = 12.0 + 6.0 * std::sin (2.0 * 3.14159265358979 * s / kSteps + b);
    int step = 0;
    auto runBlock = [&]
    {
        std::copy (srcL.begin(), srcL.end(), l.begin());
        std::copy (srcR.begin(), srcR.end(), r.begin());
        for (int o = 0; o < block;)
        {
            const int from = o;
            while (o < block && ! bank.queueFull())
            {
                bank.updateControls (gains.data() + step * 64, q, 0.0, 0.06, 10.0);
                bank.queueRun (std::min (32, block - o));
                o += 32;
                step = (step + 1) % kSteps;
            }
            float* ch[2] = { l.data() + from, r.data() + from };
            bank.processQueued (ch, 2);
        }
    };
    for (int i = 0; i < 48000 / block; ++i)
        runBlock();
    for (auto _ : state)
    {
        runBlock();
        benchmark::ClobberMemory();
    }
    state.counters["ns/frame"] = benchmark::Counter (static_cast<double> (block) * static_cast<double> (state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_BankGlide64)->Arg (64)->Arg (512);

// Worst case of the placement: harmonics on, Chromatic, full range, so the
// overtone pass fills all 512 candidates before sorting and thinning.
void BM_ComputePlacementWorstCase (benchmark::State& state)
{
    talwick::PlacementSettings s;
    s.scale = 9;
    s.lowHz = 20.0;
    s.highHz = 20000.0;
    s.harmonics = 1.0f;
    s.sampleRate = kSr;
    for (auto _ : state)
    {
        auto p = talwick::computePlacement (s);
        benchmark::DoNotOptimize (p);
    }
}
BENCHMARK (BM_ComputePlacementWorstCase);
} // namespace
