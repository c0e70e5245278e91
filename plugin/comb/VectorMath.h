#pragma once

// A few doubles at a time for the light per-band work of the comb outside
// its kernels (targets, limiter peaks). Written with the compiler's generic
// vector types so it builds for any target; on x86-64-v3 each operation on
// four lanes is one AVX2 instruction.

namespace talwick::dsp::vec
{
typedef double V4 __attribute__ ((vector_size (32)));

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
} // namespace talwick::dsp::vec
