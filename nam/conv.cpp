/*
 * Implements the convolution layers: Conv1D convolves each block with earlier frames, keeping a
 * RingBuffer history when it has more than one tap. Conv1x1 mixes channels frame by frame, and
 * FiLM runs a condition through a Conv1x1 to scale, and optionally shift, another signal. Weights
 * are zero-filled when sizes are set, then read from one flat float iterator in a fixed order;
 * grouped layers fill only their diagonal blocks. SetMaxBufferSize must run before processing,
 * since it sizes the outputs and the Conv1D history that processing then writes into. Dense layers
 * with 2 to 16 output rows use a fixed-size kernel rather than a general matrix product.
 */
#include "nam/conv.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace nam
{
namespace
{
// Zero channels pass; only negative counts are rejected, and who names the layer in the message.
void check_dims (const char* who, int in_channels, int out_channels)
{
    if (in_channels < 0 || out_channels < 0)
        throw std::runtime_error (std::string (who) + ": channel counts must not be negative (in "
                                  + std::to_string (in_channels) + ", out " + std::to_string (out_channels) + ")");
}
// y(:, j) += sum over taps of W_t x(:, i_start + j - lookback_t) for j < n,
// for R output rows (R a multiple of the vector width). Four columns share
// each loaded weight column, so the loop is bound by multiply-adds rather
// than by loads; the general product would also repack its inputs on every
// call, which costs as much as the arithmetic at these sizes.
template <int R>
void small_product (const Eigen::MatrixXf* W, long taps, long dilation, const ConstMatrixView& input,
                    long i_start, int n, MatrixView y)
{
    using V = Eigen::Matrix<float, R, 1>;
    using CMap = Eigen::Map<const V>;
    using Map = Eigen::Map<V>;
    // in is the depth of each product: the input row count, which must equal the column count of
    // every W[t]. Weight column i starts at w + i * R because W[t] is column-major with exactly R
    // rows.
    const long in = input.rows();
    // With 5 to 8 rows a frame fills one vector register, leaving room for
    // eight accumulators; fewer rows gain nothing from more frames.
    constexpr int F = R > 4 && R <= 8 ? 8 : 4;
    // j is shared by both loops: the first handles whole groups of F frames, the second the
    // leftovers. With F = 8 and n = 20, the first loop runs for j = 0 and 8, and the second covers
    // j = 16 to 19 one column at a time.
    int j = 0;
    for (; j + F <= n; j += F)
    {
        V acc[F];
        // Accumulators start from what y already holds (the bias or zeros the caller set), so the
        // taps are added to y rather than replacing it.
        for (int f = 0; f < F; ++f)
            acc[f] = CMap (y.col (j + f).data());
        for (long t = 0; t < taps; ++t)
        {
            // Tap t reads dilation x (taps - 1 - t) frames back, so the last tap is the current
            // frame. With dilation 2 and 3 taps, tap 0 starts 4 frames back. For Conv1x1, taps is
            // 1 and dilation 0, giving start = i_start + j. Look-back columns must exist in input.
            const long start = i_start + j - dilation * (taps - 1 - t);
            const float* x[F];
            // Input columns are contiguous in the column-major view, so x[f][i] is row i of frame
            // start + f.
            for (int f = 0; f < F; ++f)
                x[f] = input.col (start + f).data();
            const float* w = W[t].data();
            for (long i = 0; i < in; ++i)
            {
                const V wc = CMap (w + i * R);
                for (int f = 0; f < F; ++f)
                    acc[f].noalias() += wc * x[f][i];
            }
        }
        // The accumulators are stored back only after every tap, which keeps y's memory out of the
        // inner loop.
        for (int f = 0; f < F; ++f)
            Map (y.col (j + f).data()) = acc[f];
    }
    for (; j < n; ++j)
    {
        // The same arithmetic with one accumulator, for the columns left after the last full group
        // of F.
        V acc = CMap (y.col (j).data());
        for (long t = 0; t < taps; ++t)
        {
            const float* x = input.col (i_start + j - dilation * (taps - 1 - t)).data();
            const float* w = W[t].data();
            for (long i = 0; i < in; ++i)
                acc.noalias() += CMap (w + i * R) * x[i];
        }
        Map (y.col (j).data()) = acc;
    }
}

// Whether small_product serves this many output rows.
bool small_rows (long rows) { return rows >= 2 && rows <= 16; }

void run_small_product (const Eigen::MatrixXf* W, long taps, long dilation, const ConstMatrixView& input,
                        long i_start, int n, MatrixView y)
{
    // Row counts outside 2..16 fall to default and leave y as it was, so callers test small_rows
    // first; both callers in this file do.
    switch (y.rows())
    {
// One case per row count, so each size gets its own instantiation with R fixed at compile time.
#define TALWICK_SMALL_PRODUCT(R) \
    case R: small_product<R> (W, taps, dilation, input, i_start, n, y); break;
        TALWICK_SMALL_PRODUCT (2)
        TALWICK_SMALL_PRODUCT (3)
        TALWICK_SMALL_PRODUCT (4)
        TALWICK_SMALL_PRODUCT (5)
        TALWICK_SMALL_PRODUCT (6)
        TALWICK_SMALL_PRODUCT (7)
        TALWICK_SMALL_PRODUCT (8)
        TALWICK_SMALL_PRODUCT (9)
        TALWICK_SMALL_PRODUCT (10)
        TALWICK_SMALL_PRODUCT (11)
        TALWICK_SMALL_PRODUCT (12)
        TALWICK_SMALL_PRODUCT (13)
        TALWICK_SMALL_PRODUCT (14)
        TALWICK_SMALL_PRODUCT (15)
        TALWICK_SMALL_PRODUCT (16)
#undef TALWICK_SMALL_PRODUCT
        default: break;
    }
}
} // namespace

// Zero channel counts pass the divisibility tests, since 0 % groups is 0.
void check_groups (int in_channels, int out_channels, int groups)
{
    // A group count of zero or below would divide by zero below; no model
    // file can mean it.
    if (groups < 1)
        throw std::runtime_error ("numGroups (" + std::to_string (groups) + ") must be >= 1");
    if (in_channels % groups != 0)
        throw std::runtime_error ("in_channels (" + std::to_string (in_channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error ("out_channels (" + std::to_string (out_channels)
                                  + ") must be divisible by numGroups (" + std::to_string (groups) + ")");
}

// ---------------------------------------------------------------- RingBuffer

void RingBuffer::Reset (int channels, int max_buffer_size_)
{
    // max_lookback must already be set, since it fixes the storage width: a look-back of 4 with
    // max_buffer_size 64 gives 72 columns, all cleared to zero.
    max_buffer_size = max_buffer_size_;
    storage.setZero (channels, 2 * max_lookback + max_buffer_size);
    // Starting past the look-back means the first block sees silence as its
    // history.
    write_pos = max_lookback;
}

// Moves the last max_lookback columns before write_pos to the front and resumes writing after
// them. write_pos then equals max_lookback, and storage has 2 x max_lookback + max_buffer_size
// columns, so any block up to max_buffer_size fits without another rewind.
void RingBuffer::Rewind()
{
    // Whole columns are contiguous, and the destination lies before the
    // source, so a forward copy is right even if they overlap. (An Eigen
    // expression would need a temporary, which is a heap allocation.)
    if (max_lookback > 0)
    {
        const long rows = storage.rows();
        const float* from = storage.data() + (write_pos - max_lookback) * rows;
        std::copy (from, from + max_lookback * rows, storage.data());
    }
    write_pos = max_lookback;
}

void RingBuffer::Write (const ConstMatrixView& input, int num_frames)
{
    // Write does not advance write_pos: the caller reads the taps at the current position and then
    // calls Advance, as Conv1D::Process does. num_frames must not exceed the max_buffer_size given
    // to Reset.
    if (NeedsRewind (num_frames))
        Rewind();
    storage.middleCols (write_pos, num_frames) = input.leftCols (num_frames);
}

// -------------------------------------------------------------------- Conv1D

Conv1D::Conv1D (int in_channels, int out_channels, int kernel_size, int bias, int dilation_, int groups)
{
    // Any nonzero bias argument enables the bias vector.
    set_size_ (in_channels, out_channels, kernel_size, bias != 0, dilation_, groups);
}

void Conv1D::set_size_ (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation_, int groups)
{
    // All checks run before any member changes, so a throw leaves the previous sizes in place.
    check_dims ("Conv1D", in_channels, out_channels);
    check_groups (in_channels, out_channels, groups);
    if (kernel_size < 1)
        throw std::runtime_error ("Conv1D: kernel_size (" + std::to_string (kernel_size) + ") must be >= 1");
    if (dilation_ < 1)
        throw std::runtime_error ("Conv1D: dilation (" + std::to_string (dilation_) + ") must be >= 1");

    in_channels_ = in_channels;
    out_channels_ = out_channels;
    kernel_size_ = kernel_size;
    dilation = dilation_;
    num_groups = groups;
    // Depthwise means each group maps one input channel to one output. Weights shrink to a vector
    // per tap, and process_ multiplies element-wise, e.g. in = out = groups = 8. channels is set
    // only in this case.
    is_depthwise = (in_channels == out_channels && in_channels == groups);
    channels = is_depthwise ? in_channels : 0;

    weight.clear();
    weight_depthwise.clear();
    // Weights start at zero, which grouped layers rely on, because set_weights_ fills only the
    // diagonal blocks.
    if (is_depthwise)
        weight_depthwise.assign (static_cast<size_t> (kernel_size), Eigen::VectorXf::Zero (in_channels));
    else
        weight.assign (static_cast<size_t> (kernel_size), Eigen::MatrixXf::Zero (out_channels, in_channels));

    // An empty bias is how has_bias, get_num_weights and set_weights_ tell that there is none.
    if (do_bias)
        bias = Eigen::VectorXf::Zero (out_channels);
    else
        bias.resize (0);

    // Only the look-back is recorded here; the history is allocated in SetMaxBufferSize. Kernel 3
    // with dilation 4 gives 8 columns.
    input_buffer.SetMaxLookback (static_cast<long> (dilation) * (kernel_size - 1));
}

void Conv1D::set_size_and_weights_ (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation_,
                                    int groups, weights_it& weights)
{
    set_size_ (in_channels, out_channels, kernel_size, do_bias, dilation_, groups);
    set_weights_ (weights);
}

// Requires set_size_ first; reads get_num_weights() values and leaves the iterator just past them.
void Conv1D::set_weights_ (weights_it& weights)
{
    if (is_depthwise)
    {
        // Depthwise order is channel-major with taps innermost: all K taps of channel 0, then all
        // of channel 1, and so on.
        for (int c = 0; c < channels; ++c)
            for (int t = 0; t < kernel_size_; ++t)
                weight_depthwise[static_cast<size_t> (t)] (c) = *(weights++);
    }
    else
    {
        // Grouped order is group, output row within the group, input column within the group, then
        // tap. With in 4, out 6 and 2 groups, o_g is 3 and i_g is 2, so group 1 fills rows 3..5
        // and columns 2..3 of every tap. Entries outside the diagonal blocks stay zero.
        const int o_g = out_channels_ / num_groups;
        const int i_g = in_channels_ / num_groups;
        for (int g = 0; g < num_groups; ++g)
            for (int o = 0; o < o_g; ++o)
                for (int i = 0; i < i_g; ++i)
                    for (int t = 0; t < kernel_size_; ++t)
                        weight[static_cast<size_t> (t)] (g * o_g + o, g * i_g + i) = *(weights++);
    }
    // Bias values follow all the weights; the loop reads none when bias is empty.
    for (long o = 0; o < bias.size(); ++o)
        bias (o) = *(weights++);
}

long Conv1D::get_in_channels() const { return in_channels_; }
long Conv1D::get_out_channels() const { return out_channels_; }

long Conv1D::get_num_weights() const
{
    const long b = bias.size();
    if (is_depthwise)
        return static_cast<long> (channels) * kernel_size_ + b;
    // Each output row holds in / groups weights per tap. Kernel 2, 8 in, 8 out and 2 groups give 2
    // x 8 x 8 / 2 = 64 plus the bias. The product is formed before the division, and in is
    // divisible by groups, so the result is exact.
    return static_cast<long> (kernel_size_) * out_channels_ * in_channels_ / num_groups + b;
}

void Conv1D::SetMaxBufferSize (int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
    // Recomputed as in set_size_; Reset then reallocates and zeroes the history, so calling this
    // again discards past input.
    input_buffer.SetMaxLookback (static_cast<long> (dilation) * (kernel_size_ - 1));
    input_buffer.Reset (in_channels_, max_buffer_size);
    output.setZero (out_channels_, max_buffer_size);
}

// Requires SetMaxBufferSize beforehand, num_frames no larger than its size, and an input with
// in_channels rows.
void Conv1D::Process (const ConstMatrixView& input, int num_frames)
{
    // A single tap needs no history: convolve the block where it is rather
    // than copying it first.
    if (kernel_size_ == 1)
    {
        process_ (input, output, 0, num_frames, 0);
        return;
    }
    // Write, convolve at the write position, then Advance: any other order would read stale
    // history or skip the current block.
    input_buffer.Write (input, num_frames);
    process_ (input_buffer.GetStorage(), output, input_buffer.GetWritePos(), num_frames, 0);
    input_buffer.Advance (num_frames);
}

// Output column j_start + j reads input columns i_start + j minus each tap's look-back, so i_start
// must be at least dilation x (K - 1).
void Conv1D::process_ (const ConstMatrixView& input, MatrixView out, long i_start, int num_frames, long j_start) const
{
    auto y = out.middleCols (j_start, num_frames);
    // Starting from the bias and accumulating every tap keeps the matrix
    // products in their "add to" form, which saves a separate clearing pass.
    if (bias.size() > 0)
        y.colwise() = bias;
    else
        y.setZero();
    // Depthwise layers never take the small path, because run_small_product reads weight, which
    // stays empty for them.
    if (!is_depthwise && small_rows (out_channels_))
    {
        run_small_product (weight.data(), kernel_size_, dilation, input, i_start, num_frames, y);
        return;
    }
    // General path: one product per tap over num_frames columns, each reading its own shifted
    // slice of the input.
    for (int t = 0; t < kernel_size_; ++t)
    {
        // With K 3 and dilation 2, taps 0, 1 and 2 look back 4, 2 and 0 frames.
        const long lookback = static_cast<long> (dilation) * (kernel_size_ - 1 - t);
        const auto x = input.middleCols (i_start - lookback, num_frames);
        if (is_depthwise)
            y.noalias() += (x.array().colwise() * weight_depthwise[static_cast<size_t> (t)].array()).matrix();
        else
            y.noalias() += weight[static_cast<size_t> (t)] * x;
    }
}

// ------------------------------------------------------------------- Conv1x1

Conv1x1::Conv1x1 (int in_channels, int out_channels, bool bias_, int groups)
{
    // Runs the same validation as Conv1D, minus the kernel and dilation checks.
    check_dims ("Conv1x1", in_channels, out_channels);
    check_groups (in_channels, out_channels, groups);
    in_channels_ = in_channels;
    out_channels_ = out_channels;
    num_groups = groups;
    do_bias = bias_;
    is_depthwise = (in_channels == out_channels && in_channels == groups);
    channels = is_depthwise ? in_channels : 0;
    if (is_depthwise)
        weight_depthwise = Eigen::VectorXf::Zero (in_channels);
    else
        weight = Eigen::MatrixXf::Zero (out_channels, in_channels);
    // Without bias the vector stays empty; do_bias, not its size, gates later use.
    if (do_bias)
        bias = Eigen::VectorXf::Zero (out_channels);
}

void Conv1x1::set_weights_ (weights_it& weights)
{
    if (is_depthwise)
    {
        // Depthwise: one scale per channel, then the bias.
        for (int c = 0; c < channels; ++c)
            weight_depthwise (c) = *(weights++);
    }
    else
    {
        // Same grouped order as Conv1D without the tap index; entries outside the diagonal blocks
        // keep the zeros set in the constructor.
        const int o_g = out_channels_ / num_groups;
        const int i_g = in_channels_ / num_groups;
        for (int g = 0; g < num_groups; ++g)
            for (int o = 0; o < o_g; ++o)
                for (int i = 0; i < i_g; ++i)
                    weight (g * o_g + o, g * i_g + i) = *(weights++);
    }
    if (do_bias)
        for (int o = 0; o < out_channels_; ++o)
            bias (o) = *(weights++);
}

long Conv1x1::get_num_weights() const
{
    // For example, 8 in, 4 out, 2 groups and a bias give 4 x 8 / 2 + 4 = 20.
    const long b = do_bias ? out_channels_ : 0;
    if (is_depthwise)
        return channels + b;
    return static_cast<long> (out_channels_) * in_channels_ / num_groups + b;
}

// Only the output needs sizing, because a 1x1 keeps no history.
void Conv1x1::SetMaxBufferSize (int max_buffer_size) { output.setZero (out_channels_, max_buffer_size); }

// Fills the output with the bias or zeros first, then adds the product; add_bias is false because
// the bias is already in place.
void Conv1x1::process_ (const ConstMatrixView& input, int num_frames)
{
    auto y = output.leftCols (num_frames);
    if (do_bias)
        y.colwise() = bias;
    else
        y.setZero();
    process_add_ (input, output, num_frames, false);
}

void Conv1x1::process_add_ (const ConstMatrixView& input, MatrixView out, int num_frames, bool add_bias) const
{
    auto y = out.leftCols (num_frames);
    const auto x = input.leftCols (num_frames);
    // Branch order matters: a layer with in, out and groups all 1 is depthwise and takes the
    // scalar path, not the outer product. The small path receives all of out, but touches only its
    // first num_frames columns, and taps 1 with dilation 0 means no look-back.
    if (is_depthwise)
        y.noalias() += (x.array().colwise() * weight_depthwise.array()).matrix();
    else if (in_channels_ == 1)
        y.noalias() += weight.col (0) * x.row (0); // an outer product; a general product would pack for depth 1
    else if (small_rows (out_channels_))
        run_small_product (&weight, 1, 0, input, 0, num_frames, out);
    else
        y.noalias() += weight * x;
    // The bias goes on last, after the product has been added into out.
    if (add_bias && do_bias)
        y.colwise() += bias;
}

// Returns a new out_channels x num_frames matrix; it skips the small kernel and leaves output
// untouched.
Eigen::MatrixXf Conv1x1::process (const ConstMatrixView& input, int num_frames) const
{
    Eigen::MatrixXf y;
    const auto x = input.leftCols (num_frames);
    if (is_depthwise)
        y = (x.array().colwise() * weight_depthwise.array()).matrix();
    else
        y = weight * x;
    if (do_bias)
        y.colwise() += bias;
    return y;
}

// ---------------------------------------------------------------------- FiLM

FiLM::FiLM (int condition_dim, int input_dim_, bool shift_, int groups)
    : conv (condition_dim, shift_ ? 2 * input_dim_ : input_dim_, true, groups), shift (shift_), input_dim (input_dim_)
{
}

// The conv's output holds the scale rows, followed by the shift rows when shift is set.
void FiLM::SetMaxBufferSize (int max_buffer_size)
{
    conv.SetMaxBufferSize (max_buffer_size);
    output.setZero (input_dim, max_buffer_size);
}

// Output row c is input row c times conv row c, plus conv row input_dim + c when shift is set.
// input needs input_dim rows, and condition needs condition_dim rows.
void FiLM::Process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames)
{
    conv.process_ (condition, num_frames);
    const auto& s = conv.GetOutput();
    auto y = output.leftCols (num_frames);
    y.noalias() = input.leftCols (num_frames).cwiseProduct (s.topLeftCorner (input_dim, num_frames));
    if (shift)
        y += s.block (input_dim, 0, input_dim, num_frames);
}

// Writes into the first num_frames columns of input and leaves output untouched.
void FiLM::Process_ (MatrixView input, const ConstMatrixView& condition, int num_frames)
{
    // Element-wise, so the result can be formed directly over the input.
    conv.process_ (condition, num_frames);
    const auto& s = conv.GetOutput();
    auto y = input.leftCols (num_frames);
    y.array() *= s.topLeftCorner (input_dim, num_frames).array();
    if (shift)
        y += s.block (input_dim, 0, input_dim, num_frames);
}

} // namespace nam
