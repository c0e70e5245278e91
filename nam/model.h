#pragma once

// The WaveNet model: stacks ("layer arrays") of dilated causal convolution
// layers with residual connections and a summed head path, optional
// modulation by a conditioning signal, an optional conditioning sub-model and
// an optional post-stack head.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "nam/activations.h"
#include "nam/conv.h"
#include "nam/dsp.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_fast_layer.h"

namespace nam
{
namespace wavenet
{
namespace detail
{
class Layer
{
public:
    explicit Layer (const LayerParams& params);

    void SetMaxBufferSize (int max_buffer_size);
    void set_weights_ (weights_it& weights);
    long get_num_weights() const;
    // Consumes the input block; the results are GetOutputNextLayer() and
    // GetHeadOutput(), valid for the first num_frames columns.
    void Process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);

    const Eigen::MatrixXf& GetOutputNextLayer() const { return output_next_layer; }
    // The layer's contribution to the head sum (rows: head input width).
    Eigen::Block<const Eigen::MatrixXf> GetHeadOutput (int num_frames) const;

    long get_channels() const { return channels; }
    int get_kernel_size() const { return static_cast<int> (conv.get_kernel_size()); }
    int get_dilation() const { return conv.get_dilation(); }

    // The fused form (see FusedLayer), available for plain layers. The layer
    // input is written straight into the history: fused_input(n) makes room
    // and returns where the block goes, fused_process then consumes it,
    // adds the head contribution to head and writes the residual output.
    bool is_fused() const { return fused.has_value(); }
    float* fused_input (int num_frames) { return conv.GetInputBuffer().PrepareWrite (num_frames); }
    void fused_process (const ConstMatrixView& condition, float* head, float* output, int num_frames);

private:
    Conv1D conv;
    Conv1x1 input_mixin;
    std::optional<Conv1x1> layer1x1;
    std::optional<Conv1x1> head1x1;
    // z (the pre-activation, bottleneck x G rows) is the convolution's output.
    Eigen::MatrixXf output_next_layer;
    std::shared_ptr<activations::Activation> activation;
    GatingMode gating_mode;
    int bottleneck;
    int channels;
    int head_width;
    bool head_output_is_z;
    std::unique_ptr<gating_activations::GatingActivation> gating;
    std::unique_ptr<gating_activations::BlendingActivation> blending;
    std::array<std::unique_ptr<FiLM>, kNumFilmSlots> films;
    std::optional<FusedLayer> fused;
};

class LayerArray
{
public:
    explicit LayerArray (const LayerArrayParams& params);

    void SetMaxBufferSize (int max_buffer_size);
    void set_weights_ (weights_it& weights);
    long get_num_weights() const;
    // The head sum starts at zero.
    void Process (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);
    // The head sum starts as a copy of the preceding array's head outputs.
    void Process (const ConstMatrixView& input, const ConstMatrixView& condition, const ConstMatrixView& head_inputs,
                  int num_frames);

    // Channels x frames; the residual output of the last layer.
    const Eigen::MatrixXf& GetLayerOutputs() const { return layer_outputs; }
    // head_size x frames.
    const Eigen::MatrixXf& GetHeadOutputs() const { return head_rechannel.GetOutput(); }
    long get_receptive_field() const;
    int get_channels() const { return channels; }
    int get_head_input_width() const { return head_width; }
    int get_head_size() const { return static_cast<int> (head_rechannel.get_out_channels()); }

private:
    void _process_layers (const ConstMatrixView& input, const ConstMatrixView& condition, int num_frames);

    Conv1x1 rechannel;
    std::vector<Layer> layers;
    Conv1D head_rechannel;
    Eigen::MatrixXf layer_outputs;
    Eigen::MatrixXf head_inputs;
    int channels;
    int head_width;
    bool fused = false; // every layer runs fused
};

// The post-stack head: activation then convolution, repeated.
class Head
{
public:
    explicit Head (const HeadParams& params);

    void SetMaxBufferSize (int max_buffer_size);
    void set_weights_ (weights_it& weights);
    long get_num_weights() const;
    // Activates the input in place, then runs the convolutions; the result
    // is the last convolution's output.
    const Eigen::MatrixXf& process (Eigen::MatrixXf& input, int num_frames);
    long receptive_field() const;

private:
    std::vector<Conv1D> convs;
    std::vector<std::shared_ptr<activations::Activation>> activations_;
};
} // namespace detail

// Number of values a WaveNet with these parameters reads from its weight
// list, head_scale included (what a model file must provide).
long count_weights (const std::vector<LayerArrayParams>& layer_array_params, const std::optional<HeadParams>& head_params);

class WaveNet : public DSP
{
public:
    WaveNet (int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale,
             bool with_head, std::optional<HeadParams> head_params, std::vector<float> weights,
             std::unique_ptr<DSP> condition_dsp, double expected_sample_rate);
    ~WaveNet() override;

    void process (float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return prewarm_samples; }
    void SetPrewarmOnReset (bool prewarm_on_reset) override;
    void SetMaxBufferSize (int max_buffer_size) override;

    void set_weights_ (std::vector<float>& weights);
    // Weights the model reads from its list, head_scale included.
    long get_num_weights() const;
    float get_head_scale() const { return head_scale; }
    const DSP* get_condition_dsp() const { return condition_dsp.get(); }

protected:
    // Fills the condition output from the condition input.
    virtual void _process_condition (int num_frames);
    // Copies the model input into the condition input.
    virtual void _set_condition_array (float** input, int num_frames);
    int _get_condition_dim() const { return in_channels; }

private:
    Eigen::MatrixXf condition_input;
    Eigen::MatrixXf condition_output;
    std::unique_ptr<DSP> condition_dsp;
    std::vector<std::vector<float>> condition_input_buffers;
    std::vector<std::vector<float>> condition_output_buffers;
    std::vector<float*> condition_input_ptrs;
    std::vector<float*> condition_output_ptrs;
    std::vector<detail::LayerArray> layer_arrays;
    float head_scale;
    std::optional<detail::Head> head;
    Eigen::MatrixXf head_input;
    int prewarm_samples = 0;
};
} // namespace wavenet
} // namespace nam
