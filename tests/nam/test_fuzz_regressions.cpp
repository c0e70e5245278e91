// Model files the loader fuzzer found faults with, and the WaveNet size limits
// that fix the out-of-memory ones. Each damaged file must be refused with an
// exception that names the fault, before the model asks for its memory.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"
#include "nam/model.h"
#include "nam/wavenet_config.h"
#include "tools/talwick/model/WaveNetGenerator.h"

namespace
{
using json = nlohmann::json;

// Loads the model and returns the exception's message, or "<loaded>" when loading succeeds; that
// marker contains none of the expected messages, so a damaged file that loads fails its case.
std::string loadError (const json& model)
{
    try
    {
        // The built model is discarded; only whether loading throws, and with what message,
        // matters.
        nam::get_dsp (model, nam::DspLoadOptions { false });
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<loaded>";
}

// A small valid WaveNet layer. With kernel size 2 and dilations 1 and 2, its receptive field is 1
// + 1 + 2 = 4 frames, by the rule of 1 plus the sum of (kernel_size - 1) * dilation that the limit
// messages below bear out.
json layer()
{
    return { { "input_size", 1 },     { "condition_size", 1 }, { "channels", 2 },   { "kernel_size", 2 },
             { "dilations", { 1, 2 } }, { "activation", "Tanh" }, { "head_size", 1 }, { "head_bias", false } };
}

// Builds a full model file around the default layer, letting edit change the config in place
// first. The two default weights are far fewer than any model needs, so a case that reports a size
// limit shows that the limit is checked before the weight count.
json wavenetModel (const std::function<void (json& config)>& edit, std::vector<float> weights = { 0.1f, 0.2f })
{
    json config = { { "layers", { layer() } }, { "head_scale", 0.5 } };
    edit (config);
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", config }, { "weights", weights } };
}

struct Case
{
    const char* name;
    json model;
    std::string expected; // a part of the message
};

TEST (FuzzRegressions, DamagedModelFilesAreRefusedWithTheirFault)
{
    const std::vector<Case> cases {
        // The minimised reproducers (also in the fuzz corpus).
        { "input_size beyond int (was: allocation of exabytes)",
          json::parse (R"({"version": "0.5.4", "architecture": "WaveNet", "config": {"layers": [{"input_size":
              8888888888888888880, "condition_size": 0, "channels": 2, "head_size": 1, "kernel_size": 2, "dilations":
              [1, 2], "activation": "Tanh", "gated": false, "head_bias": false}], "head_scale": 0.5}, "weights":
              [0.044, 0.218, 0.179]})"),
          "input_size: 8888888888888888880 is out of the integer range" },
        { "input_size of 222 million (was: a 1.7 GB rechannel matrix)",
          json::parse (R"({"version": "0.5.4", "architecture": "WaveNet", "config": {"layers": [{"input_size":
              222222221, "condition_size": 4, "channels": 2, "head_size": 1, "kernel_size": 1, "dilations": [1, 2],
              "activation": "Tanh", "gated": false, "head_bias": false}], "head_scale": 0.5}, "weights": [1097,
              0.055, 0.147]})"),
          "WaveNet: input_size (222222221) is above the limit of 1024" },
        { "dilation of 1.3e64 (was: undefined float to int conversion)",
          json::parse (R"({"version": "0.5.4", "architecture": "WaveNet", "config": {"layers": [{"input_size": 1,
              "condition_size": 1, "channels": 2, "head_size": 1, "kernel_size": 2, "dilations":
              [13333333333333333333333333333333333333333333333333333333333333333, 2], "activation": "Tanh", "gated":
              false, "head_bias": false}], "head_scale": 0.5}, "weights": [1.044, -0.381, -0.225, 0.165]})"),
          "is out of the integer range" },

        // Every width, kernel and dilation the file sets is bounded.
        { "channels", wavenetModel ([] (json& c) { c["layers"][0]["channels"] = 1025; }),
          "WaveNet: channels (1025) is above the limit of 1024" },
        { "bottleneck", wavenetModel ([] (json& c) { c["layers"][0]["bottleneck"] = 100000; }),
          "WaveNet: bottleneck (100000) is above the limit of 1024" },
        { "condition_size", wavenetModel ([] (json& c) { c["layers"][0]["condition_size"] = 2000000000; }),
          "WaveNet: condition_size (2000000000) is above the limit of 1024" },
        { "head_size", wavenetModel ([] (json& c) { c["layers"][0]["head_size"] = 5000; }),
          "WaveNet: head_size (5000) is above the limit of 1024" },
        { "in_channels", wavenetModel ([] (json& c) { c["in_channels"] = 1100; }),
          "WaveNet: in_channels (1100) is above the limit of 1024" },
        { "head1x1 width",
          wavenetModel ([] (json& c) {
              // An active head1x1 with 3000 outputs, bounded like every other width.
              c["layers"][0]["head1x1"] = { { "active", true }, { "out_channels", 3000 }, { "groups", 1 } };
          }),
          "WaveNet: head1x1 out_channels (3000) is above the limit of 1024" },
        { "kernel_size", wavenetModel ([] (json& c) { c["layers"][0]["kernel_size"] = 1025; }),
          "WaveNet: kernel_size (1025) is above the limit of 1024" },
        { "head kernel_size",
          wavenetModel ([] (json& c) {
              c["layers"][0].erase ("head_size");
              // Replaces head_size with a head object whose kernel_size of 100000 must be refused.
              c["layers"][0]["head"] = { { "out_channels", 1 }, { "kernel_size", 100000 }, { "bias", false } };
          }),
          "WaveNet: head kernel_size (100000) is above the limit of 1024" },
        { "dilation", wavenetModel ([] (json& c) { c["layers"][0]["dilations"] = { 1, 65537 }; }),
          "WaveNet: dilation (65537) is above the limit of 65536" },
        { "post-stack head width",
          wavenetModel ([] (json& c) {
              // A head placed after the layer stack, 4096 channels wide.
              c["head"] = { { "channels", 4096 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } },
                            { "activation", "Tanh" } };
          }),
          "WaveNet: head channels (4096) is above the limit of 1024" },

        // Within the limits, but far too much memory together: 1024 x 2048 x
        // 64 taps of a grouped convolution need few weights but a full matrix.
        { "weights and history beyond 256 MB",
          wavenetModel ([] (json& c) {
              c["layers"][0]["channels"] = 1024;
              c["layers"][0]["groups_input"] = 1024;
              c["layers"][0]["kernel_size"] = 64;
              c["layers"][0]["gated"] = true;
          }),
          "WaveNet: the model file needs at least " },
        { "history beyond 256 MB", wavenetModel ([] (json& c) {
              // The receptive field here, 1 + 65536 + 65536 = 131073, is also over its limit, yet
              // the memory message is the one expected, so the memory check is reported first.
              c["layers"][0]["channels"] = 1024;
              c["layers"][0]["dilations"] = { 65536, 65536 };
          }),
          "WaveNet: the model file needs at least " },
        // Minutes of prewarm from a 3 KB file: 1024 taps 16384 frames apart.
        { "receptive field", wavenetModel ([] (json& c) {
              // 1 + 1023 * 16384 = 16760833 frames from a single layer with one channel.
              c["layers"][0]["channels"] = 1;
              c["layers"][0]["kernel_size"] = 1024;
              c["layers"][0]["dilations"] = { 16384 };
          }),
          "WaveNet: the receptive field reaches 16760833 frames, above the limit of 131072" },
        { "receptive field one past the limit", wavenetModel ([] (json& c) {
              // Kernel size 2 with two dilations of 65536 gives 1 + 65536 + 65536 = 131073, one
              // frame over the limit.
              c["layers"][0]["dilations"] = { 65536, 65536 };
          }),
          "WaveNet: the receptive field reaches 131073 frames, above the limit of 131072" },
        // A large model with a short weight list is refused by its weight
        // count, before its 64 MB of matrices are allocated.
        { "short weight list", wavenetModel ([] (json& c) {
              // 512 channels and a 64-tap kernel stay within every limit, so the two default
              // weights reach the weight count check.
              c["layers"][0]["channels"] = 512;
              c["layers"][0]["kernel_size"] = 64;
          }),
          "Weight mismatch: provided 2 weights, but the model expects more." },
    };
    // Each expected text only has to appear somewhere in the message; on failure the actual
    // message is printed by loading the model again.
    for (const auto& c : cases)
        EXPECT_NE (loadError (c.model).find (c.expected), std::string::npos)
            << c.name << ": " << loadError (c.model);
}

