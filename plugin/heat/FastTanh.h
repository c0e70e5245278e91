#pragma once

#include <cmath>

namespace talwick::dsp
{
// tanh of four doubles at once. The HEAT machines shape four 2x samples per
// stereo frame, and on glibc the vector math library evaluates all four in
// about the time of two scalar calls (same accuracy class, a few ulp).
// Elsewhere it is four calls to std::tanh.
#if defined(__x86_64__) && defined(__AVX2__) && defined(__GLIBC__) \
    && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
#define TALWICK_VECTOR_TANH 1
typedef double TanhV4 __attribute__ ((vector_size (32)));
extern "C" TanhV4 _ZGVdN4v_tanh (TanhV4);

inline void tanh4 (double* v) noexcept
{
    TanhV4 x = { v[0], v[1], v[2], v[3] };
    x = _ZGVdN4v_tanh (x);
    v[0] = x[0];
    v[1] = x[1];
    v[2] = x[2];
    v[3] = x[3];
}
#else
#define TALWICK_VECTOR_TANH 0
inline void tanh4 (double* v) noexcept
{
    for (int i = 0; i < 4; ++i)
        v[i] = std::tanh (v[i]);
}
#endif

// The same tanh for a single value, so that terms meant to cancel (the Tube
// bias) cancel exactly.
inline double tanh1 (double x) noexcept
{
    double v[4] = { x, x, x, x };
    tanh4 (v);
    return v[0];
}
} // namespace talwick::dsp
