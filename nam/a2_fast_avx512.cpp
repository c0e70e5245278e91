// x86-64 builds below AVX-512 compile these kernels for it by pragma and
// pick them at run time (GCC only); AVX-512 builds compile them plainly.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__AVX512F__)
    #define TALWICK_A2_AVX512_AT_RUN_TIME 1
#else
    #define TALWICK_A2_AVX512_AT_RUN_TIME 0
#endif
#if TALWICK_A2_AVX512_AT_RUN_TIME || (defined(__AVX512F__) && defined(__AVX512VL__))
    #define TALWICK_A2_AVX512 1
#else
    #define TALWICK_A2_AVX512 0
#endif

// GCC 12's AVX-512 min and max intrinsics start from a deliberately undefined
// register, which its flow analysis reports as uninitialised once inlined
// (the pragma must precede the headers).
#if TALWICK_A2_AVX512 && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "nam/a2_fast_avx512.h"

#if TALWICK_A2_AVX512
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
#if TALWICK_A2_AVX512
// Everything in this region is compiled for AVX-512 and reached only after
// the CPU check. It uses nothing but intrinsics and functions of its own with
// internal linkage, so no AVX-512 copy of a shared inline function can stand
// in for the portable one elsewhere.
    #if TALWICK_A2_AVX512_AT_RUN_TIME
        #pragma GCC push_options
        #pragma GCC target("avx512f,avx512vl,avx512bw,avx512dq,fma")
    #endif
