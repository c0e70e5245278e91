// The "WaveNet" config: what it reads, its defaults, and every way it is
// rejected, with the exact messages.

#include <gtest/gtest.h>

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
using nam::wavenet::GatingMode;
using nam::activations::ActivationType;

// Tests for the WaveNet config build JSON from one base layer array, change one key, and check
// either the exact exception text or the fields that were parsed. loadError wraps a config in a
// full model document, with a weight count taken from the generator, and runs get_dsp. It returns
// the exception text, or "<loaded>" if loading succeeds. messageOf does the same for direct
// constructor calls and marks exceptions of the wrong type. params parses one layer array alone,
// so it skips the checks that span the whole model. smallModel builds a complete model to nest as
// condition_dsp.
json baseLayer()
{
    // These values appear in many expected messages. Four channels gives the "(4)" in the groups
    // and bottleneck cases, and three dilations give "dilations size (3)". Changing any of them
    // changes those strings.
    return { { "input_size", 1 },  { "condition_size", 1 },  { "channels", 4 },     { "kernel_size", 3 },
             { "dilations", { 1, 2, 4 } }, { "activation", "Tanh" }, { "head_size", 1 }, { "head_bias", true } };
}

// A head_scale of 0.5 is read back as 0.5f in ReadsDefaultsAndLegacyForms. Leaving head_scale out
// is one of the configs that must throw.
json baseConfig() { return { { "layers", { baseLayer() } }, { "head_scale", 0.5 } }; }

// Each call starts from a fresh base config, so the edits of one case never leak into another.
// Only layer array 0 is handed to the editor.
json withLayer (const std::function<void (json&)>& edit)
{
    json c = baseConfig();
    edit (c["layers"][0]);
    return c;
}

// weightDelta moves the weight count off the correct value to trigger a mismatch. rate becomes the
// model's sample_rate, which the condition-model tests compare against.
std::string loadError (const json& config, long weightDelta = 0, double rate = 48000.0)
{
    try
    {
        json model;
        long count = 0;
        try
        {
            // The generator may throw on the same bad configs the loader rejects, so its failure
            // is caught here and does not stand in for the loader's message.
            count = talwick::cli::waveNetWeightCount (config);
        }
        catch (...)
        {
            count = 10; // the load below reports the config's own error
        }
        model = { { "version", "0.5.4" },
                  { "architecture", "WaveNet" },
                  { "config", config },
                  { "weights", talwick::cli::seededWeights (count + weightDelta, 1, 0.1f) },
                  { "sample_rate", rate } };
        // The returned DSP is discarded. Only whether loading throws matters.
        nam::get_dsp (model);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<loaded>";
}

// The handler for Ex is tried first. Any other std::exception comes back with a "<wrong exception
// type>" prefix, so a test that pins the type fails visibly. Exceptions not derived from
// std::exception are not caught here.
template <typename Ex>
std::string messageOf (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Ex& e)
    {
        return e.what();
    }
    catch (const std::exception& e)
    {
        return std::string ("<wrong exception type> ") + e.what();
    }
    return "<no exception>";
}

// i is both the array that is read and the index passed to the parser. That index is the number in
// the "Layer array i:" prefix of its messages.
nam::wavenet::LayerArrayParams params (const json& config, size_t i = 0)
{
    return nam::wavenet::parse_layer_array_json (config.at ("layers").at (i), i);
}

// input_size and condition_size follow inChannels, so the nested model is consistent in itself.
// headSize sets the nested model's output width, which ConditionModelChecks reports as "output
// channels of condition DSP".
json smallModel (int inChannels, int headSize, double rate, std::uint64_t seed)
{
    json layer = baseLayer();
    layer["input_size"] = inChannels;
    layer["condition_size"] = inChannels;
    layer["head_size"] = headSize;
    json cfg = { { "layers", { layer } }, { "head_scale", 1.0 }, { "in_channels", inChannels } };
    talwick::cli::WaveNetWeightOptions o;
    o.seed = seed;
    o.sampleRate = rate;
    return talwick::cli::makeWaveNetModel (cfg, o);
}
} // namespace

