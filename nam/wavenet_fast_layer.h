#pragma once

// One pass over memory per WaveNet layer for the common plain layer: no
// gating, no modulation, the layer 1x1 present, bottleneck equal to channels,
// no grouping and no head 1x1. Done step by step, such a layer streams its
// signal through memory five or six times (convolution, condition mix-in,
// activation, residual, head sum, history copy) and spends more time there
// than in the arithmetic. Here each small tile of frames is convolved, mixed,
// activated, added to the head sum and mixed by the layer 1x1 while it sits
// in registers, and the result goes straight into the next layer's history.
//
// The channel count is a template parameter of the kernels, so the tile's
// accumulators are a fixed set of SIMD registers; the kernels are written on
// Eigen's packet functions and so run with whatever vector unit Eigen targets
// (or none). Widths and activations without a kernel use the general layer.

#include <vector>

#include "nam/activations.h"
#include "nam/conv.h"

namespace nam
{
namespace wavenet
{
namespace detail
{
// Which compiled kernels a layer uses: those for the instruction set of the
// build, or (x86-64 builds below AVX-512, with GCC) AVX-512 kernels that
// layers pick when the CPU has AVX-512.
enum class FusedKernelSet
{
    Build,
    Avx512
};

// Layers built while one exists use `set` when available (tests compare
// both sets against the same reference). A2 models follow the same choice
// for their own kernels.
class ScopedFusedKernelSet
{
public:
    explicit ScopedFusedKernelSet (FusedKernelSet set);
    ~ScopedFusedKernelSet();
    ScopedFusedKernelSet (const ScopedFusedKernelSet&) = delete;
    ScopedFusedKernelSet& operator= (const ScopedFusedKernelSet&) = delete;

private:
    int previous;
};

class FusedLayer
{
public:
    // Whether a kernel serves this channel count and activation object (the
    // exact object: a swapped-in approximation or table goes the general way).
    static bool supports (int channels, const activations::Activation& activation);

    // Whether this build and CPU can run `set`.
    static bool available (FusedKernelSet set);

    // The set a layer built now would use.
    static FusedKernelSet current_set();

    // Throws std::invalid_argument when supports() is false.
    FusedLayer (int channels, int condition_size, int kernel_size, int dilation,
                const activations::Activation& activation);

    // Copies the weights into the kernel's layout (rows padded to whole SIMD
    // registers). Call again whenever the blocks' weights change.
    void set_weights (const Conv1D& conv, const Conv1x1& input_mixin, const Conv1x1& layer1x1);

    // history: the layer input's column at the block's first frame inside a
    // history that holds the look-back before it (channels rows per column).
    // condition: its first frame, columns condition_stride apart.
    // head (channels rows per column) is added to; output (channels rows per
    // column) receives the residual output. output must not overlap history.
    void process (const float* history, const float* condition, long condition_stride, float* head, float* output,
                  int num_frames) const;

    struct Args;
    using Kernel = void (*) (const Args& args, int num_frames);

private:
    // Read once: the kernel and the weight layout must come from the same set.
    FusedKernelSet kernel_set;
    Kernel kernel = nullptr;
    int channels;
    int padded; // rows per packed weight column
    int condition_size;
    int kernel_size;
    long dilation;
    float slope = 0.0f;
    // Convolution taps (input columns), bias, mix-in columns, 1x1 columns,
    // 1x1 bias, each column padded to `padded` rows with zeros.
    std::vector<float> packed;
};
} // namespace detail
} // namespace wavenet
} // namespace nam
