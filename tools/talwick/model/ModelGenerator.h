#pragma once

// Model files with seeded pseudo-random weights, for tests, benchmarks and
// `talwick model generate`. The same shape and seed always give the same file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace talwick::cli
{
// Uniform in [-scale, scale] from a 32-bit Mersenne Twister; the conversion
// is done here, not by a standard distribution, so the values do not depend
// on the standard library.
std::vector<float> seededUniformWeights(size_t count, std::uint32_t seed, float scale = 0.5f);

// A complete model object around an architecture's config and weights.
nlohmann::json makeModelJson(const std::string& architecture, const nlohmann::json& config,
                             const std::vector<float>& weights, double sampleRate = 48000.0,
                             const std::string& version = "0.5.4");

// Writes the object as text through a temporary file beside the target, so
// a failed write leaves the old file as it was; throws std::runtime_error
// when it cannot.
void saveModelFile(const std::filesystem::path& file, const nlohmann::json& model);

struct LstmShape
{
    int numLayers = 1;
    int inputSize = 1;
    int hiddenSize = 8;
    int inChannels = 1;
    int outChannels = 1;
};
size_t lstmWeightCount(const LstmShape& shape);
nlohmann::json generateLstm(const LstmShape& shape, std::uint32_t seed, double sampleRate = 48000.0);

struct ConvNetShape
{
    int channels = 4;
    std::vector<int> dilations{1, 2, 4, 8};
    bool batchnorm = true;
    std::string activation = "Tanh";
    int groups = 1;
    int inChannels = 1;
    int outChannels = 1;
};
size_t convNetWeightCount(const ConvNetShape& shape);
// Batch-norm variances are made positive and eps small, so the model is sane.
nlohmann::json generateConvNet(const ConvNetShape& shape, std::uint32_t seed, double sampleRate = 48000.0);

struct LinearShape
{
    int receptiveField = 64;
    bool bias = true;
    std::string implementation = "auto";
    int inChannels = 1;
    int outChannels = 1;
};
size_t linearWeightCount(const LinearShape& shape);
// Taps decay exponentially over the length, so the gain stays moderate.
nlohmann::json generateLinear(const LinearShape& shape, std::uint32_t seed, double sampleRate = 48000.0);
} // namespace talwick::cli
