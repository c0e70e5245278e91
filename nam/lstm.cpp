/*
 * Builds and runs the LSTM model: a stack of cells that each keep a hidden state and a cell state,
 * followed by a linear head from the last cell's hidden state to the outputs. The constructor
 * checks the sizes and the exact length of the flat weight list and charges an estimate to the
 * memory budget. It then hands one shared iterator to each cell in turn and finally to the head,
 * so the list is read strictly in that order. process feeds one frame at a time through every cell
 * and then the head. parse_config_json and create_config turn JSON into an LSTMConfig, whose
 * create builds the model.
 */
#include "nam/lstm.h"

#include "nam/json_util.h"
#include "nam/memory_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "nam/activations.h"

namespace nam
{
namespace lstm
{
namespace
{
// Validation that must happen before the base class or any layer is built.
void checkSizes(int in_channels, int num_layers, int input_size, int hidden_size)
{
    // Zero layers is allowed: _process_sample then copies the input channels straight to the
    // outputs.
    if (num_layers < 0)
        throw std::runtime_error("LSTM: num_layers must not be negative");
    if (input_size < 1 || hidden_size < 1)
        throw std::runtime_error("LSTM: input_size and hidden_size must be at least 1");
    // input_vector has input_size entries and only the first in_channels of them are written per
    // frame, so this bound keeps those writes inside it; the remaining entries stay zero.
    if (in_channels > input_size)
        throw std::runtime_error("LSTM: in_channels (" + std::to_string(in_channels) + ") must not exceed input_size ("
                                 + std::to_string(input_size) + ")");
}
} // namespace

// ---------------------------------------------------------------------------
// LSTMCell

LSTMCell::LSTMCell(int input_size_, int hidden_size_, std::vector<float>::const_iterator& w)
    : input_size(input_size_), hidden_size(hidden_size_)
{
    // Each cell reads 4H(I+H) + 4H + 2H values; e.g. I = 1 and H = 2 read 24 + 8 + 2 + 2 = 36.
    const int I = input_size, H = hidden_size;
    // One product covers all four gates: the rows are grouped in quarters of H, and the columns
    // are the input followed by the previous hidden state.
    weights.resize(4 * H, I + H);
    for (int r = 0; r < 4 * H; ++r)
        for (int c = 0; c < I + H; ++c)
            weights(r, c) = *w++;
    biases.resize(4 * H);
    for (int r = 0; r < 4 * H; ++r)
        biases(r) = *w++;
    input_and_hidden = Eigen::VectorXf::Zero(I + H);
    for (int k = 0; k < H; ++k)
        input_and_hidden(I + k) = *w++;
    cell_state.resize(H);
    for (int k = 0; k < H; ++k)
        cell_state(k) = *w++;
    gate_values = Eigen::VectorXf::Zero(4 * H);
}

void LSTMCell::process_(const Eigen::Ref<const Eigen::VectorXf>& x)
{
    const int I = input_size, H = hidden_size;
    // Only the input part is replaced; the tail still holds the hidden state from the previous
    // step, or the initial one read from the weights.
    input_and_hidden.head(I) = x;
    gate_values.noalias() = weights * input_and_hidden;
    gate_values += biases;

    // The process-wide fast-tanh switch is read at every step, so turning it
    // on affects models that already exist.
    if (activations::Activation::using_fast_tanh)
    {
        // The logistic function written through tanh, sigma(v) = (tanh(v/2) + 1) / 2, so the fast
        // tanh serves both; e.g. v = 0 gives 0.5.
        auto sig = [](float v) { return 0.5f * (activations::fast_tanh(0.5f * v) + 1.0f); };
        for (int k = 0; k < H; ++k)
        {
            // New cell state = forget * old cell state + input gate * tanh(candidate), with the
            // quarters at offsets H, 0 and 2H.
            const float c = sig(gate_values(H + k)) * cell_state(k)
                            + sig(gate_values(k)) * activations::fast_tanh(gate_values(2 * H + k));
            cell_state(k) = c;
            // Writing the hidden state over the product's input is harmless here because this
            // step's product is already in gate_values.
            input_and_hidden(I + k) = sig(gate_values(3 * H + k)) * activations::fast_tanh(c);
        }
        return;
    }
    // Quarters in order: input gate, forget gate, cell candidate, output gate.
    // Eigen's vectorised logistic and tanh run all of them at once; calling
    // the library per element costs more than the matrix product.
    auto gates = gate_values.array();
    gates.head(2 * H) = gates.head(2 * H).logistic();
    gates.segment(2 * H, H) = gates.segment(2 * H, H).tanh();
    gates.tail(H) = gates.tail(H).logistic();
    // The gates are already activated here, and the update works coefficient by coefficient, so
    // cell_state can be updated in place without a copy.
    cell_state.array() = gates.segment(H, H) * cell_state.array() + gates.head(H) * gates.segment(2 * H, H);
    // The output gate times tanh of the new cell state becomes the hidden state that the next
    // layer, the head and this cell's next step read.
    input_and_hidden.tail(H).array() = gates.tail(H) * cell_state.array().tanh();
}

// ---------------------------------------------------------------------------
// LSTM

long long LSTM::expected_weight_count(int out_channels, int num_layers, int input_size, int hidden_size)
{
    // In long double first, so that absurd sizes are caught without overflow.
    const long double H = hidden_size, I = input_size, L = num_layers, O = out_channels;
    // The first layer has a 4H(I+H) matrix plus 6H values: 4H biases and the initial hidden and
    // cell states. Later layers take H inputs.
    const long double first = 4 * H * (I + H) + 6 * H;
    const long double later = 4 * H * (H + H) + 6 * H;
    const long double total = (L > 0 ? first + (L - 1) * later : 0) + O * (H + 1);
    // Half of the long long range leaves room for the exact sum below; a negative total from
    // negative sizes also returns -1 here.
    if (total < 0 || total > static_cast<long double>(std::numeric_limits<long long>::max() / 2))
        return -1;
    const long long h = hidden_size, i = input_size, l = num_layers, o = out_channels;
    // Example: O = 1, L = 1, I = 1, H = 2 gives 1 * 3 + 36 = 39.
    long long count = o * (h + 1);
    if (l > 0)
        count += 4 * h * (i + h) + 6 * h + (l - 1) * (4 * h * (2 * h) + 6 * h);
    return count;
}

LSTM::LSTM(int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size,
           const std::vector<float>& weights, double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_)
{
    checkSizes(in_channels_, num_layers, input_size, hidden_size);
    const long long expected = expected_weight_count(out_channels_, num_layers, input_size, hidden_size);
    // The length must match exactly: the iterator below reads exactly the expected number of
    // values and has no end check of its own.
    if (expected < 0 || static_cast<long long>(weights.size()) != expected)
        throw std::runtime_error("LSTM: the weight list has " + std::to_string(weights.size())
                                 + " values but a model of this size needs "
                                 + (expected < 0 ? std::string("more than can be stored") : std::to_string(expected)));

    // The matrices hold the weights; each layer adds its state vectors and a
    // fixed cost for its objects, so thousands of tiny layers count too.
    const long double H = hidden_size;
    // Example: the 39-weight model above charges 39 + (14 + 1 + 64) + 1 + 1 = 120 floats, which is
    // 480 bytes.
    charge_model_memory((static_cast<long double>(expected) + num_layers * (7.0L * H + input_size + 64.0L) + input_size
                         + out_channels_)
                            * sizeof(float),
                        "LSTM");

    // One iterator walks the whole list, and each cell advances it past its own values, so the
    // cells must be built in layer order before the head reads its part.
    auto w = weights.cbegin();
    // Reserving first keeps the cells from being moved while the vector grows.
    layers.reserve(static_cast<size_t>(num_layers));
    for (int l = 0; l < num_layers; ++l)
        layers.emplace_back(l == 0 ? input_size : hidden_size, hidden_size, w);
    // The head weights follow all the layers, row by row (out_channels x H), then come
    // out_channels biases.
    head_weights.resize(out_channels_, hidden_size);
    for (int r = 0; r < out_channels_; ++r)
        for (int c = 0; c < hidden_size; ++c)
            head_weights(r, c) = *w++;
    head_bias.resize(out_channels_);
    for (int r = 0; r < out_channels_; ++r)
        head_bias(r) = *w++;
    input_vector = Eigen::VectorXf::Zero(input_size);
    output_vector = Eigen::VectorXf::Zero(out_channels_);
}

int LSTM::GetPrewarmSamples()
{
    // Half a second at the model's rate. Rates above any real audio rate are
    // capped, so a damaged file cannot make a reset run for minutes.
    constexpr double kMaxRate = 768000.0;
    // e.g. 48000 Hz gives 24000 samples. A NaN rate makes std::min return NaN, and the check below
    // turns that into 1, as it does for any rate under 2 Hz.
    const double half = std::min(expected_sample_rate, kMaxRate) * 0.5;
    if (!(half >= 1.0))
        return 1;
    if (half >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(half);
}

void LSTM::_process_sample()
{
    if (layers.empty())
    {
        // With no layers, the input channels are copied to the output channels they share, e.g. 2
        // in and 1 out copies channel 0; any further outputs stay zero.
        const int shared = std::min(in_channels, out_channels);
        output_vector.setZero();
        for (int c = 0; c < shared && c < input_vector.size(); ++c)
            output_vector(c) = input_vector(c);
        return;
    }
    // Each layer's hidden state is a view into that cell, and the next cell reads it before
    // anything overwrites it.
    layers.front().process_(input_vector);
    for (size_t l = 1; l < layers.size(); ++l)
        layers[l].process_(layers[l - 1].hidden_state());
    // The head multiplies the out_channels x H matrix by the last hidden state and adds the bias.
    output_vector.noalias() = head_weights * layers.back().hidden_state();
    output_vector += head_bias;
}

void LSTM::process(float** input, float** output, int num_frames)
{
    for (int t = 0; t < num_frames; ++t)
    {
        // Frames go through one at a time because each cell's state after frame t is part of the
        // input to frame t+1.
        for (int c = 0; c < in_channels; ++c)
            input_vector(c) = input[c][t];
        _process_sample();
        for (int c = 0; c < out_channels; ++c)
            output[c][t] = output_vector(c);
    }
}

// ---------------------------------------------------------------------------
// Configuration

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                  expected_sample_rate);
}

LSTMConfig parse_config_json(const nlohmann::json& config)
{
    // Only the three size keys are required; in_channels and out_channels keep the LSTMConfig
    // defaults of 1 when absent.
    if (!config.is_object())
        throw std::runtime_error("LSTM config must be a JSON object");
    for (const char* key : {"num_layers", "input_size", "hidden_size"})
        if (!config.contains(key))
            throw std::runtime_error(std::string("LSTM config is missing the required key \"") + key + "\"");
    LSTMConfig result;
    result.num_layers = json_to_int(config.at("num_layers"), "LSTM num_layers");
    result.input_size = json_to_int(config.at("input_size"), "LSTM input_size");
    result.hidden_size = json_to_int(config.at("hidden_size"), "LSTM hidden_size");
    if (config.contains("in_channels"))
        result.in_channels = json_to_int(config.at("in_channels"), "LSTM in_channels");
    if (config.contains("out_channels"))
        result.out_channels = json_to_int(config.at("out_channels"), "LSTM out_channels");
    return result;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*expected_sample_rate*/)
{
    return std::make_unique<LSTMConfig>(parse_config_json(config));
}

namespace
{
// A namespace-scope object, so it is built during static initialization; it pairs the name "LSTM"
// with create_config.
const ConfigParserHelper registerLstm("LSTM", create_config);
}
} // namespace lstm
} // namespace nam