TEST (WaveNetConfig, RejectedConfigsWithExactMessages)
{
    struct Case
    {
        const char* name;
        json config;
        std::string message;
    };
    // The second array's input_size of 4 matches the first array's 4 channels, so that check
    // passes. Its 3 channels against the first array's head_size of 2 is the only fault.
    json twoArrays = baseConfig();
    twoArrays["layers"][0]["head_size"] = 2;
    twoArrays["layers"].push_back (baseLayer());
    twoArrays["layers"][1]["input_size"] = 4;
    twoArrays["layers"][1]["channels"] = 3;

    // An empty kernel_sizes list on the top-level head yields "head.kernel_sizes must be
    // non-empty".
    json headNoKernels = baseConfig();
    headNoKernels["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", json::array() }, { "activation", "Tanh" } };
    json headWrongIn = headNoKernels;
    headWrongIn["head"]["kernel_sizes"] = { 1 };
    headWrongIn["head"]["in_channels"] = 3;
    // With in_channels removed, the width check against head_size no longer fires, so the 0 entry
    // in kernel_sizes is what gets rejected.
    json headZeroKernel = headWrongIn;
    headZeroKernel["head"].erase ("in_channels");
    headZeroKernel["head"]["kernel_sizes"] = { 2, 0 };

    json wideHead = twoArrays; // second array's head sum is 3 wide, the first array hands over 2
    wideHead["layers"][1]["channels"] = 2;
    wideHead["layers"][1]["input_size"] = 4;
    // A head1x1 with 3 output channels makes the second array's head input 3 wide. Its channels of
    // 2 already match the first array's head_size, so only the width check fails.
    wideHead["layers"][1]["head1x1"] = { { "active", true }, { "out_channels", 3 }, { "groups", 1 } };

    const std::vector<Case> cases {
        { "kernel_size and kernel_sizes", withLayer ([] (json& l) { l["kernel_sizes"] = { 3, 3, 3 }; }),
          "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided" },
        { "no kernel size", withLayer ([] (json& l) { l.erase ("kernel_size"); }),
          "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided" },
        { "kernel_sizes not array", withLayer ([] (json& l) { l.erase ("kernel_size"); l["kernel_sizes"] = 3; }),
          "Layer array 0: kernel_sizes must be an array" },
        { "kernel_sizes length", withLayer ([] (json& l) { l.erase ("kernel_size"); l["kernel_sizes"] = { 3, 3 }; }),
          "Layer array 0: kernel_sizes array size (2) must match dilations size (3)" },
        { "activation length", withLayer ([] (json& l) { l["activation"] = { "Tanh", "ReLU" }; }),
          "Layer array 0: activation array size (2) must match dilations size (3)" },
        { "gating name", withLayer ([] (json& l) { l["gating_mode"] = "sometimes"; }), "Invalid gating_mode: sometimes" },
        { "gating name in array", withLayer ([] (json& l) { l["gating_mode"] = { "none", "Gated", "none" }; }),
          "Invalid gating_mode: Gated" },
        { "gating length", withLayer ([] (json& l) { l["gating_mode"] = { "none", "gated" }; }),
          "Layer array 0: gating_mode array size (2) must match dilations size (3)" },
        { "secondary too short at layer 1",
          withLayer ([] (json& l) {
              // Layer 1 is blended but the secondary list has one entry. The lookup for layer 1
              // fails first, which gives the "at least 2" message rather than the length message
              // of the next case.
              l["dilations"] = { 1, 2 };
              l["gating_mode"] = { "none", "blended" };
              l["secondary_activation"] = { "Tanh" };
          }),
          "Layer array 0: secondary_activation array size must be at least 2" },
        { "secondary length",
          withLayer ([] (json& l) {
              // Only layer 0 gates, so every per-layer lookup is in range. The whole-length
              // comparison against three dilations is what fails.
              l["gating_mode"] = { "gated", "none", "none" };
              l["secondary_activation"] = { "Tanh", "Tanh" };
          }),
          "Layer array 0: secondary_activation array size (2) must match dilations size (3)" },
        { "no head", withLayer ([] (json& l) { l.erase ("head_size"); }),
          "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
          "'head_bias'" },
        { "head not object", withLayer ([] (json& l) { l["head"] = 3; }), "Layer array 0: 'head' must be a JSON object" },
        { "head kernel 0",
          withLayer ([] (json& l) { l["head"] = { { "out_channels", 1 }, { "kernel_size", 0 }, { "bias", true } }; }),
          "Layer array 0: head.kernel_size must be >= 1" },
        { "layer1x1 post FiLM without layer1x1",
          withLayer ([] (json& l) {
              // With layer1x1 off, an active post-layer1x1 FiLM (an empty object turns a FiLM on)
              // is rejected.
              l["layer1x1"] = { { "active", false }, { "groups", 1 } };
              l["layer1x1_post_film"] = json::object();
          }),
          "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false" },
        { "empty dilations", withLayer ([] (json& l) { l["dilations"] = json::array(); }),
          "LayerArrayParams: kernel_sizes must not be empty" },
        { "no layer arrays", json { { "layers", json::array() }, { "head_scale", 1 } },
          "WaveNet config requires at least one layer array" },
        { "null layers", json { { "layers", nullptr }, { "head_scale", 1 } },
          "WaveNet config requires at least one layer array" },
        { "head in_channels", headWrongIn, "WaveNet config: head.in_channels (3) must equal last layer's head_size (1)" },
        { "head kernels empty", headNoKernels, "WaveNet config: head.kernel_sizes must be non-empty" },
        { "head kernel entry 0", headZeroKernel, "WaveNet Head: kernel_sizes entries must be >= 1" },
        { "head 1x1 post FiLM without head 1x1", withLayer ([] (json& l) { l["head1x1_post_film"] = json::object(); }),
          "Do not use post-head 1x1 FiLM if there is no head 1x1" },
        { "bottleneck without layer1x1",
          withLayer ([] (json& l) {
              // With layer1x1 off, the bottleneck must equal channels, so 2 against 4 throws.
              l["layer1x1"] = { { "active", false }, { "groups", 1 } };
              l["bottleneck"] = 2;
          }),
          "When layer1x1.active is false, bottleneck (2) must equal channels (4)" },
        { "conv groups", withLayer ([] (json& l) { l["groups_input"] = 3; }), "in_channels (4) must be divisible by numGroups (3)" },
        { "conv groups out", withLayer ([] (json& l) { l["groups_input"] = 2; l["bottleneck"] = 3; l["channels"] = 4; }),
          "out_channels (3) must be divisible by numGroups (2)" },
        { "mixin groups", withLayer ([] (json& l) { l["groups_input_mixin"] = 2; }),
          "in_channels (1) must be divisible by numGroups (2)" },
        { "layer1x1 groups", withLayer ([] (json& l) { l["layer1x1"] = { { "active", true }, { "groups", 3 } }; }),
          "in_channels (4) must be divisible by numGroups (3)" },
        { "FiLM groups", withLayer ([] (json& l) { l["conv_post_film"] = { { "groups", 2 } }; }),
          "in_channels (1) must be divisible by numGroups (2)" },
        { "channels of layer 1", twoArrays, "channels of layer 1 (3) doesn't match head_size of preceding layer (2)" },
        { "head sum width of layer 1", wideHead, "head input width of layer 1 (3) doesn't match head_size of preceding layer (2)" },
        { "input_size of layer 0", withLayer ([] (json& l) { l["input_size"] = 2; }),
          "input_size of layer 0 (2) doesn't match the input channels of WaveNet (1)" },
        { "condition_size without condition model", withLayer ([] (json& l) { l["condition_size"] = 2; }),
          "condition_size of layer 0 (2) doesn't match input channels of WaveNet (1)" },
    };
    // Cases are independent. The case name is printed on failure to say which one broke.
    for (const auto& c : cases)
        EXPECT_EQ (loadError (c.config), c.message) << c.name;

    // Errors of the second array name it.
    json second = twoArrays;
    // Setting channels to 2 clears the earlier channel mismatch, so the duplicated kernel key is
    // the first error, and its prefix names array 1.
    second["layers"][1]["channels"] = 2;
    second["layers"][1]["kernel_sizes"] = { 3 };
    EXPECT_EQ (loadError (second), "Layer array 1: only one of kernel_size (int) or kernel_sizes (array) may be provided");
    // The input of array 1 must equal the 4 channels of array 0, so 5 is rejected with both
    // numbers in the message.
    second["layers"][1].erase ("kernel_sizes");
    second["layers"][1]["input_size"] = 5;
    EXPECT_EQ (loadError (second), "input_size of layer 1 (5) doesn't match the channels of preceding layer (4)");
}

