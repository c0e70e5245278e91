#pragma once

// A hand-specialised WaveNet for one common shape ("A2": one array of 23
// LeakyReLU layers, 3 or 8 channels, a 16-tap head). It computes what the
// general WaveNet computes from the same weights, with every size fixed at
// compile time, the weights laid out for the products that read them, and
// power-of-two ring buffers indexed with a mask instead of rewound.

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam
{
namespace wavenet
{
namespace a2_fast
{
constexpr int kNumLayers = 23;
constexpr int kHeadKernel = 16;
extern const int kKernelSizes[kNumLayers];
extern const int kDilations[kNumLayers];

// Whether a "WaveNet" config has exactly the A2 shape; sets *channels (3 or
// 8) when it does.
bool is_a2_shape (const nlohmann::json& config, int* channels);

class A2FastConfig : public ModelConfig
{
public:
    explicit A2FastConfig (int channels_) : channels (channels_) {}
    // An A2FastModel<3> or <8>. Throws std::runtime_error for another channel
    // count or a weight list of the wrong length.
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
    int channels;
};

// Throws std::runtime_error "create_a2_fast_config: config does not match A2
// shape" when is_a2_shape is false.
std::unique_ptr<A2FastConfig> create_a2_fast_config (const nlohmann::json& config, double expected_sample_rate);

template <int C>
class A2FastModel : public DSP
{
public:
    using Vec = Eigen::Matrix<float, C, 1>;
    using Mat = Eigen::Matrix<float, C, C>;
    using History = Eigen::Matrix<float, C, Eigen::Dynamic>;

    A2FastModel (const std::vector<float>& weights, double expected_sample_rate);

    // A block longer than the prepared size re-prepares first (and so
    // clears the histories); the general WaveNet leaves that to the caller.
    void process (float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return prewarm_samples; }
    void SetMaxBufferSize (int max_buffer_size) override;

    float get_head_scale() const { return head_scale; }

private:
    struct Ring
    {
        History storage;
        long mask = 0;
        long write = 0;
        long lookback = 0;
        void reset (int max_frames);
    };

    struct Layer
    {
        int kernel_size = 0;
        int dilation = 0;
        std::vector<Mat, Eigen::aligned_allocator<Mat>> taps; // tap t reads dilation x (K - 1 - t) back
        Vec bias, mixin, bias1x1;
        Mat w1x1;
        Ring history;
    };

    template <int K>
    void _process_layer (Layer& layer, int num_frames);

    Vec rechannel;
    std::vector<Layer> layers;
    // Head: one weight vector per tap, over the C summed channels.
    std::vector<Vec, Eigen::aligned_allocator<Vec>> head_taps;
    float head_bias = 0.0f;
    Ring head_history;
    float head_scale = 1.0f;
    History current;  // the running layer input, C x block
    History head_sum; // sum of the layers' activated signals, C x block
    std::vector<float> input_copy;
    int prewarm_samples = 0;
};

extern template class A2FastModel<3>;
extern template class A2FastModel<8>;
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
