// The control-step kernels with four lanes, for every target.
#include "plugin/comb/ControlKernel.h"

#if defined(__AVX__)
#include <immintrin.h>
#endif
#include <cmath>

namespace talwick::dsp::control
{
namespace narrow
{
typedef double V __attribute__ ((vector_size (32)));
constexpr int W = 4;

// Lanes must be >= 0.
inline V sqrtV (V a)
{
    V r;
#if defined(__AVX__)
    for (int i = 0; i < W; i += 4)
        _mm256_storeu_pd (reinterpret_cast<double*> (&r) + i,
                          _mm256_sqrt_pd (_mm256_loadu_pd (reinterpret_cast<const double*> (&a) + i)));
#else
    for (int i = 0; i < W; ++i)
        r[i] = std::sqrt (a[i]);
#endif
    return r;
}

using MaskOfV = decltype (V {} < V {});

// One bit per lane of a comparison result, lane 0 in bit 0.
inline std::uint64_t laneBits (MaskOfV m)
{
#if defined(__AVX__)
    return static_cast<std::uint64_t> (_mm256_movemask_pd (_mm256_castsi256_pd (reinterpret_cast<__m256i> (m))));
#else
    return static_cast<std::uint64_t> ((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8));
#endif
}

inline V quotient (V a, V b) { return a / b; }

#include "plugin/comb/ControlKernel.inc"
} // namespace narrow

Work smoothNarrow (const Smoothing& s) { return narrow::smoothAll (s); }

void designNarrow (const DesignIn& in, const int* bands, int n, const DesignOut& out)
{
    narrow::designAll (in, bands, n, out);
}

void dynamicsNarrow (const double* slowEnv, const double* slowAvg, double* value, int n)
{
    narrow::dynamicsAll (slowEnv, slowAvg, value, n);
}
} // namespace talwick::dsp::control