TEST (WaveNetConfig, KeysReadWithoutDefaultsMustBePresent)
{
    // Each config lacks a key that is read without a default, or gives one of the wrong type or
    // spelling. Only the throw is checked, whatever its type.
    const std::vector<json> configs {
        json { { "layers", { baseLayer() } } }, // no head_scale
        withLayer ([] (json& l) { l["layer1x1"] = { { "active", true } }; }),
        withLayer ([] (json& l) { l["layer1x1"] = { { "groups", 1 } }; }),
        withLayer ([] (json& l) { l["head1x1"] = { { "active", true }, { "groups", 1 } }; }),
        withLayer ([] (json& l) { l.erase ("head_bias"); }),
        withLayer ([] (json& l) { l.erase ("channels"); }),
        withLayer ([] (json& l) { l["channels"] = "4"; }),
        withLayer ([] (json& l) { l["gating_mode"] = { "none", 1, "none" }; }),
        withLayer ([] (json& l) { l["activation"] = "tanh"; }),
        withLayer ([] (json& l) { l["conv_pre_film"] = 3; }),
    };
    for (const auto& c : configs)
        EXPECT_THROW (nam::wavenet::parse_config_json (c, 48000.0), std::exception) << c.dump();
    // Activation names are case-sensitive: "Tanh" loads but "tanh" throws with this message.
    EXPECT_EQ (messageOf<std::runtime_error> ([] { nam::wavenet::parse_config_json (withLayer ([] (json& l) { l["activation"] = "tanh"; }), 48000.0); }),
               "Unknown activation type: tanh");
}

