// The cascade kernel with eight lanes, compiled for 512-bit vectors and used
// only on processors that have them. Eight sections per step halve the
// steps of the sequential wavefront, and the 32 vector registers hold a
// group's signal and coefficients without spilling.
#include "plugin/comb/CascadeKernel.h"

#include "plugin/comb/VectorMath.h"

// Everything included is compiled for the default target above this line;
// only this file's own functions below get the wider instruction set, so no
// shared inline function is ever emitted with it.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
#define TALWICK_CASCADE_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
#endif

namespace talwick::dsp::cascade
{
#if defined(TALWICK_CASCADE_WIDE)
namespace wide
{
typedef double V __attribute__ ((vector_size (64)));
constexpr int W = 8;

inline V shiftIn (V y, V x) { return __builtin_shuffle (y, x, vec::MaskOf<V> { 8, 0, 1, 2, 3, 4, 5, 6 }); }

#include "plugin/comb/CascadeKernel.inc"
} // namespace wide

void runWide (const View& view, int numGroups, int n, int numChannels, bool glide, bool decay)
{
    wide::runAll (view, numGroups, n, numChannels, glide, decay);
}

bool anyGlidesWide (const GlidePlan& plan) { return wide::anyGlides (plan); }
#pragma GCC pop_options

bool wideAvailable()
{
    static const bool yes = __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
    return yes;
}
#else
void runWide (const View& view, int numGroups, int n, int numChannels, bool glide, bool decay)
{
    runNarrow (view, numGroups, n, numChannels, glide, decay);
}

bool anyGlidesWide (const GlidePlan& plan) { return anyGlidesNarrow (plan); }

bool wideAvailable() { return false; }
#endif
} // namespace talwick::dsp::cascade
