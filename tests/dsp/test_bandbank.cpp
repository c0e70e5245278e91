#include "plugin/comb/BandBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>
#include <vector>

using talwick::dsp::BandBank;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// One band at f with constant controls; the first update jumps to targets.
void setUpSingleBand (BandBank& bank, double sr, double f, double gainDb, double q, double decay = 10.0)
{
    bank.prepare (sr);
    const double pos = 0.0;
    bank.install (&f, &pos, 1);
    bank.updateControls (&gainDb, &q, 0.0, 1.0, decay);
}

// Level change in dB of a sine at f through the bank, measured in steady
// state by correlating the output with the input's sine and cosine.
double measureGainDb (BandBank& bank, double sr, double f, double gainDb, double q)
{
    // Wait for ten time constants of the band's poles (2 A Q / w samples).
    const double tau = 2.0 * std::pow (10.0, gainDb / 40.0) * q / (2.0 * kPi * f / sr);
    const int settle = static_cast<int> (std::max (sr * 0.5, 10.0 * tau));
    const int periods = std::max (20, static_cast<int> (f * 0.2));
    const int measure = static_cast<int> (std::round (periods * sr / f));
    std::vector<float> x (static_cast<size_t> (settle + measure));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (0.25 * std::sin (2.0 * kPi * f * static_cast<double> (i) / sr));
    std::vector<float> y = x;
    float* ch[1] = { y.data() };
    for (int o = 0; o < static_cast<int> (y.size()); o += 32)
    {
        float* sub[1] = { ch[0] + o };
        bank.updateControls (&gainDb, &q, 0.0, 1.0, 10.0);
        bank.process (sub, 1, std::min (32, static_cast<int> (y.size()) - o));
    }
    double si = 0, co = 0, ref = 0;
    for (int i = settle; i < settle + measure; ++i)
    {
        const double ph = 2.0 * kPi * f * i / sr;
        si += y[static_cast<size_t> (i)] * std::sin (ph);
        co += y[static_cast<size_t> (i)] * std::cos (ph);
        ref += x[static_cast<size_t> (i)] * std::sin (ph);
    }
    return 20.0 * std::log10 (std::hypot (si, co) / std::fabs (ref));
}
} // namespace

struct PeakCase
{
    double sr, f, gainDb, q;
};

void PrintTo (const PeakCase& c, std::ostream* os)
{
    *os << c.f << " Hz, " << c.gainDb << " dB, Q " << c.q << " at " << c.sr << " Hz";
}

class SingleBand : public testing::TestWithParam<PeakCase> {};

TEST_P (SingleBand, GainAtCentreAndNoneFarAway)
{
    const PeakCase c = GetParam();
    BandBank bank;
    setUpSingleBand (bank, c.sr, c.f, c.gainDb, c.q);
    EXPECT_NEAR (measureGainDb (bank, c.sr, c.f, c.gainDb, c.q), c.gainDb, 0.05);

    // Three octaves away a narrow band leaves the level alone.
    const double far = c.f > 2000.0 ? c.f / 8.0 : c.f * 8.0;
    setUpSingleBand (bank, c.sr, c.f, c.gainDb, c.q);
    const double gFar = measureGainDb (bank, c.sr, far, c.gainDb, c.q);
    EXPECT_NEAR (gFar, 0.0, c.q >= 10 ? 0.05 : 0.3) << far << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Peaks, SingleBand,
                          testing::Values (PeakCase { 48000, 1000, 12, 24 }, PeakCase { 48000, 110, -18, 40 },
                                           PeakCase { 44100, 440, 24, 200 }, PeakCase { 48000, 6000, -24, 3 },
                                           // Near the top the matched design keeps the peak where it belongs.
                                           PeakCase { 48000, 16000, 9, 24 }, PeakCase { 44100, 19000, -6, 12 }));

TEST (BandBank, ZeroGainIsBitExactWire)
{
    BandBank bank;
    bank.prepare (48000);
    std::vector<double> f, pos;
    for (int b = 0; b < 64; ++b)
    {
        f.push_back (40.0 * std::pow (2.0, b / 7.0));
        pos.push_back (0.0);
    }
    bank.install (f.data(), pos.data(), 64);
    std::vector<double> g (64, 0.0), q (64, 24.0);
    bank.updateControls (g.data(), q.data(), 0.0, 1.0, 10.0);
    std::vector<float> l (1000), r (1000);
    for (int i = 0; i < 1000; ++i)
    {
        l[static_cast<size_t> (i)] = static_cast<float> (std::sin (i * 0.37)) * 0.9f;
        r[static_cast<size_t> (i)] = static_cast<float> (i % 7) * 1e-3f;
    }
    auto l0 = l, r0 = r;
    float* ch[2] = { l.data(), r.data() };
    bank.process (ch, 2, 1000);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);
}