TEST (WaveNetConfig, IntegersOutsideTheIntRangeAreRejected)
{
    // The values cover an oversized double, a huge unsigned value, negative values and 4294967297,
    // which is 2^32 + 1 and would wrap to 1 if cut to 32 bits. Each must be rejected, not
    // truncated.
    const std::vector<json> configs {
        withLayer ([] (json& l) { l["channels"] = 1e25; }),
        withLayer ([] (json& l) { l["dilations"] = { 1, 8888888888888888880ull, 4 }; }),
        withLayer ([] (json& l) { l.erase ("kernel_size"); l["kernel_sizes"] = { 3, -3e12, 3 }; }),
        withLayer ([] (json& l) { l["head_size"] = -1e300; }),
        withLayer ([] (json& l) { l["conv_pre_film"] = { { "groups", 4294967297.0 } }; }),
    };
    for (const auto& c : configs)
    {
        const std::string m = loadError (c);
        // Only the shared phrase is checked, since the rest of each message varies from case to
        // case.
        EXPECT_NE (m.find ("is out of the integer range"), std::string::npos) << m;
    }
}

TEST (WaveNetConfig, WeightCountMismatch)
{
    const json config = baseConfig();
    const long count = talwick::cli::waveNetWeightCount (config);
    // rechannel 4, three layers of (conv 4x4x3 + 4, mixin 4, 1x1 16 + 4), head 4 + 1, head_scale.
    EXPECT_EQ (count, 4 + 3 * (48 + 4 + 4 + 16 + 4) + 5 + 1);
    // One weight too many: the message gives the number assigned, then the number provided.
    EXPECT_EQ (loadError (config, +1), "Weight mismatch: assigned " + std::to_string (count) + " weights, but "
                                           + std::to_string (count + 1) + " were provided.");
    // Too few weights are reported as the number provided, with no expected total.
    EXPECT_EQ (loadError (config, -1),
               "Weight mismatch: provided " + std::to_string (count - 1) + " weights, but the model expects more.");
    // Subtracting the whole count leaves an empty weight list, which gives the same short-count
    // message with 0.
    EXPECT_EQ (loadError (config, -count), "Weight mismatch: provided 0 weights, but the model expects more.");
    EXPECT_EQ (loadError (config, 0), "<loaded>");
}

