// The cascade kernel with four lanes, for every target.
#include "plugin/comb/CascadeKernel.h"

#include "plugin/comb/VectorMath.h"

namespace talwick::dsp::cascade
{
namespace narrow
{
using V = vec::V4;
constexpr int W = 4;

// Returns { x[0], y[0], y[1], y[2] }: index 4 picks x's first lane, so y moves up one lane and
// drops its last one.
inline V shiftIn (V y, V x)
{
#if defined(__clang__)
    return __builtin_shufflevector (y, x, 4, 0, 1, 2);
#else
    // GCC's two-vector shuffle takes the same lane indices as a mask vector.
    return __builtin_shuffle (y, x, vec::MaskOf<V> { 4, 0, 1, 2 });
#endif
}

#include "plugin/comb/CascadeKernel.inc"
} // namespace narrow

// Forwards to the kernel from CascadeKernel.inc, built here with four-lane V.
void runNarrow (const View& view, int numGroups, int n, int numChannels, bool glide, bool decay)
{
    narrow::runAll (view, numGroups, n, numChannels, glide, decay);
}

bool anyGlidesNarrow (const GlidePlan& plan) { return narrow::anyGlides (plan); }
} // namespace talwick::dsp::cascade
