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
    // Whether the layers run on AVX-512 kernels: with frames across the
    // lanes where this build carries them, else the fused layers' AVX-512
    // set. Picked at construction: when the CPU has AVX-512, unless a
    // detail::ScopedFusedKernelSet asks for the build's kernels.
    bool uses_avx512() const { return planar || layers.front().uses (detail::FusedKernelSet::Avx512); }
    // Whether the signals are kept one channel per row (frames across the
    // lanes) rather than one frame per column.
    bool uses_planar_layers() const { return planar; }

private:
    // A signal's recent past (C channels), kept in one straight run of
    // memory per row because the kernels read every tap as a plain offset
    // from the block's first frame. Every so often the look-back is copied
    // back to the start; the slack past the block makes that rare. Planar:
    // one row per channel, `columns` floats apart; otherwise C floats per
    // frame.
    struct History
    {
        // Aligned so that no column of 8 channels straddles two cache lines.
        std::vector<float, Eigen::aligned_allocator<float>> storage;
        long lookback = 0;
        long columns = 0;
        long write = 0;
        bool planar = false;
        void reset (int max_frames);
        // Room for n frames at the write position (rewinding if needed).
        float* prepare (int n);
        float* at_write() { return storage.data() + (planar ? write : write * C); }
        void advance (int n) { write += n; }
    };

    void _process_fused (const float* u, float* out, int num_frames);
    void _process_planar (const float* u, float* out, int num_frames);

    bool planar = false;
    Vec rechannel;
    // Fused form: one fused layer per A2 layer (dilated convolution, input
    // mix-in, LeakyReLU, head sum and 1x1 residual in one pass), each
    // reading its input from its own history and writing its output into the
    // next layer's.
    std::vector<detail::FusedLayer> layers;
    // Planar form: the 23 layers' weights in the planar kernels' order.
    std::vector<float> planar_weights;
    std::vector<long> planar_offsets;
    std::vector<History> histories;
    // Head: per tap, the C weights over the summed channels. The layers add
    // straight into the head history.
    std::vector<float> head_weights;
    float head_bias = 0.0f;
    History head_history;
    float head_scale = 1.0f;
    std::vector<float, Eigen::aligned_allocator<float>> last_output; // the last layer's residual, not used further
    std::vector<float> input_copy;
    int prewarm_samples = 0;
};

extern template class A2FastModel<3>;
extern template class A2FastModel<8>;
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
