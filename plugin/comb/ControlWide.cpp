// The control-step kernels with eight lanes, compiled for 512-bit vectors
// and used only where the processor has them (BandBank asks the cascade's
// run-time check).
#include "plugin/comb/ControlKernel.h"

// Only this file's own functions below get the wider instruction set.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
#include <immintrin.h>
#define TALWICK_CONTROL_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
#endif

namespace talwick::dsp::control
{
#if defined(TALWICK_CONTROL_WIDE)
namespace wide
{
typedef double V __attribute__ ((vector_size (64)));
constexpr int W = 8;

// Lanes must be >= 0.
inline V sqrtV (V a)
{
    // The all-lanes mask form: the plain one trips a false "may be used
    // uninitialized" in GCC 12 through its undefined pass-through value.
    const __m512d x = reinterpret_cast<__m512d> (a);
    return reinterpret_cast<V> (_mm512_mask_sqrt_pd (x, static_cast<__mmask8> (0xff), x));
}

using MaskOfV = decltype (V {} < V {});

// One bit per lane of a comparison result, lane 0 in bit 0.
inline std::uint64_t laneBits (MaskOfV m)
{
    return static_cast<std::uint64_t> (_mm512_movepi64_mask (reinterpret_cast<__m512i> (m)));
}

// a / b for finite b > 0 to within an ulp or two, without the divider
// (whose throughput, a lane per two cycles, would bound the whole loop): a
// 14-bit reciprocal refined twice by Newton's step (28, then 56 bits).
inline V quotient (V a, V b)
{
    const __m512d d = reinterpret_cast<__m512d> (b);
    V r = reinterpret_cast<V> (_mm512_mask_rcp14_pd (d, static_cast<__mmask8> (0xff), d)); // mask form: see sqrtV
    r = r + r * (1.0 - b * r);
    r = r + r * (1.0 - b * r);
    return a * r;
}

#include "plugin/comb/ControlKernel.inc"
} // namespace wide

Work smoothWide (const Smoothing& s) { return wide::smoothAll (s); }

void designWide (const DesignIn& in, const int* bands, int n, const DesignOut& out)
{
    wide::designAll (in, bands, n, out);
}

void dynamicsWide (const double* slowEnv, const double* slowAvg, double* value, int n)
{
    wide::dynamicsAll (slowEnv, slowAvg, value, n);
}
#pragma GCC pop_options
#else
Work smoothWide (const Smoothing& s) { return smoothNarrow (s); }

void designWide (const DesignIn& in, const int* bands, int n, const DesignOut& out)
{
    designNarrow (in, bands, n, out);
}

void dynamicsWide (const double* slowEnv, const double* slowAvg, double* value, int n)
{
    dynamicsNarrow (slowEnv, slowAvg, value, n);
}
#endif
} // namespace talwick::dsp::control