TEST (BandBank, ShiftedFrequencyIsClamped)
{
    BandBank bank;
    bank.prepare (48000);
    const double f[2] = { 15.0, 21000.0 }, pos[2] = { 0, 0 }, g[2] = { 6, 6 }, q[2] = { 24, 24 };
    bank.install (f, pos, 2);
    bank.updateControls (g, q, -12.0, 1.0, 10.0);
    EXPECT_EQ (bank.currentFrequency (0), 10.0);
    bank.updateControls (g, q, 12.0, 1.0, 10.0);
    EXPECT_EQ (bank.currentFrequency (1), 0.47 * 48000);
}

TEST (BandBank, DetectorWidthIsCappedAtQ12)
{
    BandBank a, b;
    setUpSingleBand (a, 48000, 1000, 6, 12);
    setUpSingleBand (b, 48000, 1000, 6, 150);
    const auto ca = a.detectorCoeffs (0), cb = b.detectorCoeffs (0);
    EXPECT_EQ (ca.b0, cb.b0);
    EXPECT_EQ (ca.a1, cb.a1);
    EXPECT_EQ (ca.a2, cb.a2);
    EXPECT_NE (a.peakCoeffs (0).a2, b.peakCoeffs (0).a2); // the peak keeps its own Q
}

TEST (BandBank, SteadySineSettlesAtOneThirdDynamics)
{
    const double sr = 48000, f = 440;
    BandBank bank;
    setUpSingleBand (bank, sr, f, 6, 24);
    std::vector<float> x (32);
    long t = 0;
    for (int step = 0; step < static_cast<int> (12 * sr / 32); ++step)
    {
        for (auto& v : x)
            v = static_cast<float> (0.5 * std::sin (2 * kPi * f * static_cast<double> (t++) / sr));
        bank.updateDynamics (x.data(), 32);
    }
    EXPECT_NEAR (bank.dynamicsValue (0), 1.0 / 3.0, 0.02);

    // Silence: the level falls far below its average, the value to 0.
    std::fill (x.begin(), x.end(), 0.0f);
    for (int step = 0; step < static_cast<int> (0.5 * sr / 32); ++step)
        bank.updateDynamics (x.data(), 32);
    EXPECT_EQ (bank.dynamicsValue (0), 0.0);
}

TEST (BandBank, ShortDecayCutsTheRing)
{
    // A tone burst at a narrow boosted band, then silence: with Decay 0.05 s
    // the ring must be far weaker 100 ms after the note stopped than with
    // Decay off.
    auto tailEnergy = [] (double decay)
    {
        const double sr = 48000, f = 300, g = 18, q = 200;
        BandBank bank;
        setUpSingleBand (bank, sr, f, g, q, decay);
        const int burst = 24000, total = 24000 + 9600;
        std::vector<float> x (static_cast<size_t> (total), 0.0f);
        for (int i = 0; i < burst; ++i)
            x[static_cast<size_t> (i)] = static_cast<float> (0.1 * std::sin (2 * kPi * f * i / sr));
        double e = 0;
        for (int o = 0; o < total; o += 32)
        {
            float* ch[1] = { x.data() + o };
            bank.updateDynamics (ch[0], 32);
            bank.updateControls (&g, &q, 0.0, 1.0, decay);
            bank.process (ch, 1, 32);
            if (o >= burst + 4800)
                for (int i = 0; i < 32; ++i)
                    e += double (ch[0][i]) * ch[0][i];
        }
        return e;
    };
    const double off = tailEnergy (10.0), shortDecay = tailEnergy (0.05);
    ASSERT_GT (off, 0.0);
    EXPECT_LT (10 * std::log10 (shortDecay / off), -20.0);
}