namespace
{
constexpr int kLanes = 16;

// A register of 16 frames; a masked tail reads and writes only its first
// frames (and so never past the end of a row).
template <bool Masked>
inline __m512 load (const float* p, __mmask16 m)
{
    if constexpr (Masked)
        return _mm512_maskz_loadu_ps (m, p);
    else
        return _mm512_loadu_ps (p);
}

template <bool Masked>
inline void store (float* p, __m512 v, __mmask16 m)
{
    if constexpr (Masked)
        _mm512_mask_storeu_ps (p, m, v);
    else
        _mm512_storeu_ps (p, v);
}

// V registers of frames starting at frame j (the last one masked by m when
// Masked). The accumulators, C x V registers, stay in registers throughout:
// 16 for C = 8 with two registers of frames, 12 for C = 3 with four.
template <int C, int V, bool Masked>
inline void layer_tile (const LayerArgs& a, long j, __mmask16 m)
{
    const float* conv = a.weights;
    const float* bias = conv + static_cast<long> (a.taps) * C * C;
    const float* mixin = bias + C;
    const float* w1 = mixin + C;
    const float* b1 = w1 + C * C;
    constexpr __mmask16 all = 0xffff;

    __m512 acc[C][V];
    {
        __m512 u[V];
    #pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
            u[v] = load<Masked> (a.condition + j + v * kLanes, v + 1 == V ? m : all);
    #pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
        {
            const __m512 b = _mm512_set1_ps (bias[o]);
            const __m512 w = _mm512_set1_ps (mixin[o]);
    #pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                acc[o][v] = _mm512_fmadd_ps (w, u[v], b);
        }
    }

    // Dilated convolution: each register of input frames serves C outputs.
    for (int t = 0; t < a.taps; ++t)
    {
        const long back = a.dilation * (a.taps - 1 - t);
        const float* wt = conv + static_cast<long> (t) * C * C;
        for (int i = 0; i < C; ++i)
        {
            const float* row = a.input + i * a.input_stride + j - back;
            __m512 x[V];
    #pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                x[v] = load<Masked> (row + v * kLanes, v + 1 == V ? m : all);
            const float* w = wt + i * C;
    #pragma GCC unroll 8
            for (int o = 0; o < C; ++o)
            {
                const __m512 wo = _mm512_set1_ps (w[o]);
    #pragma GCC unroll 8
                for (int v = 0; v < V; ++v)
                    acc[o][v] = _mm512_fmadd_ps (wo, x[v], acc[o][v]);
            }
        }
    }

    // LeakyReLU with slope 0.01: max(x, 0.01 x), then into the head sum.
    const __m512 slope = _mm512_set1_ps (0.01f);
    #pragma GCC unroll 8
    for (int o = 0; o < C; ++o)
    {
        float* h = a.head + o * a.head_stride + j;
    #pragma GCC unroll 8
        for (int v = 0; v < V; ++v)
        {
            const __mmask16 mv = v + 1 == V ? m : all;
            acc[o][v] = _mm512_max_ps (acc[o][v], _mm512_mul_ps (acc[o][v], slope));
            store<Masked> (h + v * kLanes, _mm512_add_ps (load<Masked> (h + v * kLanes, mv), acc[o][v]), mv);
        }
    }

    // Residual: input + 1x1 bias + 1x1 of the activated signal, one register
    // of frames at a time so that the C sums fit beside the activations.
    #pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
    {
        const __mmask16 mv = v + 1 == V ? m : all;
        __m512 next[C];
    #pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
            next[o] = _mm512_add_ps (_mm512_set1_ps (b1[o]), load<Masked> (a.input + o * a.input_stride + j + v * kLanes, mv));
    #pragma GCC unroll 8
        for (int i = 0; i < C; ++i)
        {
    #pragma GCC unroll 8
            for (int o = 0; o < C; ++o)
                next[o] = _mm512_fmadd_ps (_mm512_set1_ps (w1[i * C + o]), acc[i][v], next[o]);
        }
    #pragma GCC unroll 8
        for (int o = 0; o < C; ++o)
            store<Masked> (a.output + o * a.output_stride + j + v * kLanes, next[o], mv);
    }
}

template <int C>
void layer (const LayerArgs& a, int n)
{
    constexpr int V = C == 8 ? 2 : 4;
    long j = 0;
    for (; j + V * kLanes <= n; j += V * kLanes)
        layer_tile<C, V, false> (a, j, 0xffff);
    for (; j + kLanes <= n; j += kLanes)
        layer_tile<C, 1, false> (a, j, 0xffff);
    if (j < n)
        layer_tile<C, 1, true> (a, j, static_cast<__mmask16> ((1u << (n - j)) - 1));
}

template <bool Masked>
inline void head_tile (int C, int taps, const HeadArgs& a, long j, __mmask16 m)
{
    __m512 y = _mm512_set1_ps (a.bias);
    for (int k = 0; k < taps; ++k)
    {
        const long back = taps - 1 - k;
        for (int i = 0; i < C; ++i)
            y = _mm512_fmadd_ps (_mm512_set1_ps (a.weights[k * C + i]), load<Masked> (a.head + i * a.head_stride + j - back, m),
                                 y);
    }
    store<Masked> (a.output + j, _mm512_mul_ps (y, _mm512_set1_ps (a.scale)), m);
}
} // namespace

void process_layer (int channels, const LayerArgs& args, int num_frames)
{
    if (channels == 8)
        layer<8> (args, num_frames);
    else
        layer<3> (args, num_frames);
}

void process_head (int channels, int taps, const HeadArgs& args, int num_frames)
{
    long j = 0;
    for (; j + kLanes <= num_frames; j += kLanes)
        head_tile<false> (channels, taps, args, j, 0xffff);
    if (j < num_frames)
        head_tile<true> (channels, taps, args, j, static_cast<__mmask16> ((1u << (num_frames - j)) - 1));
}
    #if TALWICK_A2_AVX512_AT_RUN_TIME
        #pragma GCC pop_options
    #endif

bool available()
{
    #if TALWICK_A2_AVX512_AT_RUN_TIME
    static const bool has = __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                            && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512dq");
    return has;
    #else
    return true;
    #endif
}
#else
bool available() { return false; }
void process_layer (int, const LayerArgs&, int) {}
void process_head (int, int, const HeadArgs&, int) {}
#endif
} // namespace planar
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
