#pragma once

// Convolution building blocks of the neural models: a causal dilated 1-D
// convolution with its own input history, a pointwise channel mixer,
// and feature-wise modulation by a conditioning signal. (The two-input
// activations of gated layers live with the activations.)
//
// Signals are column-major float matrices: one row per channel, one column
// per frame. Every block owns its output, sized once in SetMaxBufferSize, so
// processing a block never allocates.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "nam/activations.h"

namespace nam
{
using weights_it = std::vector<float>::iterator;

// Read-only and writable views on (blocks of) a float matrix. Blocks of whole
// columns or leading rows of a column-major matrix map without a copy.
using ConstMatrixView = Eigen::Ref<const Eigen::MatrixXf>;
using MatrixView = Eigen::Ref<Eigen::MatrixXf>;

// Checks the channel counts of a grouped layer. Throws std::runtime_error.
void check_groups (int in_channels, int out_channels, int groups);

// The input history of one Conv1D. It holds 2 x lookback + max_buffer_size
// columns so that a rewind copies only the lookback and happens at most once
// per block, and reading a tap is a plain view into the storage.
class RingBuffer
{
public:
    void SetMaxLookback (long lookback) { max_lookback = lookback; }
    long GetMaxLookback() const { return max_lookback; }
    void Reset (int channels, int max_buffer_size);
    void Write (const ConstMatrixView& input, int num_frames);
    // num_frames columns starting lookback columns before the write position.
    Eigen::Block<const Eigen::MatrixXf> Read (int num_frames, long lookback) const
    {
        return storage.block (0, write_pos - lookback, storage.rows(), num_frames);
    }
    void Advance (int num_frames) { write_pos += num_frames; }
    bool NeedsRewind (int num_frames) const { return write_pos + num_frames > storage.cols(); }
    void Rewind();
    // For writers that fill the history in place: makes room for num_frames
    // (rewinding if needed) and returns the write position's first column.
    float* PrepareWrite (int num_frames)
    {
        if (NeedsRewind (num_frames))
            Rewind();
        return storage.data() + write_pos * storage.rows();
    }
    const float* GetWriteColumn() const { return storage.data() + write_pos * storage.rows(); }
    long GetWritePos() const { return write_pos; }
    const Eigen::MatrixXf& GetStorage() const { return storage; }

private:
    Eigen::MatrixXf storage;
    std::int64_t write_pos = 0;
    std::int64_t max_lookback = 0;
    int max_buffer_size = 0;
};

class Conv1D
{
public:
    Conv1D() = default;
    Conv1D (int in_channels, int out_channels, int kernel_size, int bias, int dilation, int groups);

    void set_size_ (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups);
    void set_size_and_weights_ (int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation,
                                int groups, weights_it& weights);
    void set_weights_ (weights_it& weights);

    void SetMaxBufferSize (int max_buffer_size);
    // Appends the block to the history and convolves; the result is in the
    // first num_frames columns of GetOutput().
    void Process (const ConstMatrixView& input, int num_frames);
    // History-free form: output columns [j, j + n) from input columns that
    // end at i + n - 1; the caller guarantees the look-back columns exist.
    void process_ (const ConstMatrixView& input, MatrixView output, long i_start, int num_frames, long j_start) const;

    Eigen::MatrixXf& GetOutput() { return output; }
    const Eigen::MatrixXf& GetOutput() const { return output; }
    // The input history, for callers that write the input into it directly.
    RingBuffer& GetInputBuffer() { return input_buffer; }

    long get_in_channels() const;
    long get_out_channels() const;
    long get_kernel_size() const { return static_cast<long> (kernel_size_); }
    int get_dilation() const { return dilation; }
    int get_num_groups() const { return num_groups; }
    bool has_bias() const { return bias.size() > 0; }
    bool get_is_depthwise() const { return is_depthwise; }
    long get_num_weights() const;

    // Tap t multiplies the input dilation x (K - 1 - t) frames back.
    const std::vector<Eigen::MatrixXf>& get_weight() const { return weight; }
    const std::vector<Eigen::VectorXf>& get_weight_depthwise() const { return weight_depthwise; }
    const Eigen::VectorXf& get_bias() const { return bias; }

private:
    std::vector<Eigen::MatrixXf> weight;
    std::vector<Eigen::VectorXf> weight_depthwise;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int num_groups = 1;
    RingBuffer input_buffer;
    Eigen::MatrixXf output;
    int max_buffer_size = 0;
    int kernel_size_ = 0;
    int in_channels_ = 0;
    int out_channels_ = 0;
};

class Conv1x1
{
public:
    Conv1x1() = default;
    Conv1x1 (int in_channels, int out_channels, bool bias, int groups = 1);

    void set_weights_ (weights_it& weights);
    void SetMaxBufferSize (int max_buffer_size);
    // Into the first num_frames columns of GetOutput().
    void process_ (const ConstMatrixView& input, int num_frames);
    // Adds this layer's result for the first num_frames columns of the input
    // to the same columns of out (the bias too when add_bias).
    void process_add_ (const ConstMatrixView& input, MatrixView out, int num_frames, bool add_bias) const;
    // Allocating convenience form (not for the audio path).
    Eigen::MatrixXf process (const ConstMatrixView& input, int num_frames) const;

    Eigen::MatrixXf& GetOutput() { return output; }
    const Eigen::MatrixXf& GetOutput() const { return output; }
    long get_in_channels() const { return in_channels_; }
    long get_out_channels() const { return out_channels_; }
    long get_num_weights() const;
    bool get_is_depthwise() const { return is_depthwise; }
    const Eigen::MatrixXf& get_weight() const { return weight; }
    const Eigen::VectorXf& get_weight_depthwise() const { return weight_depthwise; }
    const Eigen::VectorXf& get_bias() const { return bias; }
    bool get_do_bias() const { return do_bias; }

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf weight_depthwise;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int num_groups = 1;
    Eigen::MatrixXf output;
    bool do_bias = false;
    int in_channels_ = 0;
    int out_channels_ = 0;
};

// Feature-wise linear modulation: a 1x1 on the condition gives a scale (and,
// with shift, an offset) per channel and frame for the modulated signal.
class FiLM
{
public:
    FiLM (int condition_dim, int input_dim, bool shift, int groups = 1);

    void set_weights_ (weights_it& weights) { conv.set_weights_ (weights); }
    void SetMaxBufferSize (int max_buffer_size);
    // Into the first num_frames columns of GetOutput().
    void Process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);
    // In place on the input.
    void Process_ (MatrixView input, const ConstMatrixView& condition, int num_frames);

    Eigen::MatrixXf& GetOutput() { return output; }
    const Conv1x1& get_conv() const { return conv; }
    int get_input_dim() const { return input_dim; }
    bool get_shift() const { return shift; }
    long get_num_weights() const { return conv.get_num_weights(); }

private:
    Conv1x1 conv;
    Eigen::MatrixXf output;
    bool shift;
    int input_dim;
};

} // namespace nam
