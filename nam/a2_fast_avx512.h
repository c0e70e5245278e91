#pragma once

// The A2 layers with frames across the vector lanes, for CPUs with AVX-512.
//
// With 3 or 8 channels a frame fills under half of a 16-lane register, so
// kernels that put the channels across the lanes waste most of every
// multiply-add. Here the signals are kept one channel per row ("planar"), a
// register holds 16 consecutive frames of one channel, and every weight is a
// broadcast scalar: all lanes do useful work for both channel counts.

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
    float* output;          // the residual output, the next layer's input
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

// Whether this build carries the kernels and the CPU can run them.
bool available();

// channels is 3 or 8; the kernels exist only where available() holds.
void process_layer (int channels, const LayerArgs& args, int num_frames);
void process_head (int channels, int taps, const HeadArgs& args, int num_frames);
} // namespace planar
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