TEST (WaveNetConfig, ConditionModelChecks)
{
    // A condition model trained at another rate.
    json cfg = baseConfig();
    // The nested model runs at 44100 while loadError's default rate is 48000.
    cfg["condition_dsp"] = smallModel (1, 1, 44100.0, 2);
    EXPECT_EQ (loadError (cfg), "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000)");
    json cfgNoRate = cfg;
    cfgNoRate["condition_dsp"].erase ("sample_rate");
    // With sample_rate removed, the nested model reports an expected rate of -1, which still fails
    // the match.
    EXPECT_EQ (loadError (cfgNoRate), "Condition DSP expected sample rate (-1) doesn't match WaveNet expected sample rate (48000)");

    // Two condition channels feeding layers that expect one.
    cfg["condition_dsp"] = smallModel (1, 2, 48000.0, 2);
    // A head_size of 2 gives the condition model two outputs, against layer 0's condition_size of
    // 1.
    EXPECT_EQ (loadError (cfg), "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2)");
    // loadError recounts weights from the edited config, so raising condition_size alone is enough
    // to load.
    cfg["layers"][0]["condition_size"] = 2;
    EXPECT_EQ (loadError (cfg), "<loaded>");

    // A condition model with two inputs under a one-input WaveNet.
    cfg["condition_dsp"] = smallModel (2, 2, 48000.0, 2);
    // The nested model's in_channels of 2 differs from the outer WaveNet's default of 1.
    EXPECT_EQ (loadError (cfg), "input channels of WaveNet (1) don't match input channels of condition DSP (2)");
}

