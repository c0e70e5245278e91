#pragma once

// The "ConvNet" architecture: a chain of dilated causal convolutions of
// kernel size 2, each followed by an optional batch normalisation (folded into
// one scale and offset per channel at load time) and an activation, then a
// pointwise linear head to the output channels.

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/conv.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam
{
namespace convnet
{
// Inference-time batch normalisation: x * scale + loc per channel.
class BatchNorm
{
public:
    BatchNorm() = default;
    // Reads running mean, running variance, weight, bias (channels values
    // each) and eps, and folds them.
    BatchNorm(int channels, weights_it& weights);
    // In place on columns [i_start, i_end) of x.
    void process_(Eigen::Ref<Eigen::MatrixXf> x, long i_start, long i_end) const;
    const Eigen::VectorXf& get_scale() const { return scale; }
    const Eigen::VectorXf& get_loc() const { return loc; }

private:
    Eigen::VectorXf scale;
    Eigen::VectorXf loc;
};

class ConvNetBlock
{
public:
    void set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                      const activations::ActivationConfig& activation, int groups, weights_it& weights);
    void SetMaxBufferSize(int max_buffer_size);
    // Convolves the block (the convolution keeps its own history), then
    // normalises and activates the first num_frames columns of the output.
    void Process(const ConstMatrixView& input, int num_frames);
    Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> GetOutput(int num_frames)
    {
        return output.leftCols(num_frames);
    }
    long get_out_channels() const { return conv.get_out_channels(); }
    const Conv1D& get_conv() const { return conv; }

private:
    Conv1D conv;
    BatchNorm batchnorm;
    bool has_batchnorm = false;
    std::shared_ptr<activations::Activation> activation;
    Eigen::MatrixXf output;
};

class _Head
{
public:
    _Head() = default;
    _Head(int channels, int out_channels, weights_it& weights);
    // output = weight x input columns [i_start, i_end) + bias, into the first
    // (i_end - i_start) columns of output, which must be large enough.
    void process_(const ConstMatrixView& input, Eigen::Ref<Eigen::MatrixXf> output, long i_start, long i_end) const;

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf bias;
};

class ConvNet : public Buffer
{
public:
    // Checks groups, dilations and the weight count before anything is
    // allocated; throws std::runtime_error.
    ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
            const activations::ActivationConfig& activation, std::vector<float> weights, double expected_sample_rate,
            int groups = 1);

    void process(float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return prewarm_samples; }
    void SetMaxBufferSize(int max_buffer_size) override;

    const std::vector<ConvNetBlock>& get_blocks() const { return blocks; }

    // The number of weights a model of this shape reads, or -1 when the shape
    // is invalid or the count does not fit in 63 bits.
    static long long expected_weight_count(int in_channels, int out_channels, int channels,
                                           const std::vector<int>& dilations, bool batchnorm, int groups);

protected:
    std::vector<ConvNetBlock> blocks;
    // The block's input frames as a matrix and the head's result, both sized
    // for max_buffer_size frames so that process allocates nothing.
    Eigen::MatrixXf block_input;
    Eigen::MatrixXf head_output;
    _Head head;
    int prewarm_samples = 0;
};

struct ConvNetConfig : public ModelConfig
{
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

ConvNetConfig parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);
} // namespace convnet
} // namespace nam
