#include "plugin/comb/OutputStage.h"

#include "plugin/comb/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace talwick::dsp
{
namespace
{
using D4 = vec::V4;
typedef float F4 __attribute__ ((vector_size (16)));

inline F4 load4 (const float* p)
{
    F4 v;
    __builtin_memcpy (&v, p, sizeof (F4));
    return v;
}

inline void store4 (float* p, F4 v) { __builtin_memcpy (p, &v, sizeof (F4)); }

// |x|, or 0 for a non-finite x (x - x is 0 only for finite x).
inline D4 level (F4 x)
{
    const D4 a = vec::abs<D4> (__builtin_convertvector (x, D4));
    return vec::select<D4> (a - a == D4 {}, a, D4 {});
}

// A non-finite product becomes 0; the rest is held within the ceiling.
inline F4 limitSample (D4 y)
{
    const D4 c = vec::splat<D4> (SafetyLimiter::kCeiling);
    y = vec::select<D4> (y - y == D4 {}, y, D4 {});
    return __builtin_convertvector (vec::min<D4> (vec::max<D4> (y, -c), c), F4);
}
} // namespace

float InverseSolo::advance (double gainDb, bool inverse)
{
    // The bands keep boosting (or cutting) at the notes; Inverse moves the
    // whole signal the opposite way so the notes stay near their input level
    // while the space between them is cut (or raised).
    const double target = inverse ? -gainDb : 0.0;
    state += (target - state) * 0.2;
    return static_cast<float> (std::pow (10.0, state / 20.0));
}

float InverseSolo::makeupGain() const { return static_cast<float> (std::pow (10.0, state / 20.0)); }

void InverseSolo::applyRamp (float* const* wet, const float* const* dry, int numChannels, int n, float g0, float g1,
                             int offset, int total, bool soloComb, bool soloRemoved)
{
    if (g0 == g1 || total <= 0)
    {
        apply (wet, dry, numChannels, n, g1, soloComb, soloRemoved);
        return;
    }
    const int nCh = std::min (numChannels, 2);
    const double span = static_cast<double> (g1) - g0, inv = 1.0 / total;
    for (int i = 0; i < n; ++i)
    {
        const double x = std::min ((offset + i + 1) * inv, 1.0);
        const float g = static_cast<float> (g0 + span * (x * x * (3.0 - 2.0 * x)));
        for (int c = 0; c < nCh; ++c)
        {
            float& w = wet[c][i];
            const float d = dry[c][i];
            if (soloRemoved)
                w = d - w * g;
            else if (soloComb)
                w = w * g - d;
            else
                w = w * g;
        }
    }
}

void InverseSolo::apply (float* const* wet, const float* const* dry, int numChannels, int n, float g,
                         bool soloComb, bool soloRemoved)
{
    const int nCh = std::min (numChannels, 2);
    for (int c = 0; c < nCh; ++c)
    {
        float* w = wet[c];
        const float* d = dry[c];
        if (soloRemoved)
            for (int i = 0; i < n; ++i)
                w[i] = d[i] - w[i] * g;
        else if (soloComb)
            for (int i = 0; i < n; ++i)
                w[i] = w[i] * g - d[i];
        else
            for (int i = 0; i < n; ++i)
                w[i] = w[i] * g;
    }
}

void SafetyLimiter::prepare (double sampleRate)
{
    attack = std::exp (-1.0 / (0.0001 * sampleRate));
    release = std::exp (-1.0 / (0.08 * sampleRate));
    for (int i = 0; i < kRun; ++i)
        releasePow[i] = std::pow (release, i + 1);
}

void SafetyLimiter::process (float* const* channels, int numChannels, int n, bool on)
{
    if (! on)
    {
        g = 1.0;
        return;
    }

    const int nCh = std::min (numChannels, 2);
    if (nCh <= 0)
    {
        for (int i = 0; i < n; ++i)
            g = (g - 1.0) * (g <= 1.0 ? release : attack) + 1.0;
        return;
    }

    // In runs of kRun samples: the peaks across the run, then the gain
    // sample by sample, then the gain applied, so that only the gain's own
    // recursion is sequential. A block's last partial run is padded with
    // silence (which has nothing to limit) into a whole one.
    for (int o = 0; o < n; o += kRun)
    {
        const int m = std::min (kRun, n - o);
        float* x[2] = { channels[0] + o, nCh > 1 ? channels[1] + o : nullptr };
        alignas (16) float padded[2][kRun];
        if (m < kRun)
            for (int ch = 0; ch < nCh; ++ch)
            {
                std::copy (x[ch], x[ch] + m, padded[ch]);
                std::fill (padded[ch] + m, padded[ch] + kRun, 0.0f);
                x[ch] = padded[ch];
            }

        // A non-finite sample leaves as 0, so it has nothing to limit: it is
        // kept out of the peak. Taken in, a NaN would turn the shared gain
        // into NaN and silence every later sample for good.
        alignas (64) double peak[kRun];
        int over = 0;
        for (int i = 0; i < kRun; i += 4)
        {
            D4 p = vec::max<D4> (level (load4 (x[0] + i)), vec::splat<D4> (1e-12));
            if (x[1] != nullptr)
                p = vec::max<D4> (p, level (load4 (x[1] + i)));
            vec::store (peak + i, p);
            const auto o4 = p > kCeiling;
            over |= static_cast<int> ((o4[0] | o4[1] | o4[2] | o4[3]) != 0);
        }

        alignas (64) double gain[kRun];
        if (over == 0 && g <= 1.0)
        {
            // Nothing to limit: every target is 1 and the gain only
            // recovers, g(i) = 1 + (g - 1) release^(i + 1), which is the
            // per-sample release to within rounding and needs no recursion.
            const double h = g - 1.0;
            for (int i = 0; i < kRun; ++i)
                gain[i] = h * releasePow[i] + 1.0;
        }
        else
        {
            double gi = g;
            for (int i = 0; i < kRun; ++i)
            {
                const double target = peak[i] <= kCeiling ? 1.0 : kCeiling / peak[i];
                const double c = gi <= target ? release : attack;
                gi = (gi - target) * c + target;
                gain[i] = gi;
            }
        }
        g = gain[m - 1];

        for (int ch = 0; ch < nCh; ++ch)
        {
            for (int i = 0; i < kRun; i += 4)
                store4 (x[ch] + i, limitSample (__builtin_convertvector (load4 (x[ch] + i), D4) * vec::load<D4> (gain + i)));
            if (m < kRun)
                std::copy (x[ch], x[ch] + m, channels[ch] + o);
        }
    }
}
} // namespace talwick::dsp
