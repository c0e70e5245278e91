#pragma once

// The "Linear" architecture: an FIR filter (plus an optional constant bias)
// applied to each channel, computed either directly or by a uniformly
// partitioned FFT convolution whose first partition is still direct, so that
// both forms have zero latency and give the same output up to rounding.

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unsupported/Eigen/FFT>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam
{
enum class LinearImplementation
{
    AUTO = 0,
    DIRECT = 1,
    PARTITIONED_FFT = 2,
};

struct LinearFFTState
{
    struct ChannelState
    {
        std::vector<float> input_block;                        // N; the first B take input
        std::vector<std::vector<std::complex<float>>> input_spectra; // P spectra of N bins
        std::vector<float> output_ring;                        // ring_size
        int fill = 0;
        int spectrum_index = 0;
    };

    Eigen::FFT<float> fft;
    int block_size = 0;     // B
    int fft_size = 0;       // N = 2B
    int head_size = 0;      // H: taps computed directly
    int num_partitions = 0; // P: partitions of the tail
    int ring_size = 0;      // 4B
    std::int64_t position = 0;
    std::vector<std::vector<std::complex<float>>> partition_spectra;
    std::vector<ChannelState> channel_states;
    std::vector<std::complex<float>> accumulator;
    std::vector<float> time_scratch;
};

class Linear : public Buffer
{
public:
    // Throws std::runtime_error when the weight count is not receptive_field
    // (+1 with a bias); the check runs before any history is allocated.
    Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
           double expected_sample_rate, LinearImplementation implementation = LinearImplementation::AUTO);
    ~Linear() override;

    void process(float** input, float** output, int num_frames) override;
    void SetMaxBufferSize(int max_buffer_size) override;

    LinearImplementation GetImplementation() const { return implementation; }
    LinearImplementation GetActiveImplementation() const { return active_implementation; }
    // Null while the direct form is in use.
    const LinearFFTState* GetFFTState() const { return fft_state.get(); }
    const std::vector<float>& GetImpulseResponse() const { return impulse_response; }
    float GetBias() const { return bias; }

protected:
    std::vector<float> weight;
    std::vector<float> head_weight;
    float bias = 0.0f;
    std::vector<float> impulse_response;
    LinearImplementation implementation;
    LinearImplementation active_implementation = LinearImplementation::DIRECT;
    std::unique_ptr<LinearFFTState> fft_state;

    void _configure_implementation();
    void _configure_fft_state();
    void _run_fft_block(int channel);
    void _process_direct(float** input, float** output, int num_frames);
    void _process_fft(float** input, float** output, int num_frames);
};

namespace linear
{
struct LinearConfig : public ModelConfig
{
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::AUTO;

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

LinearConfig parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);
// "auto"; "direct", "legacy", "old"; "fft", "partitioned_fft",
// "partitioned-fft"; in any letter case.
LinearImplementation parse_implementation(const std::string& name);
std::string implementation_to_string(LinearImplementation implementation);
} // namespace linear
} // namespace nam
