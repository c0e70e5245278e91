// x86-64 builds below AVX-512 also carry AVX-512 kernels, picked at run time
// (GCC only: it compiles a region for another instruction set by pragma).
// The condition is the fused layers' (wavenet_fast_layer.cpp), whose CPU
// check decides for these kernels too.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__AVX512F__)
    #define TALWICK_A2_AVX512_AT_RUN_TIME 1
#else
    #define TALWICK_A2_AVX512_AT_RUN_TIME 0
#endif

// GCC 12's AVX-512 min and max intrinsics start from a deliberately undefined
// register, which its flow analysis reports as uninitialised once inlined
// (the pragma must precede the headers).
#if defined(__GNUC__) && !defined(__clang__) && (defined(__AVX512F__) || TALWICK_A2_AVX512_AT_RUN_TIME)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "nam/a2_fast_planar.h"

#include <Eigen/Core>

#if TALWICK_A2_AVX512_AT_RUN_TIME
    #include <immintrin.h>
#endif

namespace nam
{
namespace wavenet
{
namespace a2_fast
{
namespace planar
{
// The packet types carry vector attributes that GCC reports as ignored
// whenever they are template arguments, as in all of Eigen's packet code.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

namespace
{
// The kernels for the vector unit the build targets (or none), on Eigen's
// packet functions.
namespace build_isa
{
namespace ei = Eigen::internal;

using Pk = ei::packet_traits<float>::type;
constexpr int kLanes = ei::unpacket_traits<Pk>::size;

#if defined(EIGEN_VECTORIZE_AVX512) || defined(__aarch64__) || defined(_M_ARM64)
constexpr int kRegisters = 32;
#else
constexpr int kRegisters = 16;
#endif

EIGEN_STRONG_INLINE Pk loadu (const float* p) { return ei::ploadu<Pk> (p); }
EIGEN_STRONG_INLINE void storeu (float* p, const Pk& v) { ei::pstoreu (p, v); }
EIGEN_STRONG_INLINE Pk set1 (float v) { return ei::pset1<Pk> (v); }
EIGEN_STRONG_INLINE Pk fmadd (const Pk& a, const Pk& b, const Pk& c) { return ei::pmadd (a, b, c); }
EIGEN_STRONG_INLINE Pk mul (const Pk& a, const Pk& b) { return ei::pmul (a, b); }
EIGEN_STRONG_INLINE Pk add (const Pk& a, const Pk& b) { return ei::padd (a, b); }
EIGEN_STRONG_INLINE Pk max_ (const Pk& a, const Pk& b) { return ei::pmax (a, b); }
// Through a small buffer: only blocks that do not fill whole packets get here.
EIGEN_STRONG_INLINE Pk load_tail (const float* p, int count)
{
    alignas (64) float t[kLanes] = {};
    for (int r = 0; r < count; ++r)
        t[r] = p[r];
    return ei::pload<Pk> (t);
}
EIGEN_STRONG_INLINE void store_tail (float* p, const Pk& v, int count)
{
    alignas (64) float t[kLanes];
    ei::pstore (t, v);
    for (int r = 0; r < count; ++r)
        p[r] = t[r];
}

#include "nam/a2_fast_planar_kernels.inl"
} // namespace build_isa

#if TALWICK_A2_AVX512_AT_RUN_TIME
// The same kernels for AVX-512, reached only after the CPU check: sixteen
// lanes and thirty-two registers. Every function defined in this region, the
// lambdas included, is compiled for AVX-512; nothing from Eigen is used here,
// so no AVX-512 code can stand in for a shared inline function elsewhere.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512bw,avx512dq,fma")
namespace avx512
{
using Pk = __m512;
constexpr int kLanes = 16;
constexpr int kRegisters = 32;

inline __m512 loadu (const float* p) { return _mm512_loadu_ps (p); }
inline void storeu (float* p, __m512 v) { _mm512_storeu_ps (p, v); }
inline __m512 set1 (float v) { return _mm512_set1_ps (v); }
inline __m512 fmadd (__m512 a, __m512 b, __m512 c) { return _mm512_fmadd_ps (a, b, c); }
inline __m512 mul (__m512 a, __m512 b) { return _mm512_mul_ps (a, b); }
inline __m512 add (__m512 a, __m512 b) { return _mm512_add_ps (a, b); }
inline __m512 max_ (__m512 a, __m512 b) { return _mm512_max_ps (a, b); }
// Masked: the lanes past count are neither read nor written.
inline __m512 load_tail (const float* p, int count)
{
    return _mm512_maskz_loadu_ps (static_cast<__mmask16> ((1u << count) - 1), p);
}
inline void store_tail (float* p, __m512 v, int count)
{
    _mm512_mask_storeu_ps (p, static_cast<__mmask16> ((1u << count) - 1), v);
}

#include "nam/a2_fast_planar_kernels.inl"
} // namespace avx512
#pragma GCC pop_options
#endif
} // namespace

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

bool build_is_avx512()
{
#if defined(__AVX512F__)
    return true;
#else
    return false;
#endif
}

void process_layer (bool avx512, int channels, const LayerArgs& args, int num_frames)
{
#if TALWICK_A2_AVX512_AT_RUN_TIME
    if (avx512)
    {
        avx512::process_layer (channels, args, num_frames);
        return;
    }
#endif
    (void) avx512;
    build_isa::process_layer (channels, args, num_frames);
}

void process_head (bool avx512, int channels, int taps, const HeadArgs& args, int num_frames)
{
#if TALWICK_A2_AVX512_AT_RUN_TIME
    if (avx512)
    {
        avx512::process_head (channels, taps, args, num_frames);
        return;
    }
#endif
    (void) avx512;
    build_isa::process_head (channels, taps, args, num_frames);
}
} // namespace planar
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