TEST (BandBank, NonFiniteInputIsNeutralised)
{
    BandBank bank;
    setUpSingleBand (bank, 48000, 1000, 12, 24);
    std::vector<float> l (64, 0.25f), r (64, 0.25f);
    l[10] = std::numeric_limits<float>::quiet_NaN();
    r[20] = std::numeric_limits<float>::infinity();
    float* ch[2] = { l.data(), r.data() };
    bank.updateDynamics (l.data(), 64); // the detector sees the NaN too
    bank.process (ch, 2, 64);
    EXPECT_EQ (l[10], 0.0f);
    EXPECT_EQ (r[20], 0.0f);
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE (std::isfinite (l[static_cast<size_t> (i)]) && std::isfinite (r[static_cast<size_t> (i)])) << i;
    EXPECT_TRUE (std::isfinite (bank.dynamicsValue (0)));
    // Channels are independent: the NaN on the left did not touch the right.
    EXPECT_NE (r[10], 0.0f);
}

TEST (BandBank, BatchedDesignMatchesTheReferenceFormula)
{
    // The bank designs its peaks four at a time with its own exp and cos;
    // they must agree with the formula evaluated with the C library, over
    // the whole range of frequencies, gains and widths, including the
    // over-damped case (deep cut at the lowest Q) that needs cosh.
    struct Row
    {
        double f, g, q;
    };
    const Row rows[] = { { 10, 12, 24 },    { 20.6, -24, 200 }, { 61.7, 0.5, 3 },   { 440, 24, 400 },
                         { 1000, -72, 0.5 }, { 5000, -48, 0.5 }, { 12000, 6, 40 },  { 22000, -12, 12 },
                         { 22500, 18, 100 } };
    const int n = static_cast<int> (std::size (rows));
    std::vector<double> f, pos (static_cast<size_t> (n), 0.0), g, q;
    for (const auto& r : rows)
    {
        f.push_back (r.f);
        g.push_back (r.g);
        q.push_back (r.q);
    }
    // Four and eight lanes (the latter where the processor has 512-bit
    // vectors) alike.
    for (const bool wide : { false, true })
    {
        BandBank bank;
        bank.useWideCascade (wide);
        bank.prepare (48000);
        bank.install (f.data(), pos.data(), n);
        bank.updateControls (g.data(), q.data(), 0.0, 1.0, 10.0);
        // Compared by what they do: the magnitude response around each band
        // (the b coefficients themselves are ill-conditioned at low frequencies,
        // where ulp-level differences in the poles move them by ~1e-11, and a
        // narrow band's exact depth by ~1e-4 dB either way).
        auto magDb = [] (const BandBank::Coeffs& c, double w)
        {
            const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
            const auto h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
            return 20.0 * std::log10 (std::abs (h));
        };
        for (int b = 0; b < n; ++b)
        {
            const double fb = f[(size_t) b];
            const auto ref = BandBank::designPeak (fb, g[(size_t) b], q[(size_t) b], 48000);
            const auto got = bank.peakCoeffs (b);
            EXPECT_NEAR (got.a1, ref.a1, 1e-13) << fb;
            EXPECT_NEAR (got.a2, ref.a2, 1e-13) << fb;
            EXPECT_NEAR (magDb (got, 2 * kPi * fb / 48000), g[(size_t) b], 0.01) << fb;
            for (double ratio : { 0.5, 0.9, 1.0, 1.1, 2.0 })
            {
                const double w = 2 * kPi * std::min (fb * ratio, 23990.0) / 48000;
                EXPECT_NEAR (magDb (got, w), magDb (ref, w), 1e-3) << fb << " x" << ratio;
            }
        }
    }
}

namespace
{
// 61 bands gliding (and, in the second half, decaying), with some bands at
// 0 dB left out of the middle of the chain, over two channels. Step by step
// (each control step filtered at once) or queued (the steps run ahead and
// the cascade filters up to sixteen of them in one pass).
std::pair<std::vector<float>, std::vector<float>> runGlidingScene (bool wide, bool queued)
{
    BandBank bank;
    bank.useWideCascade (wide);
    bank.prepare (48000);
    std::vector<double> f, pos;
    for (int b = 0; b < 61; ++b)
    {
        f.push_back (50.0 * std::pow (2.0, b / 6.0));
        pos.push_back (b / 30.0 - 1.0);
    }
    bank.install (f.data(), pos.data(), 61);
    std::vector<float> l (9600), r (9600);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = static_cast<float> (0.3 * std::sin (0.01 * i) + 0.1 * std::sin (0.7 * i));
        r[i] = static_cast<float> (0.2 * std::sin (0.05 * i));
    }
    std::vector<double> g (61), q (61, 12.0);
    int from = 0;
    for (int o = 0; o < 9600; o += 32)
    {
        for (int b = 0; b < 61; ++b)
            g[(size_t) b] = (b % 5 == 2) ? 0.0 : 12.0 * std::sin (o * 0.002 + b);
        float* ch[2] = { l.data() + o, r.data() + o };
        bank.updateDynamics (ch[0], 32);
        bank.updateControls (g.data(), q.data(), 0.0, 0.3, o < 4800 ? 10.0 : 0.2);
        if (! queued)
        {
            bank.process (ch, 2, 32);
            continue;
        }
        bank.queueRun (32);
        if (bank.queueFull() || o + 32 == 9600)
        {
            float* span[2] = { l.data() + from, r.data() + from };
            bank.processQueued (span, 2);
            from = o + 32;
        }
    }
    return { l, r };
}
} // namespace

