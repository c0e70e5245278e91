/*
 * Tests the resampling container. It takes host-rate blocks, converts them to a fixed inner rate,
 * hands each inner chunk to a callback and converts the result back, so each call returns as many
 * samples as it received. runBlocks drives it with changing block sizes. Its wire callback copies
 * input to output, so any change to the signal comes from the two rate conversions alone. The
 * tests check the delay against GetLatency, the round-trip level, the warning for a fractional
 * rate, oversized blocks, Reset and the absence of allocation in ProcessBlock.
 */
#include "plugin/heat/ResamplingContainer.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

using Container = talwick::dsp::ResamplingContainer<float, 1, 12>;
using Resampler = talwick::dsp::LanczosResampler<float, 1, 12>;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Captures what is written to std::cerr while alive.
class CerrCapture
{
public:
    // text is declared before old and so is built first, which lets the initializer hand its
    // buffer to cerr; the destructor puts the old buffer back.
    CerrCapture() : old (std::cerr.rdbuf (text.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf (old); }
    std::string str() const { return text.str(); }

private:
    std::ostringstream text;
    std::streambuf* old;
};

// Pass-through inner process for a one-channel container: copies m samples from input to output.
auto wire = [] (float** in, float** out, int m) { std::copy_n (in[0], m, out[0]); };

// Feeds the whole signal through in blocks cycling over `sizes`, each
// between 1 and the maximum block.
std::vector<float> runBlocks (Container& c, const std::vector<float>& in, const std::vector<int>& sizes)
{
    // Output starts as NaN, so any sample the container never writes fails the isfinite checks.
    std::vector<float> out (in.size(), std::numeric_limits<float>::quiet_NaN());
    std::size_t pos = 0, k = 0;
    while (pos < in.size())
    {
        // Block sizes cycle through sizes and shrink at the end of the signal; {512, 300, 17}
        // gives 512, 300, 17, 512, ...
        const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (sizes[k++ % sizes.size()]),
                                                               in.size() - pos));
        const float* ip = in.data() + pos;
        float* op = out.data() + pos;
        c.ProcessBlock (&ip, &op, n, wire);
        pos += static_cast<std::size_t> (n);
    }
    return out;
}

// A band-limited pulse (Hann-windowed sinc) centred on `at`.
void addPulse (std::vector<float>& v, double at)
{
    // A sinc with zeros every 2.5 samples, cut off at 0.4 of Nyquist, under a 128-sample Hann
    // window; the loop spans ±80, so the caller leaves that margin.
    for (int i = static_cast<int> (at) - 80; i <= static_cast<int> (at) + 80; ++i)
    {
        const double x = i - at;
        const double s = std::abs (x) < 1e-9 ? 1.0 : std::sin (kPi * 0.4 * x) / (kPi * 0.4 * x);
        const double w = std::abs (x) < 64.0 ? 0.5 + 0.5 * std::cos (kPi * x / 64.0) : 0.0;
        v[static_cast<std::size_t> (i)] += static_cast<float> (0.4 * s * w);
    }
}

// Peak position with parabolic refinement, searched in [from, to).
double peakAt (const std::vector<float>& v, std::size_t from, std::size_t to)
{
    std::size_t m = from;
    for (std::size_t i = from; i < to; ++i)
        if (v[i] > v[m])
            m = i;
    // Fits a parabola through the maximum and its neighbours: for 0.5, 1, 0.7 the offset is 0.5 ×
    // (-0.2) / (-0.8) = 0.125, toward the larger neighbour. Needs from ≥ 1 and a maximum below the
    // last index.
    const double y0 = v[m - 1], y1 = v[m], y2 = v[m + 1];
    return static_cast<double> (m) + 0.5 * (y0 - y2) / (y0 - 2.0 * y1 + y2);
}

struct RatePair
{
    double outer, inner;
};
// Inner rate above, below and exactly half the host rate.
const RatePair kPairs[] = { { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 96000.0, 48000.0 } };
} // namespace

