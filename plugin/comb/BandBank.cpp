#include "plugin/comb/BandBank.h"

#include "plugin/comb/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// True when a lane is not 0 (x - x is 0 for finite x and NaN otherwise).
inline bool anyNonZero (V2 z)
{
#if defined(__SSE2__)
    return _mm_movemask_pd (_mm_cmpneq_pd (reinterpret_cast<__m128d> (z), _mm_setzero_pd())) != 0;
#else
    return ! (z[0] == 0.0 && z[1] == 0.0);
#endif
}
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

void BandBank::setPositions (const double* positions, int numBands)
{
    const int n = std::min (std::clamp (numBands, 0, kMaxBands), count);
    for (int b = 0; b < n; ++b)
        pos[b] = positions[b];
}

namespace
{
using namespace vec;

// Detector and envelopes of four bands, held in registers across the samples.
// The detector is a band-pass, so b1 is always 0 and b2 = -b0; only b0, a1
// and a2 are carried.
struct DetectorLanes
{
    V4 b0, a1, a2, s1, s2, fe, se, ph, avg;

    void load (const double* const* arrays, int b)
    {
        V4* v[] = { &b0, &a1, &a2, &s1, &s2, &fe, &se, &ph, &avg };
        for (int k = 0; k < 9; ++k)
            *v[k] = vec::load<V4> (arrays[k] + b);
    }

    // The states are flushed of denormals once per run rather than per
    // sample: the add/subtract would sit on the recursion's critical path,
    // and over one run a state cannot decay from 1e-30 into the denormals.
    void store (double* const* arrays, int b) const
    {
        const V4 tiny = splat<V4> (kTiny);
        vec::store (arrays[0] + b, (s1 + tiny) - tiny);
        vec::store (arrays[1] + b, (s2 + tiny) - tiny);
        const V4* v[] = { &fe, &se, &ph, &avg };
        for (int k = 0; k < 4; ++k)
            vec::store (arrays[k + 2] + b, *v[k]);
    }

    // One sample. `silent` marks a non-finite input: every band's output and
    // states are then non-finite, so all of them are reset to silence at once.
    inline void step (double xs, bool silent, V4 fa, V4 fr, V4 sa, V4 sr, V4 pr, V4 ac)
    {
        V4 y;
        if (__builtin_expect (silent, 0))
        {
            y = splat<V4> (0.0);
            s1 = s2 = splat<V4> (0.0);
        }
        else
        {
            const V4 bx = b0 * xs;
            y = bx + s1;
            s1 = s2 - a1 * y;
            s2 = -bx - a2 * y;
        }
        const V4 v = vec::abs (y);
        fe = vec::select<V4> (v <= fe, fr, fa) * (fe - v) + v;
        se = vec::select<V4> (v <= se, sr, sa) * (se - v) + v;
        ph = vec::select<V4> (fe <= ph, (ph - fe) * pr + fe, fe);
        avg = (avg - se) * ac + se;
    }
};

template <int G>
void runDetectors (const double* const* in, double* const* out, int b, const double* xs, const bool* bad, int m,
                   bool anyBad, V4 fa, V4 fr, V4 sa, V4 srl, V4 pr, V4 ac)
{
    DetectorLanes lanes[G];
    for (int g = 0; g < G; ++g)
        lanes[g].load (in, b + 4 * g);
    if (anyBad)
    {
        for (int i = 0; i < m; ++i)
            for (int g = 0; g < G; ++g)
                lanes[g].step (xs[i], bad[i], fa, fr, sa, srl, pr, ac);
    }
    else
    {
        for (int i = 0; i < m; ++i)
            for (int g = 0; g < G; ++g)
                lanes[g].step (xs[i], false, fa, fr, sa, srl, pr, ac);
    }
    for (int g = 0; g < G; ++g)
        lanes[g].store (out, b + 4 * g);
}
} // namespace

