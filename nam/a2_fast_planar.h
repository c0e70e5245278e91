#pragma once

// The A2 layers with frames across the vector lanes.
//
// With 3 or 8 channels a frame fills under half of a 16-lane register (and 3
// channels leave lanes idle at any width), so kernels that put the channels
// across the lanes waste much of every multiply-add. Here the signals are
// kept one channel per row ("planar"), a register holds consecutive frames
// of one channel, and every weight is a broadcast scalar: all lanes do
// useful work for both channel counts. Each layer is one pass: dilated
// convolution, input mix-in, activation, head sum and 1x1 residual while the
// frames sit in registers, the result going straight into the next layer's
// history.
//
// The kernels are compiled for the build's instruction set and, in x86-64
// builds below AVX-512 (with GCC), also for AVX-512, picked at run time.

namespace nam
{
namespace wavenet
{
namespace a2_fast
{
namespace planar
{
// Rows are `stride` floats apart; pointers are at the block's first frame,
// with the look-back before it in the same row.
struct LayerArgs
{
    // Per tap (oldest first), per input channel, C output weights; then the
    // bias (C), the input mix-in (C), the 1x1 (per input channel, C output
    // weights) and the 1x1 bias (C).
    const float* weights;
    const float* input;
    long input_stride;
    const float* condition; // the raw model input, one row
    float* head;            // the activated signal is added here
    long head_stride;
    float* output;          // the residual output, the next layer's input (none after the last)
    long output_stride;
    long dilation;
    int taps;
};

struct HeadArgs
{
    const float* weights; // per tap (oldest first), C input weights
    float bias;
    float scale;
    const float* head; // the summed layer signals, 15 frames of look-back
    long head_stride;
    float* output;
};

// Whether the build's own kernels are AVX-512 ones.
bool build_is_avx512();

// channels is 3 or 8. avx512 asks for the AVX-512 kernels the build carries
// besides its own; it is set only where the fused layers (which the same
// builds give the same second set) found the CPU able to run them.
void process_layer (bool avx512, int channels, const LayerArgs& args, int num_frames);
void process_head (bool avx512, int channels, int taps, const HeadArgs& args, int num_frames);
} // namespace planar
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
