#pragma once

// Four doubles at a time for the per-band work of the band bank (detectors
// across bands, coefficient design across bands). Written with the
// compiler's generic vector types so it builds for any target; on x86-64-v3
// each operation is one AVX2 instruction.

#include <cmath>
#include <cstdint>

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace talwick::dsp::vec
{
typedef double V4 __attribute__ ((vector_size (32)));
typedef long long M4 __attribute__ ((vector_size (32)));

inline V4 load (const double* p)
{
    V4 v;
    __builtin_memcpy (&v, p, sizeof (V4));
    return v;
}

inline void store (double* p, V4 v) { __builtin_memcpy (p, &v, sizeof (V4)); }

inline V4 splat (double x) { return V4 { x, x, x, x }; }

inline M4 bits (V4 v)
{
    M4 m;
    __builtin_memcpy (&m, &v, sizeof (V4));
    return m;
}

inline V4 fromBits (M4 m)
{
    V4 v;
    __builtin_memcpy (&v, &m, sizeof (V4));
    return v;
}

// mask lanes are all ones or all zeros (the result of a vector comparison).
inline V4 select (M4 mask, V4 a, V4 b) { return fromBits ((bits (a) & mask) | (bits (b) & ~mask)); }

inline V4 abs (V4 a)
{
    constexpr long long m = 0x7fffffffffffffffLL;
    return fromBits (bits (a) & M4 { m, m, m, m });
}

// True when every lane of a comparison result is set.
inline bool allSet (M4 mask) { return (mask[0] & mask[1] & mask[2] & mask[3]) != 0; }

inline V4 max (V4 a, V4 b) { return select (a > b, a, b); }
inline V4 min (V4 a, V4 b) { return select (a < b, a, b); }

// Lanes must be >= 0.
inline V4 sqrt (V4 a)
{
#if defined(__AVX__)
    __m256d r = _mm256_sqrt_pd (reinterpret_cast<__m256d> (a));
    return reinterpret_cast<V4> (r);
#else
    return V4 { std::sqrt (a[0]), std::sqrt (a[1]), std::sqrt (a[2]), std::sqrt (a[3]) };
#endif
}

// e^x to within a couple of ulp for |x| <= 708 (clamped beyond). Range
// reduction by ln 2, degree-13 Taylor series on |r| <= ln2 / 2, exponent
// built directly in the bits.
inline V4 exp (V4 x)
{
    x = min (max (x, splat (-708.0)), splat (708.0));
    constexpr double kShift = 6755399441055744.0; // 1.5 * 2^52: rounds to an integer
    const V4 t = x * splat (1.4426950408889634) + splat (kShift);
    const V4 k = t - splat (kShift);
    V4 r = x - k * splat (6.93147180369123816490e-01);
    r = r - k * splat (1.90821492927058770002e-10);

    V4 p = splat (1.0 / 6227020800.0);
    p = p * r + splat (1.0 / 479001600.0);
    p = p * r + splat (1.0 / 39916800.0);
    p = p * r + splat (1.0 / 3628800.0);
    p = p * r + splat (1.0 / 362880.0);
    p = p * r + splat (1.0 / 40320.0);
    p = p * r + splat (1.0 / 5040.0);
    p = p * r + splat (1.0 / 720.0);
    p = p * r + splat (1.0 / 120.0);
    p = p * r + splat (1.0 / 24.0);
    p = p * r + splat (1.0 / 6.0);
    p = p * r + splat (0.5);
    p = p * r + splat (1.0);
    p = p * r + splat (1.0);

    const M4 ki = bits (t) - bits (splat (kShift));
    const V4 scale = fromBits ((ki + 1023) << 52);
    return p * scale;
}

// cos(x) for 0 <= x <= pi, as -sin(x - pi/2) with an odd Taylor series on
// |x - pi/2| <= pi/2 (terms up to degree 23), pi/2 split in two parts so the
// shift itself does not cost precision.
inline V4 cosHalfTurn (V4 x)
{
    const V4 y = (x - splat (1.57079632679489655800e+00)) - splat (6.12323399573676603587e-17);
    const V4 y2 = y * y;
    V4 p = splat (-1.0 / 25852016738884976640000.0);
    p = p * y2 + splat (1.0 / 51090942171709440000.0);
    p = p * y2 + splat (-1.0 / 121645100408832000.0);
    p = p * y2 + splat (1.0 / 355687428096000.0);
    p = p * y2 + splat (-1.0 / 1307674368000.0);
    p = p * y2 + splat (1.0 / 6227020800.0);
    p = p * y2 + splat (-1.0 / 39916800.0);
    p = p * y2 + splat (1.0 / 362880.0);
    p = p * y2 + splat (-1.0 / 5040.0);
    p = p * y2 + splat (1.0 / 120.0);
    p = p * y2 + splat (-1.0 / 6.0);
    p = p * y2 + splat (1.0);
    return -(p * y);
}
} // namespace talwick::dsp::vec