TEST (BandBank, FourAndEightLaneCascadesAgree)
{
    // Where the processor has 512-bit vectors the cascade runs eight sections
    // per step, else four: the same bands, gliding and decaying, with some
    // bands at 0 dB left out of the middle of the chain, must give the same
    // output either way. (Without 512-bit vectors both runs take four lanes.)
    auto run = [] (bool wide) { return runGlidingScene (wide, false); };
    // While gliding, a band's coefficients move every other sample; which
    // samples depends on its lane, so the widths differ by that staircase
    // alone: about -65 dB with these fast glides. A band put in the wrong
    // lane or given another band's path would differ by -30 dB or more.
    const auto narrow = run (false), wide = run (true);
    double worst = 0.0;
    for (size_t i = 0; i < narrow.first.size(); ++i)
        worst = std::max ({ worst, std::fabs (double (wide.first[i]) - narrow.first[i]),
                            std::fabs (double (wide.second[i]) - narrow.second[i]) });
    EXPECT_LT (20.0 * std::log10 (worst + 1e-30), -55.0);
}

TEST (BandBank, StaticBandsAreTheSameAtEitherWidth)
{
    // Nothing gliding: the widths run the same arithmetic, to the bit.
    auto run = [] (bool wide)
    {
        BandBank bank;
        bank.useWideCascade (wide);
        bank.prepare (48000);
        std::vector<double> f, pos, g, q;
        for (int b = 0; b < 61; ++b)
        {
            f.push_back (50.0 * std::pow (2.0, b / 6.0));
            pos.push_back (0.0);
            g.push_back ((b % 5 == 2) ? 0.0 : 9.0 - b % 7);
            q.push_back (4.0 + b % 9);
        }
        bank.install (f.data(), pos.data(), 61);
        bank.updateControls (g.data(), q.data(), 0.0, 1.0, 10.0);
        std::vector<float> l (2400), r (2400);
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = static_cast<float> (0.3 * std::sin (0.01 * i) + 0.1 * std::sin (0.7 * i));
            r[i] = static_cast<float> (0.2 * std::sin (0.05 * i));
        }
        float* ch[2] = { l.data(), r.data() };
        bank.process (ch, 2, 2400);
        return std::make_pair (l, r);
    };
    const auto narrow = run (false), wide = run (true);
    for (size_t i = 0; i < narrow.first.size(); ++i)
    {
        ASSERT_EQ (wide.first[i], narrow.first[i]) << i;
        ASSERT_EQ (wide.second[i], narrow.second[i]) << i;
    }
}

TEST (BandBank, StepsQueuedTogetherFilterLikeStepsOneByOne)
{
    // Run ahead and filtered in one pass, each band's glide takes its runs up
    // to seven samples early (its place in the wavefront); otherwise the
    // paths are the same. With gains swinging +-12 dB every few hundred
    // milliseconds that shift alone makes the outputs differ by about -50 dB
    // (eight lanes) or -60 dB (four); a run given the wrong targets, rows or
    // lengths would differ far more. (Glides that jump are the smoothness
    // tests' business.)
    for (bool wide : { false, true })
    {
        const auto one = runGlidingScene (wide, false), queued = runGlidingScene (wide, true);
        double worst = 0.0;
        for (size_t i = 0; i < one.first.size(); ++i)
            worst = std::max ({ worst, std::fabs (double (queued.first[i]) - one.first[i]),
                                std::fabs (double (queued.second[i]) - one.second[i]) });
        EXPECT_LT (20.0 * std::log10 (worst + 1e-30), -40.0) << (wide ? "wide" : "narrow");
    }
}

