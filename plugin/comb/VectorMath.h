#pragma once

// A few doubles at a time for the per-band work of the band bank (detectors
// across bands, coefficient design across bands). Written with the
// compiler's generic vector types so it builds for any target; on x86-64-v3
// each operation on four lanes is one AVX2 instruction.

#include <cmath>
#include <cstdint>

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace talwick::dsp::vec
{
typedef double V4 __attribute__ ((vector_size (32)));
// Four registers' worth: independent work for a long dependent chain.
typedef double V16 __attribute__ ((vector_size (128)));
typedef long long M4 __attribute__ ((vector_size (32)));

template <class V>
constexpr int lanes = static_cast<int> (sizeof (V) / sizeof (double));

template <class V>
using MaskOf = decltype (V {} < V {});

template <class V>
inline V load (const double* p)
{
    V v;
    __builtin_memcpy (&v, p, sizeof (V));
    return v;
}

template <class V>
inline void store (double* p, V v)
{
    __builtin_memcpy (p, &v, sizeof (V));
}

template <class V>
inline V splat (double x)
{
    return V {} + x;
}

template <class V>
inline MaskOf<V> bits (V v)
{
    MaskOf<V> m;
    __builtin_memcpy (&m, &v, sizeof (V));
    return m;
}

template <class V>
inline V fromBits (MaskOf<V> m)
{
    V v;
    __builtin_memcpy (&v, &m, sizeof (V));
    return v;
}

// mask lanes are all ones or all zeros (the result of a vector comparison).
template <class V>
inline V select (MaskOf<V> mask, V a, V b)
{
    return fromBits<V> ((bits (a) & mask) | (bits (b) & ~mask));
}

// True when every lane of a comparison result is set.
template <class M>
inline bool allSet (M mask)
{
    long long all = -1;
    for (int i = 0; i < static_cast<int> (sizeof (M) / sizeof (long long)); ++i)
        all &= mask[i];
    return all != 0;
}

template <class V>
inline V abs (V a)
{
    return fromBits<V> (bits (a) & (MaskOf<V> {} + 0x7fffffffffffffffLL));
}

template <class V>
inline V max (V a, V b)
{
    return select<V> (a > b, a, b);
}

template <class V>
inline V min (V a, V b)
{
    return select<V> (a < b, a, b);
}

// Lanes must be >= 0.
template <class V>
inline V sqrt (V a)
{
    V r;
    double* out = reinterpret_cast<double*> (&r);
    const double* in = reinterpret_cast<const double*> (&a);
#if defined(__AVX__)
    for (int i = 0; i < lanes<V>; i += 4)
        _mm256_storeu_pd (out + i, _mm256_sqrt_pd (_mm256_loadu_pd (in + i)));
#else
    for (int i = 0; i < lanes<V>; ++i)
        out[i] = std::sqrt (in[i]);
#endif
    return r;
}

// e^x to within a couple of ulp for |x| <= 708 (clamped beyond). Range
// reduction by ln 2, degree-13 Taylor series on |r| <= ln2 / 2, exponent
// built directly in the bits.
template <class V>
inline V exp (V x)
{
    x = min<V> (max<V> (x, splat<V> (-708.0)), splat<V> (708.0));
    constexpr double kShift = 6755399441055744.0; // 1.5 * 2^52: rounds to an integer
    const V t = x * 1.4426950408889634 + kShift;
    const V k = t - kShift;
    V r = x - k * 6.93147180369123816490e-01;
    r = r - k * 1.90821492927058770002e-10;

    V p = splat<V> (1.0 / 6227020800.0);
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;

    const auto ki = bits (t) - bits (splat<V> (kShift));
    return p * fromBits<V> ((ki + 1023) << 52);
}

// Natural logarithm for finite x > 0, to about 1e-15 relative: x = m 2^k
// with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(s), s = (m - 1) / (m + 1),
// |s| <= 0.1716, by its odd series to s^21.
template <class V>
inline V log (V x)
{
    using M = MaskOf<V>;
    const M bitsX = bits (x);
    // Exponent relative to sqrt(1/2): shift the mantissa range so that m
    // lands in [sqrt(1/2), sqrt(2)).
    const M offset = M {} + 0x3fe6a09e667f3bcdLL; // bits of sqrt(1/2)
    const M k = ((bitsX - offset) >> 52);
    const V m = fromBits<V> (bitsX - k * (M {} + (1LL << 52)));
    const V s = (m - 1.0) / (m + 1.0);
    const V s2 = s * s;
    V p = splat<V> (1.0 / 21.0);
    p = p * s2 + 1.0 / 19.0;
    p = p * s2 + 1.0 / 17.0;
    p = p * s2 + 1.0 / 15.0;
    p = p * s2 + 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2 + 1.0;
    const V kd = __builtin_convertvector (k, V);
    return kd * 0.69314718055994530942 + 2.0 * s * p;
}

// cos(x) for 0 <= x <= pi, as -sin(x - pi/2) with an odd Taylor series on
// |x - pi/2| <= pi/2 (terms up to degree 23), pi/2 split in two parts so the
// shift itself does not cost precision.
template <class V>
inline V cosHalfTurn (V x)
{
    const V y = (x - 1.57079632679489655800e+00) - 6.12323399573676603587e-17;
    const V y2 = y * y;
    V p = splat<V> (-1.0 / 25852016738884976640000.0);
    p = p * y2 + 1.0 / 51090942171709440000.0;
    p = p * y2 + -1.0 / 121645100408832000.0;
    p = p * y2 + 1.0 / 355687428096000.0;
    p = p * y2 + -1.0 / 1307674368000.0;
    p = p * y2 + 1.0 / 6227020800.0;
    p = p * y2 + -1.0 / 39916800.0;
    p = p * y2 + 1.0 / 362880.0;
    p = p * y2 + -1.0 / 5040.0;
    p = p * y2 + 1.0 / 120.0;
    p = p * y2 + -1.0 / 6.0;
    p = p * y2 + 1.0;
    return -(p * y);
}
} // namespace talwick::dsp::vec
