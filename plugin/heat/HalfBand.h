#pragma once

#include <cstring>

namespace talwick::dsp
{
// 2x polyphase half-band interpolator and decimator used around the HEAT
// shapers. The 43-tap windowed-sinc kernel has only 22 non-trivial taps (the
// odd offsets); the centre tap is 0.5 and the even offsets are zero, so each
// direction costs one 22-tap dot product per host sample plus a pure delay.
// Interpolator and decimator together delay the signal by exactly
// kLatency host samples.
class HalfBand
{
public:
    static constexpr int kTaps = 22;
    static constexpr int kLatency = 21;
    static constexpr int kHistory = 64;

    struct Coeffs
    {
        double c[kTaps];         // c[0] ... c[21], increasing offset
        double reversed[kTaps];  // c[21] ... c[0], oldest sample first
    };

    // Built on first use, shared by every instance.
    static const Coeffs& coeffs();

    HalfBand() { reset(); }
    void reset();

    // One host sample in, two 2x samples out (a first, then b).
    void interpolate (double x, double& a, double& b) noexcept
    {
        const int n = inIndex;
        in[n] = x;
        in[n + kHistory] = x;
        a = 2.0 * dot (in + n + kHistory - (kTaps - 1), x);
        b = in[n + kHistory - 10];
        inIndex = (n + 1) & (kHistory - 1);
    }

    // Two shaped 2x samples in, one host sample out.
    double decimate (double sa, double sb) noexcept
    {
        const int n = outIndex;
        histA[n] = sa;
        histA[n + kHistory] = sa;
        histB[n] = sb;
        histB[n + kHistory] = sb;
        const double y = dot (histA + n + kHistory - (kTaps - 1), sa) + 0.5 * histB[n + kHistory - 11];
        outIndex = (n + 1) & (kHistory - 1);
        return y;
    }

private:
    // Sum of c[k] * h[n - k] for k = 0 ... 21, where `oldest` points at
    // h[n - 21] and `newest` is h[n]. The 20 oldest taps go through five
    // 4-wide multiply-adds instead of a 22-long dependency chain; the two
    // newest are scalar, because a vector load overlapping the store just
    // made stalls the pipeline for longer than the whole sum takes.
    double dot (const double* oldest, double newest) const noexcept
    {
        typedef double V4 __attribute__ ((vector_size (32)));
        const double* r = taps->reversed;
        V4 acc = { 0.0, 0.0, 0.0, 0.0 };
        for (int i = 0; i < 20; i += 4)
        {
            V4 c, h;
            std::memcpy (&c, r + i, sizeof (V4));
            std::memcpy (&h, oldest + i, sizeof (V4));
            acc += c * h;
        }
        return ((acc[0] + acc[2]) + (acc[1] + acc[3])) + (r[20] * oldest[20] + r[21] * newest);
    }

    // Each history is stored twice (at n and n + 64) so every dot product
    // reads one contiguous run.
    double in[2 * kHistory];
    double histA[2 * kHistory];
    double histB[2 * kHistory];
    int inIndex = 0;
    int outIndex = 0;
    const Coeffs* taps = &coeffs(); // avoids the static-init guard per sample
};
} // namespace talwick::dsp