TEST (WaveNetConfig, ReadsDefaultsAndLegacyForms)
{
    // kernel_size repeats for every dilation; no gating; layer1x1 on.
    auto p = params (baseConfig());
    // A single kernel_size is repeated once per dilation.
    EXPECT_EQ (p.kernel_sizes, (std::vector<int> { 3, 3, 3 }));
    EXPECT_EQ (p.gating_modes, (std::vector<GatingMode> (3, GatingMode::NONE)));
    EXPECT_TRUE (p.layer1x1.active);
    EXPECT_EQ (p.layer1x1.groups, 1);
    EXPECT_FALSE (p.head1x1.active);
    // With no bottleneck key, it takes the value of channels, which is 4.
    EXPECT_EQ (p.bottleneck, 4);
    EXPECT_EQ (p.head_kernel_size, 1);
    EXPECT_TRUE (p.head_bias);
    // Every FiLM slot is off when no FiLM key is present.
    for (int s = 0; s < nam::wavenet::kNumFilmSlots; ++s)
        EXPECT_FALSE (p.film (s).active);

    // "gated": true gates with Sigmoid whatever "secondary_activation" says.
    p = params (withLayer ([] (json& l) {
        // "gated": true sets GATED on all three layers and takes Sigmoid, even though the
        // secondary activation names no valid type.
        l["gated"] = true;
        l["secondary_activation"] = "Nonsense";
    }));
    EXPECT_EQ (p.gating_modes, (std::vector<GatingMode> (3, GatingMode::GATED)));
    for (const auto& s : p.secondary_activation_configs)
        EXPECT_EQ (s.type, ActivationType::Sigmoid);

    // A gating mode without secondary activation gates with Sigmoid; with one,
    // uses it.
    p = params (withLayer ([] (json& l) { l["gating_mode"] = "gated"; }));
    // A single gating_mode string applies to every layer, so index 2 is gated too and falls back
    // to Sigmoid.
    EXPECT_EQ (p.secondary_activation_configs[2].type, ActivationType::Sigmoid);
    p = params (withLayer ([] (json& l) {
        l["gating_mode"] = "blended";
        l["secondary_activation"] = "Hardtanh";
    }));
    // A single secondary_activation string is used for every layer, here read at layer 1.
    EXPECT_EQ (p.gating_modes[1], GatingMode::BLENDED);
    EXPECT_EQ (p.secondary_activation_configs[1].type, ActivationType::Hardtanh);
    p = params (withLayer ([] (json& l) {
        l["gating_mode"] = { "none", "gated", "blended" };
        l["secondary_activation"] = { "ReLU", "Tanh", "Softsign" };
    }));
    // In the array forms, entry i of gating_mode and secondary_activation belongs to dilation i.
    EXPECT_EQ (p.gating_modes, (std::vector<GatingMode> { GatingMode::NONE, GatingMode::GATED, GatingMode::BLENDED }));
    EXPECT_EQ (p.secondary_activation_configs[1].type, ActivationType::Tanh);
    EXPECT_EQ (p.secondary_activation_configs[2].type, ActivationType::Softsign);

    // FiLMs: false and absent are off; {} is on with shift and one group.
    p = params (withLayer ([] (json& l) {
        l["conv_pre_film"] = false;
        l["conv_post_film"] = json::object();
        l["activation_post_film"] = { { "active", false } };
        l["input_mixin_post_film"] = { { "shift", false }, { "groups", 1 } };
    }));
    // false switches a FiLM off. An empty object switches it on with shift and one group. An
    // object with "active": false is off. Keys given in the object override the defaults.
    EXPECT_FALSE (p.conv_pre_film.active);
    EXPECT_TRUE (p.conv_post_film.active);
    EXPECT_TRUE (p.conv_post_film.shift);
    EXPECT_EQ (p.conv_post_film.groups, 1);
    EXPECT_FALSE (p.activation_post_film.active);
    EXPECT_TRUE (p.input_mixin_post_film.active);
    EXPECT_FALSE (p.input_mixin_post_film.shift);

    // A layer array's "head": null falls back to head_size / head_bias; the
    // new head object carries a kernel.
    p = params (withLayer ([] (json& l) { l["head"] = nullptr; }));
    // A null head object falls back to the legacy head_size and head_bias keys.
    EXPECT_EQ (p.head_size, 1);
    p = params (withLayer ([] (json& l) {
        l.erase ("head_size");
        l["head"] = { { "out_channels", 2 }, { "kernel_size", 5 }, { "bias", false } };
    }));
    // The head object's out_channels becomes head_size, and its kernel_size and bias are read from
    // it as well.
    EXPECT_EQ (p.head_size, 2);
    EXPECT_EQ (p.head_kernel_size, 5);
    EXPECT_FALSE (p.head_bias);

    // Top level: "head": null is no post-stack head; in_channels defaults to 1.
    json c = baseConfig();
    // At the top level, a null head means no post-stack head. It is not an error.
    c["head"] = nullptr;
    auto wc = nam::wavenet::parse_config_json (c, 48000.0);
    EXPECT_FALSE (wc->with_head);
    EXPECT_FALSE (wc->head_params.has_value());
    // No in_channels key gives 1.
    EXPECT_EQ (wc->in_channels, 1);
    EXPECT_FLOAT_EQ (wc->head_scale, 0.5f);
}

TEST (WaveNetConfig, LayerArrayParamsChecks)
{
    using nam::wavenet::LayerArrayParams;
    const auto tanh = nam::activations::ActivationConfig::simple (ActivationType::Tanh);
    // headKernel is the fourth argument. The size arguments build vectors of that length, so each
    // case below breaks exactly one rule. It compares activations, gating modes and secondaries
    // against the dilations count.
    auto make = [&] (int headKernel, std::vector<int> ks, std::vector<int> ds, size_t acts, size_t gates, size_t secs) {
        return LayerArrayParams (1, 1, 1, headKernel, 2, 2, ks, ds, std::vector (acts, tanh),
                                 std::vector (gates, GatingMode::NONE), true, 1, 1, {}, {}, std::vector (secs, tanh));
    };
    EXPECT_EQ (messageOf<std::invalid_argument> ([&] { make (0, { 3 }, { 1 }, 1, 1, 1); }),
               "LayerArrayParams: head_kernel_size must be >= 1");
    // With everything empty, the empty kernel_sizes check fires before any size comparison.
    EXPECT_EQ (messageOf<std::invalid_argument> ([&] { make (1, {}, {}, 0, 0, 0); }),
               "LayerArrayParams: kernel_sizes must not be empty");
    EXPECT_EQ (messageOf<std::invalid_argument> ([&] { make (1, { 3 }, { 1, 2 }, 2, 2, 2); }),
               "LayerArrayParams: dilations size (2) must match kernel_sizes size (1)");
    EXPECT_EQ (messageOf<std::invalid_argument> ([&] { make (1, { 3, 3 }, { 1, 2 }, 1, 2, 2); }),
               "LayerArrayParams: dilations size (2) must match activation_configs size (1)");
    EXPECT_EQ (messageOf<std::invalid_argument> ([&] { make (1, { 3, 3 }, { 1, 2 }, 2, 3, 2); }),
               "LayerArrayParams: dilations size (2) must match gating_modes size (3)");
    EXPECT_EQ (messageOf<std::invalid_argument> ([&] { make (1, { 3, 3 }, { 1, 2 }, 2, 2, 0); }),
               "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (0)");
}

