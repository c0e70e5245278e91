#pragma once

// Test and demo models for the WaveNet architecture: configurations of the
// common shapes and complete model objects with reproducible seeded weights.
// Header-only apart from file writing, so benchmarks that link only the
// engine can use it too.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "nam/model.h"
#include "nam/wavenet_config.h"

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

// ---------------------------------------------------------------- inline part

namespace detail
{
// splitmix64: tiny, fast and the same on every platform and standard library,
// so a seed names the same model everywhere.
inline std::uint64_t nextRandom (std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

inline nlohmann::json plainArray (int inputSize, int channels, int headSize, bool headBias)
{
    nlohmann::json dilations = nlohmann::json::array();
    for (int d = 1; d <= 512; d *= 2)
        dilations.push_back (d);
    return { { "input_size", inputSize }, { "condition_size", 1 }, { "head_size", headSize },
             { "channels", channels },    { "kernel_size", 3 },     { "dilations", dilations },
             { "activation", "Tanh" },    { "gated", false },       { "head_bias", headBias } };
}

inline nlohmann::json twoArrayConfig (int first, int second)
{
    return { { "layers", { plainArray (1, first, second, false), plainArray (first, second, 1, true) } },
             { "head", nullptr },
             { "head_scale", 0.02 } };
}
} // namespace detail

inline std::vector<float> seededWeights (long count, std::uint64_t seed, float scale)
{
    std::vector<float> w (static_cast<size_t> (count < 0 ? 0 : count));
    std::uint64_t state = seed;
    for (auto& v : w)
    {
        const double u = static_cast<double> (detail::nextRandom (state) >> 11) * (1.0 / 9007199254740992.0); // [0, 1)
        v = static_cast<float> ((2.0 * u - 1.0) * scale);
    }
    return w;
}

inline long waveNetWeightCount (const nlohmann::json& config)
{
    const nlohmann::json& c = config.contains ("model") && config.at ("model").is_object() ? config.at ("model") : config;
    auto parsed = nam::wavenet::parse_config_json (c, c.contains ("condition_dsp") && !c.at ("condition_dsp").is_null()
                                                          ? c.at ("condition_dsp").value ("sample_rate", -1.0)
                                                          : -1.0);
    return nam::wavenet::count_weights (parsed->layer_array_params, parsed->head_params);
}

inline nlohmann::json makeWaveNetModel (const nlohmann::json& config, const WaveNetWeightOptions& options)
{
    std::vector<float> w = seededWeights (waveNetWeightCount (config), options.seed, options.weightScale);
    if (!w.empty())
        w.back() = options.headScale;
    nlohmann::json model = { { "version", options.version },
                             { "architecture", "WaveNet" },
                             { "config", config },
                             { "weights", w } };
    if (options.sampleRate > 0.0)
        model["sample_rate"] = options.sampleRate;
    return model;
}

inline nlohmann::json standardWaveNetConfig() { return detail::twoArrayConfig (16, 8); }

inline nlohmann::json liteWaveNetConfig() { return detail::twoArrayConfig (12, 6); }

inline nlohmann::json a2WaveNetConfig (int channels)
{
    static const int kernels[23] = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
    static const int dilations[23] = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
    nlohmann::json ks = nlohmann::json::array(), ds = nlohmann::json::array(), acts = nlohmann::json::array(),
                   gates = nlohmann::json::array(), secondary = nlohmann::json::array();
    for (int i = 0; i < 23; ++i)
    {
        ks.push_back (kernels[i]);
        ds.push_back (dilations[i]);
        acts.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
        gates.push_back ("none");
        secondary.push_back (nullptr);
    }
    nlohmann::json layer = { { "input_size", 1 },
                             { "condition_size", 1 },
                             { "channels", channels },
                             { "bottleneck", channels },
                             { "kernel_sizes", ks },
                             { "dilations", ds },
                             { "activation", acts },
                             { "gating_mode", gates },
                             { "secondary_activation", secondary },
                             { "head1x1", { { "active", false }, { "out_channels", 1 }, { "groups", 1 } } },
                             { "layer1x1", { { "active", true }, { "groups", 1 } } },
                             { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } },
                             { "groups_input", 1 },
                             { "groups_input_mixin", 1 } };
    return { { "layers", { layer } }, { "head", nullptr }, { "head_scale", 0.02 }, { "in_channels", 1 } };
}
} // namespace talwick::cli
