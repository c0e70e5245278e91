// x86-64 builds below AVX-512 also carry AVX-512 kernels, picked at run time
// (GCC only: it compiles a region for another instruction set by pragma).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__AVX512F__)
    #define TALWICK_FUSED_AVX512_AT_RUN_TIME 1
#else
    #define TALWICK_FUSED_AVX512_AT_RUN_TIME 0
#endif

// GCC 12's AVX-512 min and max intrinsics start from a deliberately undefined
// register, which its flow analysis reports as uninitialised once they are
// inlined into the kernels below (the pragma must precede the headers).
#if defined(__GNUC__) && !defined(__clang__) && (defined(__AVX512F__) || TALWICK_FUSED_AVX512_AT_RUN_TIME)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "nam/wavenet_fast_layer.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#if TALWICK_FUSED_AVX512_AT_RUN_TIME
    #include <immintrin.h>
#endif

namespace nam
{
namespace wavenet
{
namespace detail
{
struct FusedLayer::Args
{
    const float* conv;   // kernel_size x channels columns
    const float* bias;   // one column
    const float* mixin;  // condition_rows columns
    const float* w1;     // channels columns
    const float* b1;     // one column
    const float* history;
    const float* condition;
    long condition_stride;
    int condition_rows;
    float* head;
    float* output;
    long dilation;
    int taps;
    float slope;
};

// The SIMD packet types carry vector attributes that GCC reports as ignored
// whenever they are template arguments, as in all of Eigen's packet code.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

namespace
{
enum class Kind
{
    Tanh,
    ReLU,
    LeakyReLU,
    None
};

Kind kind_of (const activations::Activation& a)
{
    const std::type_info& t = typeid (a);
    if (t == typeid (activations::ActivationTanh))
        return Kind::Tanh;
    if (t == typeid (activations::ActivationReLU))
        return Kind::ReLU;
    if (t == typeid (activations::ActivationLeakyReLU))
    {
        const float s = static_cast<const activations::ActivationLeakyReLU&> (a).negative_slope;
        if (s >= 0.0f && s <= 1.0f)
            return Kind::LeakyReLU;
    }
    return Kind::None;
}

// The kernels for the vector unit the build targets (or none): Eigen's
// packet types and operations.
namespace build_isa
{
namespace ei = Eigen::internal;

using Full = ei::packet_traits<float>::type;
using Half = ei::packet_traits<float>::half;

template <class Pk>
constexpr int lanes = ei::unpacket_traits<Pk>::size;

// Vector registers of the target: the accumulators of a tile, one weight
// column and a broadcast value must fit, or the tile spills to memory.
#if defined(EIGEN_VECTORIZE_AVX512) || defined(__aarch64__) || defined(_M_ARM64)
constexpr int kRegisters = 32;
#else
constexpr int kRegisters = 16;
#endif

template <class Pk>
constexpr bool has_masked_moves = ei::unpacket_traits<Pk>::masked_load_available && ei::unpacket_traits<Pk>::masked_store_available;

template <class Pk>
EIGEN_STRONG_INLINE Pk loadu (const float* p) { return ei::ploadu<Pk> (p); }
template <class Pk>
EIGEN_STRONG_INLINE Pk load_aligned (const float* p) { return ei::pload<Pk> (p); }
template <class Pk>
EIGEN_STRONG_INLINE void storeu (float* p, const Pk& v) { ei::pstoreu (p, v); }
template <class Pk>
EIGEN_STRONG_INLINE void store_aligned (float* p, const Pk& v) { ei::pstore (p, v); }
template <class Pk>
EIGEN_STRONG_INLINE Pk loadu_masked (const float* p, unsigned mask)
{
    return ei::ploadu<Pk> (p, static_cast<typename ei::unpacket_traits<Pk>::mask_t> (mask));
}
template <class Pk>
EIGEN_STRONG_INLINE void storeu_masked (float* p, const Pk& v, unsigned mask)
{
    ei::pstoreu (p, v, static_cast<typename ei::unpacket_traits<Pk>::mask_t> (mask));
}
template <class Pk>
EIGEN_STRONG_INLINE Pk set1 (float v) { return ei::pset1<Pk> (v); }
template <class Pk>
EIGEN_STRONG_INLINE Pk zero() { return ei::pset1<Pk> (0.0f); }
template <class Pk>
EIGEN_STRONG_INLINE Pk fmadd (const Pk& a, const Pk& b, const Pk& c) { return ei::pmadd (a, b, c); }
template <class Pk>
EIGEN_STRONG_INLINE Pk mul (const Pk& a, const Pk& b) { return ei::pmul (a, b); }
template <class Pk>
EIGEN_STRONG_INLINE Pk add (const Pk& a, const Pk& b) { return ei::padd (a, b); }
template <class Pk>
EIGEN_STRONG_INLINE Pk min_ (const Pk& a, const Pk& b) { return ei::pmin (a, b); }
template <class Pk>
EIGEN_STRONG_INLINE Pk max_ (const Pk& a, const Pk& b) { return ei::pmax (a, b); }
template <class Pk>
EIGEN_STRONG_INLINE Pk div (const Pk& a, const Pk& b) { return ei::pdiv (a, b); }

#include "nam/wavenet_fused_kernels.inl"
} // namespace build_isa

#if TALWICK_FUSED_AVX512_AT_RUN_TIME
// The same kernels for AVX-512, chosen at run time on CPUs that have it:
// twice the lanes and registers, so the 16- and 32-channel layers (most of
// the arithmetic of a typical model) run in half the instructions. Every
// function defined in this region, the kernels' lambdas included, is
// compiled for AVX-512 and is only reached after the CPU check; nothing
// from Eigen is used here, so no AVX-512 code can stand in for a shared
// inline function elsewhere.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512bw,avx512dq,fma")
namespace avx512
{
using Full = __m512;
using Half = __m256;

template <class Pk>
constexpr int lanes = static_cast<int> (sizeof (Pk) / sizeof (float));

constexpr int kRegisters = 32;

template <class Pk>
constexpr bool has_masked_moves = true;

template <class Pk>
constexpr bool is_full = std::is_same_v<Pk, __m512>;

template <class Pk>
inline Pk loadu (const float* p)
{
    if constexpr (is_full<Pk>)
        return _mm512_loadu_ps (p);
    else
        return _mm256_loadu_ps (p);
}
template <class Pk>
inline Pk load_aligned (const float* p)
{
    if constexpr (is_full<Pk>)
        return _mm512_load_ps (p);
    else
        return _mm256_load_ps (p);
}
template <class Pk>
inline Pk loadu_masked (const float* p, unsigned mask)
{
    if constexpr (is_full<Pk>)
        return _mm512_maskz_loadu_ps (static_cast<__mmask16> (mask), p);
    else
        return _mm256_maskz_loadu_ps (static_cast<__mmask8> (mask), p);
}
template <class Pk>
inline Pk set1 (float v)
{
    if constexpr (is_full<Pk>)
        return _mm512_set1_ps (v);
    else
        return _mm256_set1_ps (v);
}
template <class Pk>
inline Pk zero() { return set1<Pk> (0.0f); }

inline void storeu (float* p, __m512 v) { _mm512_storeu_ps (p, v); }
inline void storeu (float* p, __m256 v) { _mm256_storeu_ps (p, v); }
inline void store_aligned (float* p, __m512 v) { _mm512_store_ps (p, v); }
inline void store_aligned (float* p, __m256 v) { _mm256_store_ps (p, v); }
inline void storeu_masked (float* p, __m512 v, unsigned mask) { _mm512_mask_storeu_ps (p, static_cast<__mmask16> (mask), v); }
inline void storeu_masked (float* p, __m256 v, unsigned mask) { _mm256_mask_storeu_ps (p, static_cast<__mmask8> (mask), v); }
inline __m512 fmadd (__m512 a, __m512 b, __m512 c) { return _mm512_fmadd_ps (a, b, c); }
inline __m256 fmadd (__m256 a, __m256 b, __m256 c) { return _mm256_fmadd_ps (a, b, c); }
inline __m512 mul (__m512 a, __m512 b) { return _mm512_mul_ps (a, b); }
inline __m256 mul (__m256 a, __m256 b) { return _mm256_mul_ps (a, b); }
inline __m512 add (__m512 a, __m512 b) { return _mm512_add_ps (a, b); }
inline __m256 add (__m256 a, __m256 b) { return _mm256_add_ps (a, b); }
inline __m512 min_ (__m512 a, __m512 b) { return _mm512_min_ps (a, b); }
inline __m256 min_ (__m256 a, __m256 b) { return _mm256_min_ps (a, b); }
inline __m512 max_ (__m512 a, __m512 b) { return _mm512_max_ps (a, b); }
inline __m256 max_ (__m256 a, __m256 b) { return _mm256_max_ps (a, b); }
inline __m512 div (__m512 a, __m512 b) { return _mm512_div_ps (a, b); }
inline __m256 div (__m256 a, __m256 b) { return _mm256_div_ps (a, b); }

#include "nam/wavenet_fused_kernels.inl"
} // namespace avx512
#pragma GCC pop_options

bool cpu_has_avx512()
{
    static const bool has = __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                            && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512dq");
    return has;
}
#endif

std::atomic<int> kernel_set_override { -1 };

FusedKernelSet chosen_set()
{
    const int forced = kernel_set_override.load();
    if (forced >= 0 && FusedLayer::available (static_cast<FusedKernelSet> (forced)))
        return static_cast<FusedKernelSet> (forced);
    return FusedLayer::available (FusedKernelSet::Avx512) ? FusedKernelSet::Avx512 : FusedKernelSet::Build;
}

FusedLayer::Kernel find_kernel (FusedKernelSet set, int channels, Kind kind)
{
#if TALWICK_FUSED_AVX512_AT_RUN_TIME
    if (set == FusedKernelSet::Avx512)
        return avx512::find_kernel (channels, kind);
#endif
    (void) set;
    return build_isa::find_kernel (channels, kind);
}

int padded_for (FusedKernelSet set, int channels)
{
#if TALWICK_FUSED_AVX512_AT_RUN_TIME
    if (set == FusedKernelSet::Avx512)
        return avx512::padded_for (channels);
#endif
    (void) set;
    return build_isa::padded_for (channels);
}
} // namespace

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

bool FusedLayer::supports (int channels_, const activations::Activation& activation)
{
    return find_kernel (FusedKernelSet::Build, channels_, kind_of (activation)) != nullptr;
}

bool FusedLayer::available (FusedKernelSet set)
{
#if TALWICK_FUSED_AVX512_AT_RUN_TIME
    if (set == FusedKernelSet::Avx512)
        return cpu_has_avx512();
#endif
    return set == FusedKernelSet::Build;
}

FusedKernelSet FusedLayer::current_set() { return chosen_set(); }

ScopedFusedKernelSet::ScopedFusedKernelSet (FusedKernelSet set)
    : previous (kernel_set_override.exchange (static_cast<int> (set)))
{
}

ScopedFusedKernelSet::~ScopedFusedKernelSet() { kernel_set_override.store (previous); }

FusedLayer::FusedLayer (int channels_, int condition_size_, int kernel_size_, int dilation_,
                        const activations::Activation& activation)
    : kernel_set (chosen_set()), kernel (find_kernel (kernel_set, channels_, kind_of (activation))),
      channels (channels_), padded (padded_for (kernel_set, channels_)),
      condition_size (condition_size_), kernel_size (kernel_size_), dilation (dilation_)
{
    if (kernel == nullptr)
        throw std::invalid_argument ("FusedLayer: no kernel for " + std::to_string (channels_) + " channels");
    if (kind_of (activation) == Kind::LeakyReLU)
        slope = static_cast<const activations::ActivationLeakyReLU&> (activation).negative_slope;
    packed.assign (static_cast<size_t> (padded) * (static_cast<size_t> (kernel_size + 2) * channels + condition_size + 2),
                   0.0f);
}

void FusedLayer::set_weights (const Conv1D& conv, const Conv1x1& input_mixin, const Conv1x1& layer1x1)
{
    std::fill (packed.begin(), packed.end(), 0.0f);
    float* p = packed.data();
    const auto column = [&] (const auto& v) {
        for (int r = 0; r < channels; ++r)
            p[r] = v (r);
        p += padded;
    };
    for (int t = 0; t < kernel_size; ++t)
        for (int i = 0; i < channels; ++i)
            column (conv.get_weight()[static_cast<size_t> (t)].col (i));
    column (conv.get_bias());
    for (int c = 0; c < condition_size; ++c)
        column (input_mixin.get_weight().col (c));
    for (int i = 0; i < channels; ++i)
        column (layer1x1.get_weight().col (i));
    column (layer1x1.get_bias());
}

void FusedLayer::process (const float* history, const float* condition, long condition_stride, float* head,
                          float* output, int num_frames) const
{
    const long P = padded;
    const float* conv = packed.data();
    const float* bias = conv + P * kernel_size * channels;
    const float* mixin = bias + P;
    const float* w1 = mixin + P * condition_size;
    const float* b1 = w1 + P * channels;
    const Args a { conv,    bias,   mixin,    w1,   b1,           history, condition, condition_stride,
                   condition_size, head, output, dilation, kernel_size, slope };
    kernel (a, num_frames);
}
} // namespace detail
} // namespace wavenet
} // namespace nam
