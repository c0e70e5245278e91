#include "nam/linear.h"

#include "nam/json_util.h"
#include "nam/memory_budget.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <Eigen/Dense>

namespace nam
{
namespace
{
// Far more than any model file describes; keeps a damaged file from asking
// for gigabytes of input history.
constexpr int kMaxLinearChannels = 1024;

int fftBlockSize(int receptive_field)
{
    return receptive_field <= 2048 ? 256 : receptive_field <= 8192 ? 512 : 1024;
}

bool usesFft(LinearImplementation implementation, int receptive_field)
{
    return implementation == LinearImplementation::PARTITIONED_FFT
           || (implementation == LinearImplementation::AUTO && receptive_field > 256);
}

// Bytes the model will hold: the input histories (32 blocks of
// kBudgetBlockFrames beyond the receptive field, rounded up to a power of
// two), the taps, and in the FFT form the tail's spectra and every channel's
// spectra ring, counted twice because a Reset builds the new state while the
// old one still exists.
long double memoryBytes(int in_channels, int out_channels, int receptive_field, LinearImplementation implementation)
{
    const long double rf = receptive_field, in = in_channels, out = out_channels;
    const long double frames = kBudgetBlockFrames;
    long double floats = in * std::max(32.0L * rf, 2.0L * (rf + 32.0L * frames)) + out * frames + 3.0L * rf;
    if (usesFft(implementation, receptive_field))
    {
        const long double B = fftBlockSize(receptive_field), N = 2.0L * B;
        const long double P = receptive_field > B ? (receptive_field - 1) / static_cast<int>(B) : 0;
        const long double channels = std::min(in, out);
        const long double state = 2.0L * N * P + channels * (N + 2.0L * N * P + 4.0L * B) + 5.0L * N;
        floats += 2.0L * state;
    }
    return floats * sizeof(float);
}

// Runs before the history buffers are allocated, so a receptive field that
// does not match the weights, or a model beyond the memory budget, is
// rejected without touching memory for it.
int checkedReceptiveField(int in_channels, int out_channels, int receptive_field, bool bias, size_t num_weights,
                          LinearImplementation implementation)
{
    if (receptive_field < 1)
        throw std::runtime_error("Linear: receptive_field must be at least 1");
    const size_t expected = static_cast<size_t>(receptive_field) + (bias ? 1u : 0u);
    if (num_weights != expected)
        throw std::runtime_error("Params vector does not match expected size based on architecture parameters");
    if (in_channels >= 1 && out_channels >= 1) // otherwise the base reports the channel counts
        charge_model_memory(memoryBytes(in_channels, out_channels, receptive_field, implementation), "Linear");
    return receptive_field;
}

float dot(const float* a, const float* b, int n)
{
    return Eigen::Map<const Eigen::VectorXf>(a, n).dot(Eigen::Map<const Eigen::VectorXf>(b, n));
}
} // namespace

Linear::Linear(int in_channels_, int out_channels_, int receptive_field_, bool bias_,
               const std::vector<float>& weights, double expected_sample_rate_, LinearImplementation implementation_)
    : Buffer(in_channels_, out_channels_,
             checkedReceptiveField(in_channels_, out_channels_, receptive_field_, bias_, weights.size(),
                                   implementation_),
             expected_sample_rate_)
    , implementation(implementation_)
{
    impulse_response.assign(weights.begin(), weights.begin() + receptive_field_);
    // Reversed, so that it lines up with a history window stored oldest first.
    weight.assign(impulse_response.rbegin(), impulse_response.rend());
    bias = bias_ ? weights[static_cast<size_t>(receptive_field_)] : 0.0f;
    _configure_implementation();
}

Linear::~Linear() = default;

void Linear::SetMaxBufferSize(int max_buffer_size_)
{
    Buffer::SetMaxBufferSize(max_buffer_size_);
    _configure_implementation();
}

void Linear::_configure_implementation()
{
    if (usesFft(implementation, receptive_field))
    {
        active_implementation = LinearImplementation::PARTITIONED_FFT;
        _configure_fft_state();
    }
    else
    {
        active_implementation = LinearImplementation::DIRECT;
        fft_state.reset();
    }
}

void Linear::_configure_fft_state()
{
    auto state = std::make_unique<LinearFFTState>();
    const int rf = receptive_field;
    const int B = fftBlockSize(rf);
    const int N = 2 * B;
    state->block_size = B;
    state->fft_size = N;
    state->head_size = std::min(B, rf);
    state->num_partitions = rf > B ? (rf - 1) / B : 0;
    state->ring_size = 4 * B;
    state->position = 0;
    const int H = state->head_size;
    const int P = state->num_partitions;

    head_weight.assign(impulse_response.begin(), impulse_response.begin() + H);
    std::reverse(head_weight.begin(), head_weight.end());

    std::vector<float> taps(static_cast<size_t>(N));
    state->partition_spectra.resize(static_cast<size_t>(P));
    for (int p = 0; p < P; ++p)
    {
        std::fill(taps.begin(), taps.end(), 0.0f);
        const int first = H + p * B;
        const int count = std::min(B, rf - first);
        std::copy(impulse_response.begin() + first, impulse_response.begin() + first + count, taps.begin());
        state->fft.fwd(state->partition_spectra[static_cast<size_t>(p)], taps);
    }

    const int channels = std::min(in_channels, out_channels);
    state->channel_states.resize(static_cast<size_t>(channels));
    for (auto& cs : state->channel_states)
    {
        cs.input_block.assign(static_cast<size_t>(N), 0.0f);
        cs.input_spectra.assign(static_cast<size_t>(P), std::vector<std::complex<float>>(static_cast<size_t>(N)));
        cs.output_ring.assign(static_cast<size_t>(state->ring_size), 0.0f);
        cs.fill = 0;
        cs.spectrum_index = 0;
    }
    state->accumulator.assign(static_cast<size_t>(N), std::complex<float>(0.0f, 0.0f));
    state->time_scratch.assign(static_cast<size_t>(N), 0.0f);

    if (P >= 1)
    {
        // The transform builds its twiddle tables and work buffers for size N
        // on first use; do that here, not on the audio thread.
        std::vector<float> zeros(static_cast<size_t>(N), 0.0f);
        std::vector<std::complex<float>> spectrum(static_cast<size_t>(N));
        state->fft.fwd(spectrum, zeros);
        state->fft.inv(state->time_scratch, spectrum);
        std::fill(state->time_scratch.begin(), state->time_scratch.end(), 0.0f);
        if (!state->channel_states.empty())
        {
            // Same for the exact containers used while processing.
            auto& cs = state->channel_states.front();
            state->fft.fwd(cs.input_spectra.front(), cs.input_block);
            std::fill(cs.input_spectra.front().begin(), cs.input_spectra.front().end(), std::complex<float>());
        }
    }
    fft_state = std::move(state);
}

void Linear::process(float** input, float** output, int num_frames)
{
    if (active_implementation == LinearImplementation::PARTITIONED_FFT && fft_state)
        _process_fft(input, output, num_frames);
    else
        _process_direct(input, output, num_frames);
}

void Linear::_process_direct(float** input, float** output, int num_frames)
{
    _update_buffers_(input, num_frames);
    const int channels = std::min(in_channels, out_channels);
    for (int c = 0; c < channels; ++c)
    {
        const float* history = input_buffers[static_cast<size_t>(c)].data();
        for (int t = 0; t < num_frames; ++t)
        {
            // The window of receptive_field samples ending at frame t.
            const float* window = history + input_buffer_offset + t - receptive_field + 1;
            output[c][t] = bias + dot(weight.data(), window, receptive_field);
        }
    }
    for (int c = in_channels; c < out_channels; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0f);
    _advance_input_buffer_(num_frames);
}

void Linear::_process_fft(float** input, float** output, int num_frames)
{
    _update_buffers_(input, num_frames);
    LinearFFTState& s = *fft_state;
    const int channels = std::min(in_channels, out_channels);
    const int H = s.head_size;
    const std::int64_t start = s.position;
    // The ring length is a power of two (4 x 256, 512 or 1024).
    const std::int64_t mask = s.ring_size - 1;

    // Channels are independent, so each is taken through the whole block in
    // runs that end where its input block fills up; the position is set to
    // the newest frame while a transform runs, as the overlap-add needs it.
    for (int c = 0; c < channels; ++c)
    {
        auto& cs = s.channel_states[static_cast<size_t>(c)];
        const float* history = input_buffers[static_cast<size_t>(c)].data() + input_buffer_offset;
        float* out = output[c];
        int t = 0;
        while (t < num_frames)
        {
            const int run = s.num_partitions > 0 ? std::min(num_frames - t, s.block_size - cs.fill) : num_frames - t;
            for (int j = t; j < t + run; ++j)
            {
                float& slot = cs.output_ring[static_cast<size_t>((start + j) & mask)];
                const float tail = slot;
                slot = 0.0f;
                out[j] = tail + (bias + dot(head_weight.data(), history + j - H + 1, H));
            }
            if (s.num_partitions > 0)
            {
                // Taken from the history, not the caller's buffer, which may
                // already hold output when processing in place.
                std::copy(history + t, history + t + run, cs.input_block.begin() + cs.fill);
                cs.fill += run;
                if (cs.fill == s.block_size)
                {
                    s.position = start + t + run - 1;
                    _run_fft_block(c);
                }
            }
            t += run;
        }
    }
    for (int c = in_channels; c < out_channels; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0f);
    s.position = start + num_frames;
    _advance_input_buffer_(num_frames);
}

void Linear::_run_fft_block(int channel)
{
    LinearFFTState& s = *fft_state;
    auto& cs = s.channel_states[static_cast<size_t>(channel)];
    const int N = s.fft_size;
    const int B = s.block_size;
    const int P = s.num_partitions;

    auto& newest = cs.input_spectra[static_cast<size_t>(cs.spectrum_index)];
    s.fft.fwd(newest, cs.input_block);

    // Both operands are spectra of real signals, so the product is conjugate
    // symmetric: multiply the lower half and mirror it.
    const int half = N / 2;
    std::fill(s.accumulator.begin(), s.accumulator.end(), std::complex<float>(0.0f, 0.0f));
    for (int p = 0; p < P; ++p)
    {
        const int slot = ((cs.spectrum_index - p) % P + P) % P;
        const auto& x = cs.input_spectra[static_cast<size_t>(slot)];
        const auto& h = s.partition_spectra[static_cast<size_t>(p)];
        // Written out: std::complex's operator* checks for NaN and infinity
        // parts on every product, which made it the cost of the whole form.
        const float* hp = reinterpret_cast<const float*>(h.data());
        const float* xp = reinterpret_cast<const float*>(x.data());
        float* acc = reinterpret_cast<float*>(s.accumulator.data());
        for (int k = 0; k <= half; ++k)
        {
            const float hr = hp[2 * k], hi = hp[2 * k + 1], xr = xp[2 * k], xi = xp[2 * k + 1];
            acc[2 * k] += hr * xr - hi * xi;
            acc[2 * k + 1] += hr * xi + hi * xr;
        }
    }
    for (int k = half + 1; k < N; ++k)
        s.accumulator[static_cast<size_t>(k)] = std::conj(s.accumulator[static_cast<size_t>(N - k)]);

    s.fft.inv(s.time_scratch, s.accumulator);

    // A linear convolution of two B-long blocks has N - 1 terms; they belong
    // to the output samples after the one just produced.
    const std::int64_t start = s.position + s.head_size - B + 1;
    for (int i = 0; i < N - 1; ++i)
        cs.output_ring[static_cast<size_t>((start + i) % s.ring_size)] += s.time_scratch[static_cast<size_t>(i)];

    std::fill(cs.input_block.begin(), cs.input_block.begin() + B, 0.0f);
    cs.fill = 0;
    cs.spectrum_index = (cs.spectrum_index + 1) % P;
}

namespace linear
{
std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, weights, expected_sample_rate,
                                    implementation);
}