// The limits are inclusive, and a model at them loads and runs.
TEST (FuzzRegressions, ModelsAtTheLimitsLoad)
{
    // Each edit sets one value exactly at its limit: 1024 channels, kernel size 1024, dilation
    // 65536, and a receptive field of 1 + 65536 + 65535 = 131072.
    const std::vector<std::function<void (json&)>> edits {
        [] (json& l) {
            l["channels"] = 1024;
            l["kernel_size"] = 3;
            l["dilations"] = { 1 };
        },
        [] (json& l) {
            l["kernel_size"] = 1024;
            l["dilations"] = { 1, 4 };
        },
        [] (json& l) { l["dilations"] = { 65536, 1 }; },
        [] (json& l) { l["dilations"] = { 65536, 65535 }; }, // a receptive field of 131072 frames
    };
    for (const auto& edit : edits)
    {
        // Builds only the config, not a model file, so that weights of the exact count can be made
        // after parsing.
        json config = { { "layers", { layer() } }, { "head_scale", 0.5 } };
        edit (config["layers"][0]);
        auto parsed = nam::wavenet::parse_config_json (config, 48000.0);
        // The exact count the parsed layers need, so creation passes the weight check.
        const long count = nam::wavenet::count_weights (parsed->layer_array_params, parsed->head_params);
        auto dsp = parsed->create (talwick::cli::seededWeights (count, 1, 0.01f), 48000.0);
        ASSERT_NE (dsp, nullptr) << config.dump();
        // A short run must give finite output, showing that a model at its limits is usable and
        // not only accepted.
        dsp->Reset (48000.0, 64);
        std::vector<float> in (64, 0.25f), out (64, 0.0f);
        float* ip = in.data();
        float* op = out.data();
        dsp->process (&ip, &op, 64);
        for (float v : out)
            EXPECT_TRUE (std::isfinite (v)) << config.dump();
    }
}
} // namespace