TEST (ResamplingContainer, ExactlyNOutWithAConstantDelayEqualToTheLatency)
{
    // Every block size from 1 to the maximum, in turn.
    std::vector<int> sizes (256);
    for (int n = 1; n <= 256; ++n)
        sizes[static_cast<std::size_t> (n - 1)] = n;
    for (const auto& r : kPairs)
    {
        Container c (r.inner);
        c.Reset (r.outer, 256);
        std::vector<float> in (40000, 0.0f);
        const std::size_t spacing = 997;
        // A pulse every 997 samples from 500 on, with at least 200 samples left after each.
        for (std::size_t at = 500; at + 200 < in.size(); at += spacing)
            addPulse (in, static_cast<double> (at));

        CerrCapture err;
        const auto out = runBlocks (c, in, sizes);
        EXPECT_EQ (err.str(), "") << r.outer << " -> " << r.inner;
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v));

        // Every pulse comes out after the same delay, which rounds to the
        // reported latency (a rate change generally delays by a fraction).
        for (std::size_t at = 500; at + 200 + static_cast<std::size_t> (c.GetLatency()) < in.size(); at += spacing)
        {
            const double delay = peakAt (out, at, at + 100) - static_cast<double> (at);
            EXPECT_NEAR (delay, c.GetLatency(), 0.5) << r.outer << " -> " << r.inner << " pulse at " << at;
            // 96 kHz to 48 kHz is 2:1, so the delay comes out in whole samples and must match the
            // latency to 0.01.
            if (r.outer == 96000.0)
            {
                EXPECT_NEAR (delay, c.GetLatency(), 0.01); // 2:1 lands on whole samples
            }
        }
    }
}

TEST (ResamplingContainer, OneKilohertzRoundTripKeepsItsAmplitude)
{
    // Host at 48 kHz, model at 44.1 kHz: down and back up.
    Container c (44100.0);
    c.Reset (48000.0, 512);
    std::vector<float> in (48000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float> (0.5 * std::sin (2.0 * kPi * 1000.0 * static_cast<double> (i) / 48000.0));
    const auto out = runBlocks (c, in, { 512, 300, 17 });
    double pi = 0.0, po = 0.0;
    for (std::size_t i = 4800; i < in.size(); ++i)
    {
        // Compares the input delayed by the latency with the output, skipping the first 4800
        // samples (0.1 s) while the filters fill; the powers must agree within 0.1 dB.
        pi += static_cast<double> (in[i - static_cast<std::size_t> (c.GetLatency())]) * in[i - static_cast<std::size_t> (c.GetLatency())];
        po += static_cast<double> (out[i]) * out[i];
    }
    EXPECT_NEAR (10.0 * std::log10 (po / pi), 0.0, 0.1);
}

TEST (ResamplingContainer, NonIntegerRateWarnsAndTruncates)
{
    CerrCapture err;
    Resampler r (44100.5, 48000.0);
    // The warning text must match exactly, and both rates become integers: 44100.5 is cut to
    // 44100.
    EXPECT_EQ (err.str(), "Expected long-like sample rate; got 44100.5 instead! Truncating...\n");
    EXPECT_EQ (r.inputRate(), 44100);
    EXPECT_EQ (r.outputRate(), 48000);
}

TEST (ResamplingContainer, OversizedBlockIsRunInInnerChunksAndStillComplete)
{
    // A block beyond the prepared maximum is a caller error; the inner side
    // then runs in chunks of its buffer size, never past it, and the output
    // is still complete.
    Container c (48000.0);
    c.Reset (44100.0, 16);
    std::vector<float> in (64, 0.25f), out (64, std::numeric_limits<float>::quiet_NaN());
    const float* ip = in.data();
    float* op = out.data();
    int largest = 0;
    CerrCapture err;
    // Records the largest chunk given to the callback; a 64-sample block is four times the
    // prepared 16, yet no chunk may exceed GetMaxInnerBlock.
    c.ProcessBlock (&ip, &op, 64, [&] (float** i, float** o, int m) {
        largest = std::max (largest, m);
        std::copy_n (i[0], m, o[0]);
    });
    EXPECT_EQ (err.str(), "");
    EXPECT_LE (largest, c.GetMaxInnerBlock());
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (ResamplingContainer, ResetAtTheSameSettingsForgetsEarlierAudio)
{
    Container c (48000.0);
    c.Reset (44100.0, 128);
    const int latency = c.GetLatency();
    runBlocks (c, std::vector<float> (1000, 0.9f), { 128 });
    // A second Reset with the same settings must keep the latency, and 512 zeros must then come
    // out exactly zero, with nothing left of the 0.9 signal.
    c.Reset (44100.0, 128);
    EXPECT_EQ (c.GetLatency(), latency);
    const auto out = runBlocks (c, std::vector<float> (512, 0.0f), { 128 });
    for (float v : out)
        ASSERT_EQ (v, 0.0f);
}

TEST (ResamplingContainer, ProcessBlockAllocatesNothing)
{
    Container c (48000.0);
    c.Reset (44100.0, 512);
    std::vector<float> in (512, 0.1f), out (512);
    const float* ip = in.data();
    float* op = out.data();
    // Allocations are counted only while scope lives, after Reset; 50 blocks of 1 + 37k mod 512
    // samples, 1 to 512, must allocate nothing.
    talwick::test::AllocationScope scope;
    for (int k = 0; k < 50; ++k)
        c.ProcessBlock (&ip, &op, 1 + (k * 37) % 512, wire);
    EXPECT_EQ (scope.allocations(), 0u);
}