TEST (WaveNetConfig, ConstructorChecksOfTheModel)
{
    using nam::wavenet::HeadParams;
    using nam::wavenet::WaveNet;
    auto arrays = std::vector { params (baseConfig()) };
    const auto tanh = nam::activations::ActivationConfig::simple (ActivationType::Tanh);
    auto build = [&] (std::vector<nam::wavenet::LayerArrayParams> a, bool withHead, std::optional<HeadParams> h) {
        // No weights are passed, so a shape that passes every check ends in a weight mismatch. The
        // last expectation relies on this.
        WaveNet (1, a, 1.0f, withHead, h, {}, nullptr, 48000.0);
    };
    EXPECT_EQ (messageOf<std::runtime_error> ([&] { build ({}, false, std::nullopt); }),
               "WaveNet requires at least one layer array");
    EXPECT_EQ (messageOf<std::runtime_error> ([&] { build (arrays, true, std::nullopt); }),
               "WaveNet: with_head is true but head configuration is missing");
    EXPECT_EQ (messageOf<std::runtime_error> ([&] { build (arrays, false, HeadParams { 1, 2, 1, { 1 }, tanh }); }),
               "WaveNet: head configuration provided but with_head is false");
    EXPECT_EQ (messageOf<std::runtime_error> ([&] { build (arrays, true, HeadParams { 2, 2, 1, { 1 }, tanh }); }),
               "WaveNet head in_channels (2) must match last layer array head_size (1)");
    EXPECT_EQ (messageOf<std::runtime_error> ([&] { build (arrays, true, HeadParams { 1, 2, 1, {}, tanh }); }),
               "WaveNet Head: kernel_sizes must be non-empty");
    auto unknown = tanh;
    // A value cast to ActivationType that names no supported activation.
    unknown.type = static_cast<ActivationType> (99);
    EXPECT_EQ (messageOf<std::runtime_error> ([&] { build (arrays, true, HeadParams { 1, 2, 1, { 2 }, unknown }); }),
               "WaveNet Head: unsupported activation for post-stack head");
    // Weights are checked last: a good shape with no weights.
    EXPECT_EQ (messageOf<std::runtime_error> ([&] { build (arrays, false, std::nullopt); }),
               "Weight mismatch: provided 0 weights, but the model expects more.");
}

TEST (WaveNetConfig, HeadScaleComesFromTheLastWeight)
{
    json cfg = baseConfig();
    // The config's head_scale of 1000 should be ignored in favour of the 0.125 that the generator
    // writes as the last weight.
    cfg["head_scale"] = 1000.0;
    talwick::cli::WaveNetWeightOptions o;
    o.headScale = 0.125f;
    auto dsp = nam::get_dsp (talwick::cli::makeWaveNetModel (cfg, o));
    auto* wn = dynamic_cast<nam::wavenet::WaveNet*> (dsp.get());
    // ASSERT stops the test if the DSP is not a WaveNet, before the pointer is used.
    ASSERT_NE (wn, nullptr);
    EXPECT_FLOAT_EQ (wn->get_head_scale(), 0.125f);
    EXPECT_EQ (dsp->NumInputChannels(), 1);
    EXPECT_EQ (dsp->NumOutputChannels(), 1);
    EXPECT_DOUBLE_EQ (dsp->GetExpectedSampleRate(), 48000.0);
}
