#pragma once

// Test and demo models for the WaveNet architecture: configurations of the
// common shapes and complete model objects with reproducible seeded weights.

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace talwick::cli
{
struct WaveNetWeightOptions
{
    std::uint64_t seed = 1;
    // Weights are drawn uniformly from [-weightScale, weightScale]; small
    // enough that deep stacks stay in a sensible range.
    float weightScale = 0.15f;
    // The last weight of the list, which the model uses as its output scale.
    float headScale = 1.0f;
    double sampleRate = 48000.0; // <= 0: the file has no "sample_rate"
    std::string version = "0.5.4";
};

// Number of weights (head_scale included) that a "WaveNet" config reads.
// Throws what the engine's parser throws for an invalid config.
long waveNetWeightCount (const nlohmann::json& config);

// A complete "WaveNet" model object (version, architecture, config, weights,
// sample_rate) for the given config.
nlohmann::json makeWaveNetModel (const nlohmann::json& config, const WaveNetWeightOptions& options = {});

// The same seeded values for an arbitrary count (the generator behind
// makeWaveNetModel).
std::vector<float> seededWeights (long count, std::uint64_t seed, float scale);

// Two arrays of ten layers (dilations 1...512, kernel 3, Tanh): 16 channels
// into a head of 8, then 8 channels into a head of 1.
nlohmann::json standardWaveNetConfig();
// The same with 12 and 6 channels.
nlohmann::json liteWaveNetConfig();
// The 23-layer LeakyReLU shape that the engine runs through its A2 fast path;
// channels is 3 or 8.
nlohmann::json a2WaveNetConfig (int channels);

// Writes a model object as a "*.nam" file. Returns false when the file cannot
// be written.
bool writeModelFile (const std::filesystem::path& path, const nlohmann::json& model);
} // namespace talwick::cli
