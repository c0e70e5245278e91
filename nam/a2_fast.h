#pragma once

// A hand-specialised WaveNet for one common shape ("A2": one array of 23
// LeakyReLU layers, 3 or 8 channels, a 16-tap head). It computes what the
// general WaveNet computes from the same weights, on kernels of its own that
// run each layer in one pass with frames across the vector lanes (AVX-512
// where the CPU has it), fed straight from fixed-shape histories.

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

    A2FastModel (const std::vector<float>& weights, double expected_sample_rate);

    // A block longer than the prepared size re-prepares first (and so
    // clears the histories); the general WaveNet leaves that to the caller.
    void process (float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override { return prewarm_samples; }
    void SetMaxBufferSize (int max_buffer_size) override;

    float get_head_scale() const { return head_scale; }
    // Whether the layers run on AVX-512 kernels: picked at construction when
    // the CPU has AVX-512, unless a detail::ScopedFusedKernelSet asks for the
    // build's own kernels.
    bool uses_avx512() const;

private:
    // A signal's recent past, one row of frames per channel, each row one
    // straight run of memory because the kernels read every tap as a plain
    // offset from the block's first frame. Every so often the look-back is
    // copied back to the start of the row; the slack past the block makes
    // that rare.
    struct History
    {
        std::vector<float, Eigen::aligned_allocator<float>> storage;
        long lookback = 0;
        long columns = 0; // floats per row
        long write = 0;
        void reset (int max_frames);
        // Room for n frames at the write position (rewinding if needed).
        void prepare (int n);
        float* at_write() { return storage.data() + write; }
        void advance (int n) { write += n; }
    };

    bool avx512 = false;
    Vec rechannel;
    // Per layer, in the kernels' order (see a2_fast_planar.h).
    std::vector<float> layer_weights;
    std::vector<long> layer_offsets;
    // Each layer reads its input from its own history and writes its output
    // into the next layer's.
    std::vector<History> histories;
    // Head: per tap, the C weights over the summed channels. The layers add
    // straight into the head history.
    std::vector<float> head_weights;
    float head_bias = 0.0f;
    History head_history;
    float head_scale = 1.0f;
    std::vector<float> input_copy;
    int prewarm_samples = 0;
};

extern template class A2FastModel<3>;
extern template class A2FastModel<8>;
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