void BandBank::updateDynamics (const float* mono, int n)
{
    // Groups of sixteen (or eight) bands share each input sample: their
    // independent recurrences keep the pipeline busy. Slots past the band
    // count have zero coefficients and only ever see silence.
    const int nb = (count + 7) & ~7;
    const V4 fa = splat<V4> (fastAtt), fr = splat<V4> (fastRel), sa = splat<V4> (slowAtt), srl = splat<V4> (slowRel);
    const V4 pr = splat<V4> (peakReleaseCoef), ac = splat<V4> (avgCoef);
    const double* in[] = { dB0, dA1, dA2, dS1, dS2, fastEnv, slowEnv, peakHold, slowAvg };
    double* out[] = { dS1, dS2, fastEnv, slowEnv, peakHold, slowAvg };

    constexpr int kChunk = 64;
    double xs[kChunk];
    bool bad[kChunk];
    for (int o = 0; o < n; o += kChunk)
    {
        const int m = std::min (kChunk, n - o);
        bool anyBad = false;
        for (int i = 0; i < m; ++i)
        {
            xs[i] = mono[o + i];
            bad[i] = ! finite (xs[i]);
            anyBad = anyBad || bad[i];
        }
        int b = 0;
        for (; b + 16 <= nb; b += 16)
            runDetectors<4> (in, out, b, xs, bad, m, anyBad, fa, fr, sa, srl, pr, ac);
        for (; b < nb; b += 8)
            runDetectors<2> (in, out, b, xs, bad, m, anyBad, fa, fr, sa, srl, pr, ac);
    }

    for (int b = 0; b < count; ++b)
    {
        // Level of the note against its own 1.5 s average: 0 at -6 dB or
        // below, 1 at +12 dB or above.
        const double db = 20.0 * std::log10 ((slowEnv[b] + 1e-9) / (slowAvg[b] + 1e-9));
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

namespace
{
// The peaking design above for a vector of bands at once, on the vector
// maths. Inputs per lane: gain dB, Q, w = 2 pi f / sr, s = sin^2(w / 2) and
// 1 / (4 s^2).
template <class V>
void designPeakV (V g, V q, V w, V s, V inv4s2, V& b0, V& b1, V& b2, V& a1, V& a2)
{
    const V one = splat<V> (1.0), zero = splat<V> (0.0);
    const V A = vec::exp<V> (g * (2.302585092994045684 / 40.0));
    const V zeta = one / (2.0 * A * q);
    const V ezw = vec::exp<V> (-zeta * w);
    const V z2 = zeta * zeta;
    const auto under = z2 <= one;
    const V u = vec::sqrt<V> (vec::abs<V> (one - z2)) * w;
    V osc = vec::cosHalfTurn<V> (vec::min<V> (u, splat<V> (3.14159265358979323846)));
    if (! vec::allSet (under))
    {
        // Over-damped poles (very deep cuts at low Q): cosh in place of cos.
        const V e = vec::exp<V> (u);
        osc = vec::select<V> (under, osc, 0.5 * (e + one / e));
    }
    a1 = -2.0 * ezw * osc;
    a2 = ezw * ezw;

    const V p = one - s;
    const V A0 = (one + a1 + a2) * (one + a1 + a2);
    const V A1 = (one - a1 + a2) * (one - a1 + a2);
    const V A2 = -4.0 * a2;
    const V G2 = (A * A) * (A * A);

    const V R1 = (A0 * p + A1 * s + A2 * 4.0 * p * s) * G2;
    const V R2 = (-A0 + A1 + 4.0 * (p - s) * A2) * G2;

    const V B0 = A0;
    const V B2 = (R1 - R2 * s - B0) * inv4s2;
    const V B1 = R2 + B0 + 4.0 * (s - p) * B2;

    const V sB0 = vec::sqrt<V> (B0);
    const V sB1 = vec::sqrt<V> (vec::max<V> (B1, zero));
    const V W = 0.5 * (sB0 + sB1);
    b0 = 0.5 * (W + vec::sqrt<V> (vec::max<V> (W * W + B2, zero)));
    b1 = 0.5 * (sB0 - sB1);
    b2 = vec::select<V> (b0 != zero, -B2 / (4.0 * b0), zero);
}
} // namespace

void BandBank::updateControls (const double* gainDb, const double* q, double shift, double alpha,
                               double decaySeconds)
{
    const bool decayOn = decaySeconds < 9.995;
    const double k = decayOn ? std::pow (10.0, -3.0 / (decaySeconds * sr)) - 1.0 : 0.0;

    shiftS += (shift - shiftS) * alpha;
    const double ratio = std::pow (2.0, shiftS / 12.0);
    const double fMax = 0.47 * sr;

    // Bands whose peak needs a new design; they are designed four at a time
    // below. With Dynamics on that is every band on every control step.
    int todo[kMaxBands];
    int nTodo = 0;

    bool decaying = false;
    for (int b = 0; b < count; ++b)
    {
        gainS[b] += (gainDb[b] - gainS[b]) * alpha;
        qS[b] += (q[b] - qS[b]) * alpha;

        double f = baseFreq[b] * ratio;
        f = f < 10.0 ? 10.0 : std::min (f, fMax);
        curFreq[b] = f;

        const bool fChanged = f != lastF[b];
        if (fChanged)
        {
            const double w = 2.0 * kPi * f / sr;
            const double sh = std::sin (0.5 * w);
            omega[b] = w;
            halfSin2[b] = sh * sh;
            inv4s2[b] = 1.0 / (4.0 * halfSin2[b] * halfSin2[b]);
        }

        if (fChanged || gainS[b] != lastG[b] || qS[b] != lastQ[b])
        {
            if (f < 0.499 * sr && f > 0.0 && std::fabs (gainS[b]) >= 1e-6)
            {
                todo[nTodo++] = b;
            }
            else
            {
                peak[b].b0 = 1.0;
                peak[b].b1 = peak[b].b2 = peak[b].a1 = peak[b].a2 = 0.0;
            }
            lastG[b] = gainS[b];
            lastQ[b] = qS[b];
        }

        const double qd = std::min (qS[b], 12.0);
        if (fChanged || qd != lastQd[b])
        {
            if (f > 0.0 && f < 0.499 * sr)
            {
                // Band-pass with 0 dB at its centre, so the envelopes read the
                // note's level in the input whatever the band's width.
                const double w = omega[b];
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

    // Four bands per pass.
    constexpr int kW = vec::lanes<V4>;
    for (int t = 0; t < nTodo; t += kW)
    {
        alignas (32) double in[5][kW];
        int idx[kW];
        for (int l = 0; l < kW; ++l)
        {
            // A short last group repeats its first band; the copy is discarded.
            idx[l] = todo[t + l < nTodo ? t + l : t];
            in[0][l] = gainS[idx[l]];
            in[1][l] = qS[idx[l]];
            in[2][l] = omega[idx[l]];
            in[3][l] = halfSin2[idx[l]];
            in[4][l] = inv4s2[idx[l]];
        }
        V4 b0, b1, b2, a1, a2;
        designPeakV<V4> (vec::load<V4> (in[0]), vec::load<V4> (in[1]), vec::load<V4> (in[2]), vec::load<V4> (in[3]),
                         vec::load<V4> (in[4]), b0, b1, b2, a1, a2);
        for (int l = 0; l < kW && t + l < nTodo; ++l)
        {
            PeakSection& sec = peak[idx[l]];
            sec.b0 = b0[l];
            sec.b1 = b1[l];
            sec.b2 = b2[l];
            sec.a1 = a1[l];
            sec.a2 = a2[l];
        }
    }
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

            // One sum tells whether anything went non-finite: a non-finite y
            // always reaches n1 (even a wire's 0 x y is NaN), and the sum of
            // finite states only overflows when they are already absurd. The
            // rare slow path then checks each channel exactly.
            const V2 t = n1 + n2;
            if (__builtin_expect (anyNonZero (t - t), 0))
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

    // Denormal flush of the states, once per control step: per sample it
    // would cost four operations per band, and within one step a state cannot
    // decay from 1e-30 into the denormal range.
    for (int b = 0; b < nb; ++b)
        for (double& v : state[b])
            v = (v + kTiny) - kTiny;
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