LinearConfig parse_config_json(const nlohmann::json& config)
{
    if (!config.is_object())
        throw std::runtime_error("Linear config must be a JSON object");
    for (const char* key : {"receptive_field", "bias"})
        if (!config.contains(key))
            throw std::runtime_error(std::string("Linear config is missing the required key \"") + key + "\"");

    LinearConfig result;
    result.receptive_field = json_to_int(config.at("receptive_field"), "Linear receptive_field");
    result.bias = config.at("bias").get<bool>();
    if (config.contains("in_channels"))
        result.in_channels = json_to_int(config.at("in_channels"), "Linear in_channels");
    if (config.contains("out_channels"))
        result.out_channels = json_to_int(config.at("out_channels"), "Linear out_channels");
    if (config.contains("implementation"))
        result.implementation = parse_implementation(config.at("implementation").get<std::string>());
    if (result.in_channels > kMaxLinearChannels || result.out_channels > kMaxLinearChannels)
        throw std::runtime_error("Linear: channel counts above " + std::to_string(kMaxLinearChannels)
                                 + " are not supported");
    return result;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*expected_sample_rate*/)
{
    return std::make_unique<LinearConfig>(parse_config_json(config));
}

LinearImplementation parse_implementation(const std::string& name)
{
    std::string lower = name;
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == "auto")
        return LinearImplementation::AUTO;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::DIRECT;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::PARTITIONED_FFT;
    throw std::runtime_error("Unsupported Linear implementation: " + name);
}

std::string implementation_to_string(LinearImplementation implementation)
{
    switch (implementation)
    {
    case LinearImplementation::AUTO:
        return "auto";
    case LinearImplementation::DIRECT:
        return "direct";
    case LinearImplementation::PARTITIONED_FFT:
        return "fft";
    }
    throw std::runtime_error("Unsupported Linear implementation enum");
}

namespace
{
const ConfigParserHelper registerLinear("Linear", create_config);
}
} // namespace linear
} // namespace nam
