#include "plugin/heat/HalfBand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using talwick::dsp::HalfBand;

namespace
{
// Interpolate, pass through a wire, decimate: what the HEAT stage does with
// the shaper taken out.
std::vector<double> throughHalfBand (const std::vector<double>& x)
{
    HalfBand hb;
    std::vector<double> y (x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double a, b;
        hb.interpolate (x[n], a, b);
        y[n] = hb.decimate (a, b);
    }
    return y;
}

// The same two filters written out the long way: zero-stuff to 2x, filter with
// the full 43-tap kernel (x2 gain), filter again, keep every other sample.
std::vector<double> directChain (const std::vector<double>& x)
{
    const auto& k = HalfBand::coeffs();
    double h[43] = {};
    h[21] = 0.5;
    for (int i = 0; i < HalfBand::kTaps; ++i)
        h[2 * i] = k.c[i]; // odd offsets j = 2i - 21 sit at m = j + 21

    const std::size_t n2 = 2 * x.size();
    std::vector<double> u (n2, 0.0), v (n2, 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        u[2 * n] = x[n];
    for (std::size_t t = 0; t < n2; ++t)
        for (std::size_t m = 0; m < 43 && m <= t; ++m)
            v[t] += 2.0 * h[m] * u[t - m];
    std::vector<double> y (x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t m = 0; m < 43 && m <= 2 * n; ++m)
            y[n] += h[m] * v[2 * n - m];
    return y;
}
} // namespace

TEST (HalfBand, CoefficientsMatchTheWindowedSinc)
{
    const auto& k = HalfBand::coeffs();
    EXPECT_NEAR (k.c[10], 0.315400928, 1e-9);
    EXPECT_NEAR (k.c[11], 0.315400928, 1e-9);
    EXPECT_NEAR (k.c[9], -0.097653613, 1e-9);
    EXPECT_NEAR (k.c[12], -0.097653613, 1e-9);
    EXPECT_NEAR (k.c[0], 0.0, 1e-17);
    double sum = 0.0;
    for (int i = 0; i < HalfBand::kTaps; ++i)
    {
        sum += k.c[i];
        EXPECT_NEAR (k.c[i], k.c[HalfBand::kTaps - 1 - i], 1e-15) << i;
    }
    EXPECT_NEAR (sum, 0.5, 1e-3);
}

TEST (HalfBand, ImpulseIsSymmetricAboutSample21AndMatchesDirectChain)
{
    std::vector<double> x (128, 0.0);
    x[0] = 1.0;
    const auto y = throughHalfBand (x);
    const auto ref = directChain (x);

    int peak = 0;
    for (int n = 0; n < 128; ++n)
        if (std::abs (y[n]) > std::abs (y[peak]))
            peak = n;
    EXPECT_EQ (peak, HalfBand::kLatency);
    for (int d = 1; d <= 21; ++d)
        EXPECT_NEAR (y[21 + d], y[21 - d], 1e-15) << d;
    for (int n = 43; n < 128; ++n)
        EXPECT_EQ (y[n], 0.0) << n;
    for (int n = 0; n < 128; ++n)
        EXPECT_NEAR (y[n], ref[n], 1e-14) << n;
}

TEST (HalfBand, NoiseMatchesDirectChain)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x (300);
    for (double& v : x)
        v = dist (rng);
    const auto y = throughHalfBand (x);
    const auto ref = directChain (x);
    for (std::size_t n = 0; n < x.size(); ++n)
        ASSERT_NEAR (y[n], ref[n], 1e-12) << n;
}

TEST (HalfBand, DcSettlesToOne)
{
    // a settles to 2 * sum(c), the output to sum(c) * a + 0.5; the window
    // leaves sum(c) a hair away from 0.5.
    double sum = 0.0;
    for (double c : HalfBand::coeffs().c)
        sum += c;
    const auto y = throughHalfBand (std::vector<double> (200, 1.0));
    for (int n = 43; n < 200; ++n)
    {
        EXPECT_NEAR (y[n], 2.0 * sum * sum + 0.5, 1e-13) << n;
        EXPECT_NEAR (y[n], 1.0, 1e-5) << n;
    }
}
