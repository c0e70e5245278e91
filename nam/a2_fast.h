#pragma once

// A hand-specialised WaveNet for one common shape ("A2": one array of 23
// LeakyReLU layers, 3 or 8 channels, a 16-tap head). It computes what the
// general WaveNet computes from the same weights. Its layers are the fused
// layer kernels (one pass over memory per layer, AVX-512 where the CPU has
// it), fed straight from fixed-shape histories with no per-layer views,
// copies or matrix products around them.

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/wavenet_fast_layer.h"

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
    // Whether the layers run on the AVX-512 kernels (picked when the CPU has
    // them, or as a detail::ScopedFusedKernelSet asked at construction).
    bool uses_avx512() const;

private:
    // A signal's recent past, C floats per frame, kept in one straight run
    // of memory because the layer kernels read every tap as a plain offset
    // from the block's first frame. Every so often the look-back is copied
    // back to the start; the slack past the block makes that rare.
    struct History
    {
        std::vector<float> storage;
        long lookback = 0;
        long columns = 0;
        long write = 0;
        void reset (int max_frames);
        // Room for n frames at the write position (rewinding if needed).
        float* prepare (int n);
        float* at_write() { return storage.data() + write * C; }
        void advance (int n) { write += n; }
    };

    Vec rechannel;
    // One fused layer per A2 layer (dilated convolution, input mix-in,
    // LeakyReLU, head sum and 1x1 residual in one pass), each reading its
    // input from its own history and writing its output into the next
    // layer's.
    std::vector<detail::FusedLayer> layers;
    std::vector<History> histories;
    // Head: one weight vector per tap, over the C summed channels. The
    // layers add straight into the head history.
    std::vector<Vec, Eigen::aligned_allocator<Vec>> head_taps;
    float head_bias = 0.0f;
    History head_history;
    float head_scale = 1.0f;
    std::vector<float> last_output; // the last layer's residual, not used further
    std::vector<float> input_copy;
    int prewarm_samples = 0;
};

extern template class A2FastModel<3>;
extern template class A2FastModel<8>;
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
