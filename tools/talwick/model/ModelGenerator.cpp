/*
 * Builds model JSON objects for the LSTM, ConvNet and Linear architectures with reproducible
 * weights. Each generate function counts the weights its shape needs, draws that many from
 * seededUniformWeights, adjusts some of them, builds the config and wraps both with makeModelJson.
 * saveModelFile writes the result and turns a FileError into std::runtime_error.
 */
#include "tools/talwick/model/ModelGenerator.h"

#include "tools/talwick/common/SafeFile.h"

#include <cmath>
#include <random>
#include <stdexcept>

namespace talwick::cli
{
std::vector<float> seededUniformWeights(size_t count, std::uint32_t seed, float scale)
{
    std::mt19937 rng(seed);
    std::vector<float> weights(count);
    for (auto& w : weights)
    {
        // Dividing the 32-bit draw by 2^32 gives [0, 1); the next line maps it to [-scale, scale),
        // e.g. a draw of 2^31 gives 0.
        const double unit = static_cast<double>(rng()) / 4294967296.0; // [0, 1)
        w = static_cast<float>((2.0 * unit - 1.0) * scale);
    }
    return weights;
}

nlohmann::json makeModelJson(const std::string& architecture, const nlohmann::json& config,
                             const std::vector<float>& weights, double sampleRate, const std::string& version)
{
    nlohmann::json model = {{"version", version},
                            {"architecture", architecture},
                            {"config", config},
                            {"weights", weights},
                            {"metadata", {{"generator", "talwick model generate"}}}};
    // A sampleRate of 0 or below leaves the "sample_rate" key out.
    if (sampleRate > 0.0)
        model["sample_rate"] = sampleRate;
    return model;
}

void saveModelFile(const std::filesystem::path& file, const nlohmann::json& model)
{
    try
    {
        writeFileSafely(file, model.dump() + '\n');
    }
    catch (const FileError& e)
    {
        throw std::runtime_error(e.what());
    }
}

size_t lstmWeightCount(const LstmShape& s)
{
    const size_t H = static_cast<size_t>(s.hiddenSize);
    // Output part: outChannels rows of H weights plus one bias each.
    size_t count = static_cast<size_t>(s.outChannels) * (H + 1);
    for (int l = 0; l < s.numLayers; ++l)
    {
        const size_t I = l == 0 ? static_cast<size_t>(s.inputSize) : H;
        // Per layer: 4H rows over input plus hidden, 4H biases and 2H more; the default shape (1
        // layer, input 1, hidden 8, out 1) gives 9 + 288 + 32 + 16 = 345.
        count += 4 * H * (I + H) + 4 * H + 2 * H;
    }
    return count;
}

nlohmann::json generateLstm(const LstmShape& s, std::uint32_t seed, double sampleRate)
{
    nlohmann::json config = {{"num_layers", s.numLayers}, {"input_size", s.inputSize}, {"hidden_size", s.hiddenSize}};
    // Channel counts are written only when they differ from 1.
    if (s.inChannels != 1)
        config["in_channels"] = s.inChannels;
    if (s.outChannels != 1)
        config["out_channels"] = s.outChannels;
    return makeModelJson("LSTM", config, seededUniformWeights(lstmWeightCount(s), seed), sampleRate);
}

size_t convNetWeightCount(const ConvNetShape& s)
{
    const size_t C = static_cast<size_t>(s.channels), G = static_cast<size_t>(s.groups);
    size_t count = static_cast<size_t>(s.outChannels) * (C + 1);
    for (size_t b = 0; b < s.dilations.size(); ++b)
    {
        const size_t in = b == 0 ? static_cast<size_t>(s.inChannels) : C;
        // Per block: 2*C*in/G weights (integer division), then 4C+1 batch-norm values or C biases;
        // the defaults give 5 + 25 + 3*49 = 177.
        count += 2 * C * in / G + (s.batchnorm ? 4 * C + 1 : C);
    }
    return count;
}

nlohmann::json generateConvNet(const ConvNetShape& s, std::uint32_t seed, double sampleRate)
{
    std::vector<float> w = seededUniformWeights(convNetWeightCount(s), seed);
    // Walks the same layout as convNetWeightCount, so p lands on each block's batch-norm values.
    if (s.batchnorm)
    {
        const size_t C = static_cast<size_t>(s.channels), G = static_cast<size_t>(s.groups);
        size_t p = 0;
        for (size_t b = 0; b < s.dilations.size(); ++b)
        {
            const size_t in = b == 0 ? static_cast<size_t>(s.inChannels) : C;
            p += 2 * C * in / G;
            for (size_t c = 0; c < C; ++c)
            {
                // The second and third runs of C in the 4C batch-norm values are forced into [0.5,
                // 1.0] with the default scale.
                float& var = w[p + C + c];
                var = 0.5f + std::fabs(var);
                float& gain = w[p + 2 * C + c];
                gain = 0.5f + std::fabs(gain);
            }
            p += 4 * C;
            // The value after the 4C run is the per-block +1 of the count, set to 1e-5 instead of
            // a random draw.
            w[p++] = 1e-5f; // eps
        }
    }
    nlohmann::json config = {{"channels", s.channels},
                             {"dilations", s.dilations},
                             {"batchnorm", s.batchnorm},
                             {"activation", s.activation}};
    if (s.groups != 1)
        config["groups"] = s.groups;
    if (s.inChannels != 1)
        config["in_channels"] = s.inChannels;
    if (s.outChannels != 1)
        config["out_channels"] = s.outChannels;
    return makeModelJson("ConvNet", config, w, sampleRate);
}

size_t linearWeightCount(const LinearShape& s)
{
    return static_cast<size_t>(s.receptiveField) + (s.bias ? 1u : 0u);
}

nlohmann::json generateLinear(const LinearShape& s, std::uint32_t seed, double sampleRate)
{
    const size_t n = static_cast<size_t>(s.receptiveField);
    std::vector<float> w = seededUniformWeights(linearWeightCount(s), seed);
    // Decay length is n/6 taps, at least 1; with n = 64 it is about 10.7, so tap 63 is scaled by
    // about 0.003.
    const double decay = std::max(1.0, static_cast<double>(n) / 6.0);
    for (size_t m = 0; m < n; ++m)
        w[m] = static_cast<float>(w[m] * std::exp(-static_cast<double>(m) / decay));
    // A receptive field of 0 has no tap 0; then only the bias, if any, is stored.
    if (n > 0)
        w[0] = 1.0f; // a clear direct path
    // The bias follows the n taps and ends at most 0.005 in magnitude.
    if (s.bias)
        w[n] *= 0.01f;
    nlohmann::json config = {{"receptive_field", s.receptiveField}, {"bias", s.bias}};
    if (s.implementation != "auto")
        config["implementation"] = s.implementation;
    if (s.inChannels != 1)
        config["in_channels"] = s.inChannels;
    if (s.outChannels != 1)
        config["out_channels"] = s.outChannels;
    return makeModelJson("Linear", config, w, sampleRate);
}
} // namespace talwick::cli