namespace
{
// The detectors and their envelopes as the design states them, sample by
// sample in transposed direct form II from the bank's own detector
// coefficients; only the 1.5 s average moves once per control step (by the
// step's whole decay), as the bank documents.
struct ReferenceDetector
{
    BandBank::Coeffs c {};
    double s1 = 0, s2 = 0, fast = 0, slow = 0, peak = 1e-9, avg = 1e-6;

    void run (const float* x, int n, double sr)
    {
        auto pole = [sr] (double t) { return std::exp (-1.0 / (t * sr)); };
        const double fa = pole (0.002), fr = pole (0.040), sa = pole (0.005), sl = pole (0.150), pr = pole (0.08);
        for (int i = 0; i < n; ++i)
        {
            const double xi = x[i];
            double y = c.b0 * xi + s1;
            double n1 = s2 + c.b1 * xi - c.a1 * y, n2 = c.b2 * xi - c.a2 * y;
            if (! std::isfinite (y) || ! std::isfinite (n1) || ! std::isfinite (n2))
                y = n1 = n2 = 0.0;
            s1 = (n1 + 1e-30) - 1e-30;
            s2 = (n2 + 1e-30) - 1e-30;
            const double v = std::fabs (y);
            fast = (v <= fast ? fr : fa) * (fast - v) + v;
            slow = (v <= slow ? sl : sa) * (slow - v) + v;
            peak = fast <= peak ? (peak - fast) * pr + fast : fast;
        }
        avg = (avg - slow) * std::pow (pole (1.5), n) + slow;
    }

    double dynamics() const
    {
        const double d = (20 * std::log10 (slow + 1e-9) - 20 * std::log10 (avg + 1e-9) + 6) / 18;
        return std::clamp (d, 0.0, 1.0);
    }

    double decayMultiplier (double decaySeconds, double sr) const
    {
        const double k = std::pow (10.0, -3.0 / (decaySeconds * sr)) - 1.0;
        return 1.0 + std::clamp (1.0 - fast / (0.35 * peak + 1e-12), 0.0, 1.0) * k;
    }
};
} // namespace

class DetectorLanes : public testing::TestWithParam<bool> {};

TEST_P (DetectorLanes, EnvelopesMatchThePerSampleReference)
{
    // Notes that swell and fade at four bands across the range, with Q
    // below and above the detector's cap, noise between them, and one
    // non-finite sample; four or eight detector lanes (the latter where the
    // processor has 512-bit vectors).
    const double sr = 48000, decay = 0.2;
    const double f[4] = { 55, 440, 3000, 15000 }, pos[4] = {}, g[4] = {}, q[4] = { 24, 6, 12, 40 };
    BandBank bank;
    bank.useWideCascade (GetParam());
    bank.prepare (sr);
    bank.install (f, pos, 4);
    bank.updateControls (g, q, 0.0, 1.0, decay);

    ReferenceDetector ref[4];
    for (int b = 0; b < 4; ++b)
        ref[b].c = bank.detectorCoeffs (b);

    std::vector<float> x (48000);
    unsigned noise = 1;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / sr;
        double v = 0;
        for (int b = 0; b < 4; ++b)
            v += 0.2 * (0.5 + 0.5 * std::sin (2 * kPi * (1.5 + b) * t)) * std::sin (2 * kPi * f[b] * t);
        noise = noise * 1664525u + 1013904223u;
        v += 0.01 * (static_cast<double> (noise >> 8) / 16777216.0 - 0.5);
        x[i] = static_cast<float> (v);
    }
    x[20000] = std::numeric_limits<float>::quiet_NaN();

    double worstDyn = 0, worstMul = 0;
    for (int o = 0; o < static_cast<int> (x.size()); o += 32)
    {
        bank.updateDynamics (x.data() + o, 32);
        bank.updateControls (g, q, 0.0, 0.3, decay);
        for (int b = 0; b < 4; ++b)
        {
            ref[b].run (x.data() + o, 32, sr);
            worstDyn = std::max (worstDyn, std::fabs (bank.dynamicsValue (b) - ref[b].dynamics()));
            worstMul = std::max (worstMul, std::fabs (bank.decayMultiplier (b) - ref[b].decayMultiplier (decay, sr)));
        }
    }
    EXPECT_LT (worstDyn, 1e-11);
    EXPECT_LT (worstMul, 1e-12);
    // The run is not trivial: the notes swell and fade against their average.
    EXPECT_GT (bank.dynamicsValue (1), 0.0);
}

INSTANTIATE_TEST_SUITE_P (FourAndEight, DetectorLanes, testing::Values (false, true));
