#include "plugin/comb/BandBank.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talwick::dsp
{
namespace
{
// Both channels of one cascade stage travel together in one register pair:
// the stereo cost of the sequential cascade is then that of a single channel.
typedef double V2 __attribute__ ((vector_size (16)));

constexpr double kPi = 3.14159265358979323846;
constexpr double kTiny = 1e-30; // added and removed to flush denormal states
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double onePole (double seconds, double sr) { return std::exp (-1.0 / (seconds * sr)); }

inline bool finite (double v) { return v - v == 0.0; }
} // namespace

BandBank::BandBank()
{
    for (int b = 0; b < kMaxBands; ++b)
    {
        qS[b] = 18.0;
        resetBand (b);
        lastF[b] = lastG[b] = lastQ[b] = lastQd[b] = kNaN;
    }
}

void BandBank::resetBand (int b)
{
    gainS[b] = 0.0;
    dynValue[b] = 0.0;
    slowAvg[b] = 1e-6;
    peakHold[b] = 1e-9;
    slowEnv[b] = fastEnv[b] = 0.0;
    dS1[b] = dS2[b] = 0.0;
    for (double& s : state[b])
        s = 0.0;
    peak[b].decayMul = 1.0;
}

void BandBank::prepare (double sampleRate)
{
    sr = sampleRate;
    avgCoef = onePole (1.5, sr);
    peakReleaseCoef = onePole (0.08, sr);
    slowAtt = onePole (0.005, sr);
    slowRel = onePole (0.150, sr);
    fastAtt = onePole (0.002, sr);
    fastRel = onePole (0.040, sr);
    anyDecay = false;
    for (int b = 0; b < kMaxBands; ++b)
    {
        resetBand (b);
        // Cached coefficients belong to the old rate.
        lastF[b] = lastG[b] = lastQ[b] = lastQd[b] = kNaN;
    }
}

void BandBank::install (const double* freqHz, const double* positions, int numBands)
{
    count = std::clamp (numBands, 0, kMaxBands);
    anyDecay = false;
    for (int b = 0; b < kMaxBands; ++b)
    {
        resetBand (b);
        if (b < count)
        {
            baseFreq[b] = curFreq[b] = freqHz[b];
            pos[b] = positions != nullptr ? positions[b] : 0.0;
        }
        else
        {
            // Unused slots stay silent in the across-band detector loop.
            baseFreq[b] = curFreq[b] = pos[b] = 0.0;
            dB0[b] = dB1[b] = dB2[b] = dA1[b] = dA2[b] = 0.0;
            lastQd[b] = kNaN;
        }
    }
}

void BandBank::updateDynamics (const float* mono, int n)
{
    // Round up to whole vectors; slots beyond the band count have zero
    // coefficients and only ever see silence.
    const int nb = (count + 3) & ~3;
    const double fa = fastAtt, fr = fastRel, sa = slowAtt, srl = slowRel;
    const double pr = peakReleaseCoef, ac = avgCoef;

    for (int i = 0; i < n; ++i)
    {
        const double x = mono[i];
        for (int b = 0; b < nb; ++b)
        {
            double y = dB0[b] * x + dS1[b];
            double s1 = dS2[b] + dB1[b] * x - dA1[b] * y;
            double s2 = dB2[b] * x - dA2[b] * y;
            const bool ok = finite (y) & finite (s1) & finite (s2);
            y = ok ? y : 0.0;
            dS1[b] = ok ? (s1 + kTiny) - kTiny : 0.0;
            dS2[b] = ok ? (s2 + kTiny) - kTiny : 0.0;

            const double v = std::fabs (y);
            double fe = fastEnv[b];
            fe = (v <= fe ? fr : fa) * (fe - v) + v;
            fastEnv[b] = fe;
            double se = slowEnv[b];
            se = (v <= se ? srl : sa) * (se - v) + v;
            slowEnv[b] = se;
            const double ph = peakHold[b];
            peakHold[b] = fe <= ph ? (ph - fe) * pr + fe : fe;
            slowAvg[b] = (slowAvg[b] - se) * ac + se;
        }
    }

    for (int b = 0; b < count; ++b)
    {
        const double db = 20.0 * std::log10 (slowEnv[b] + 1e-9) - 20.0 * std::log10 (slowAvg[b] + 1e-9);
        dynValue[b] = std::clamp ((db + 6.0) / 18.0, 0.0, 1.0);
    }
}

BandBank::Coeffs BandBank::designPeak (double f, double g, double q, double rate)
{
    if (! (f < 0.499 * rate && f > 0.0 && std::fabs (g) >= 1e-6))
        return { 1.0, 0.0, 0.0, 0.0, 0.0 };

    // Matched second-order peaking filter: poles from the impulse-invariant
    // analogue poles, zeros solved so that the magnitude matches the analogue
    // prototype at DC, at the centre and at Nyquist. Unlike the bilinear
    // design it does not cramp the peaks near the top of the spectrum.
    const double A = std::pow (10.0, g / 40.0);
    const double w = 2.0 * kPi * f / rate;
    const double zeta = 1.0 / (2.0 * A * q);
    const double ezw = std::exp (-zeta * w);
    const double osc = zeta <= 1.0 ? std::cos (std::sqrt (1.0 - zeta * zeta) * w)
                                   : std::cosh (std::sqrt (zeta * zeta - 1.0) * w);
    const double a1 = -2.0 * ezw * osc;
    const double a2 = ezw * ezw;

    const double sh = std::sin (0.5 * w);
    const double s = sh * sh;
    const double p = 1.0 - s;

    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;
    const double G2 = (A * A) * (A * A);

    const double R1 = (A0 * p + A1 * s + A2 * 4.0 * p * s) * G2;
    const double R2 = (-A0 + A1 + 4.0 * (p - s) * A2) * G2;

    const double B0 = A0;
    const double B2 = (R1 - R2 * s - B0) / (4.0 * s * s);
    const double B1 = R2 + B0 + 4.0 * (s - p) * B2;

    const double sB0 = std::sqrt (B0);
    const double sB1 = std::sqrt (std::max (B1, 0.0));
    const double W = 0.5 * (sB0 + sB1);
    const double b0 = 0.5 * (W + std::sqrt (std::max (W * W + B2, 0.0)));
    const double b1 = 0.5 * (sB0 - sB1);
    const double b2 = b0 != 0.0 ? -B2 / (4.0 * b0) : 0.0;
    return { b0, b1, b2, a1, a2 };
}

void BandBank::updateControls (const double* gainDb, const double* q, double shift, double alpha,
                               double decaySeconds)
{
    const bool decayOn = decaySeconds < 9.995;
    const double k = decayOn ? std::pow (10.0, -3.0 / (decaySeconds * sr)) - 1.0 : 0.0;

    shiftS += (shift - shiftS) * alpha;
    const double ratio = std::pow (2.0, shiftS / 12.0);
    const double fMax = 0.47 * sr;

    bool decaying = false;
    for (int b = 0; b < count; ++b)
    {
        gainS[b] += (gainDb[b] - gainS[b]) * alpha;
        qS[b] += (q[b] - qS[b]) * alpha;

        double f = baseFreq[b] * ratio;
        f = f < 10.0 ? 10.0 : std::min (f, fMax);
        curFreq[b] = f;

        if (f != lastF[b] || gainS[b] != lastG[b] || qS[b] != lastQ[b])
        {
            const Coeffs c = designPeak (f, gainS[b], qS[b], sr);
            peak[b].b0 = c.b0;
            peak[b].b1 = c.b1;
            peak[b].b2 = c.b2;
            peak[b].a1 = c.a1;
            peak[b].a2 = c.a2;
            lastG[b] = gainS[b];
            lastQ[b] = qS[b];
        }

        const double qd = std::min (qS[b], 12.0);
        if (f != lastF[b] || qd != lastQd[b])
        {
            if (f > 0.0 && f < 0.499 * sr)
            {
                // Band-pass with 0 dB at its centre, so the envelopes read the
                // note's level in the input whatever the band's width.
                const double w = 2.0 * kPi * f / sr;
                const double al = std::sin (w) / (2.0 * qd);
                const double a0 = 1.0 + al;
                dB0[b] = al / a0;
                dB1[b] = 0.0;
                dB2[b] = -al / a0;
                dA1[b] = -2.0 * std::cos (w) / a0;
                dA2[b] = (1.0 - al) / a0;
            }
            else
            {
                dB0[b] = dB1[b] = dB2[b] = dA1[b] = dA2[b] = 0.0;
            }
            lastQd[b] = qd;
        }
        lastF[b] = f;

        double mul = 1.0;
        if (decayOn)
        {
            // Shorten the ring only once the note has fallen well under its
            // recent peak, so sustained notes keep their resonance.
            const double c = std::clamp (1.0 - fastEnv[b] / (0.35 * peakHold[b] + 1e-12), 0.0, 1.0);
            mul = 1.0 + c * k;
        }
        peak[b].decayMul = mul;
        decaying = decaying || mul < 1.0;
    }
    anyDecay = decaying;
}

template <bool Stereo, bool WithDecay>
void BandBank::runCascade (float* left, float* right, int n)
{
    const int nb = count;
    for (int i = 0; i < n; ++i)
    {
        V2 x = { static_cast<double> (left[i]), static_cast<double> (Stereo ? right[i] : left[i]) };
        for (int b = 0; b < nb; ++b)
        {
            const PeakSection& c = peak[b];
            double* st = state[b];
            V2 s1, s2;
            __builtin_memcpy (&s1, st, sizeof (V2));
            __builtin_memcpy (&s2, st + 2, sizeof (V2));

            // Transposed direct form II.
            V2 y = c.b0 * x + s1;
            V2 n1 = c.b1 * x - c.a1 * y + s2;
            V2 n2 = c.b2 * x - c.a2 * y;
            n1 = (n1 + kTiny) - kTiny;
            n2 = (n2 + kTiny) - kTiny;

            // One sum tells whether anything went non-finite (it can only
            // overflow when the values are already absurd); the rare slow
            // path then checks each channel exactly.
            const V2 t = y + n1 + n2;
            const V2 z = t - t;
            if (__builtin_expect (! (z[0] == 0.0 && z[1] == 0.0), 0))
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    if (! (finite (y[ch]) && finite (n1[ch]) && finite (n2[ch])))
                    {
                        y[ch] = 0.0;
                        n1[ch] = 0.0;
                        n2[ch] = 0.0;
                    }
                }
            }
            if constexpr (WithDecay)
            {
                n1 *= c.decayMul;
                n2 *= c.decayMul;
            }
            __builtin_memcpy (st, &n1, sizeof (V2));
            __builtin_memcpy (st + 2, &n2, sizeof (V2));
            x = y;
        }
        left[i] = static_cast<float> (x[0]);
        if constexpr (Stereo)
            right[i] = static_cast<float> (x[1]);
    }
}

void BandBank::process (float* const* channels, int numChannels, int n)
{
    if (count == 0 || n <= 0 || numChannels <= 0)
        return;
    float* l = channels[0];
    if (numChannels >= 2)
    {
        float* r = channels[1];
        anyDecay ? runCascade<true, true> (l, r, n) : runCascade<true, false> (l, r, n);
    }
    else
    {
        anyDecay ? runCascade<false, true> (l, nullptr, n) : runCascade<false, false> (l, nullptr, n);
    }
}
} // namespace talwick::dsp
