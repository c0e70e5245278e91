// The slimmable WaveNet: channel choice per size, breakpoints, the cut
// models, staging and hand-over to process(), errors, and size changes from
// another thread while the audio thread runs.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"
#include "nam/model.h"
#include "nam/slimmable_wavenet.h"
#include "tools/talwick/model/WaveNetGenerator.h"
#include "tests/nam/SizeChangeStress.h"

namespace
{
using json = nlohmann::json;
using nam::slimmable_wavenet::SlimmableWavenet;

// Builds one layer-array config with two layers (kernel 2, dilations 1 and 3). A null `allowed`
// leaves out the "slimmable" key, so the array loads as a plain WaveNet array. Otherwise the array
// is marked slice_channels_uniform with the given allowed_channels list.
json layerArray (int input, int channels, int head, const json& allowed)
{
    json l = { { "input_size", input }, { "condition_size", 1 }, { "channels", channels }, { "kernel_size", 2 },
               { "dilations", { 1, 3 } }, { "activation", "Tanh" }, { "head_size", head }, { "head_bias", true } };
    if (!allowed.is_null())
        l["slimmable"] = { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", allowed } } } };
    return l;
}

// Weights come from makeWaveNetModel with a fixed seed and fixed scales. Loading the same json
// twice therefore gives identical weights. CutModelEqualsTheNarrowWaveNetByHand relies on this
// when it compares the slimmed model with a plain model built from the same json.
json slimModel (const std::vector<json>& arrays, std::uint64_t seed = 4)
{
    const json layers = arrays;
    talwick::cli::WaveNetWeightOptions o;
    o.seed = seed;
    o.weightScale = 0.3f;
    o.headScale = 0.9f;
    return talwick::cli::makeWaveNetModel ({ { "layers", layers }, { "head_scale", 1.0 } }, o);
}

// The prewarm flag is passed to get_dsp through DspLoadOptions, so a test can check later that a
// handed-over model kept it.
std::unique_ptr<nam::DSP> load (const json& model, bool prewarm = false)
{
    nam::DspLoadOptions o;
    o.prewarm_on_reset = prewarm;
    return nam::get_dsp (model, o);
}

SlimmableWavenet& slim (const std::unique_ptr<nam::DSP>& dsp)
{
    // Throws rather than returning a null reference, so a model that did not load as a
    // SlimmableWavenet fails the test with a message.
    auto* s = dynamic_cast<SlimmableWavenet*> (dsp.get());
    if (s == nullptr)
        throw std::logic_error ("not a slimmable WaveNet");
    return *s;
}

// Produces blocks * n samples, for example 6 blocks of 32 give 192 samples. The sine's phase is
// offset + b * n + i, so it runs on across blocks without a jump. Each block is processed in place
// in the single buffer.
std::vector<float> runBlocks (nam::DSP& dsp, int blocks, int n, int offset = 0)
{
    std::vector<float> out;
    std::vector<float> buf (static_cast<size_t> (n));
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < n; ++i)
            buf[static_cast<size_t> (i)] = 0.5f * std::sin (0.05f * static_cast<float> (offset + b * n + i));
        float* p = buf.data();
        dsp.process (&p, &p, n);
        out.insert (out.end(), buf.begin(), buf.end());
    }
    return out;
}

std::string errorOf (const std::function<void()>& f)
{
    // Returns what() of the first std::exception, or "<no exception>", so tests can compare the
    // exact error text with EXPECT_EQ.
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<no exception>";
}

// The narrower model written out by hand for one plain array (no gating,
// layer 1x1 on, bottleneck = channels, no FiLMs): every weight matrix keeps
// its leading rows and columns.
json cutByHand (const json& full, int c)
{
    // Only the first layer array is read; the function handles just one plain array.
    const json& L = full["config"]["layers"][0];
    const int C = L["channels"], in = L["input_size"], cond = L["condition_size"], K = L["kernel_size"];
    const int layers = static_cast<int> (L["dilations"].size());
    const int head = L["head_size"];
    const std::vector<float> w = full["weights"].get<std::vector<float>>();
    size_t pos = 0;
    std::vector<float> out;
    // Walks one weight block in the file's order: output row, then input column, then tap. pos
    // advances over every weight, but a weight is kept only if o < keepRows and i < keepCols. The
    // biases of the kept rows follow. Example: with C = 6, c = 2 and in = 1, the rechannel keeps 2
    // of its 6 weights.
    auto take = [&] (int rows, int cols, int taps, bool bias, int keepRows, int keepCols) {
        for (int o = 0; o < rows; ++o)
            for (int i = 0; i < cols; ++i)
                for (int t = 0; t < taps; ++t, ++pos)
                    if (o < keepRows && i < keepCols)
                        out.push_back (w[pos]);
        if (bias)
            for (int o = 0; o < rows; ++o, ++pos)
                if (o < keepRows)
                    out.push_back (w[pos]);
    };
    take (C, in, 1, false, c, in);
    for (int l = 0; l < layers; ++l)
    {
        take (C, C, K, true, c, c);         // dilated convolution
        take (C, cond, 1, false, c, cond);  // input mixin
        take (C, C, 1, true, c, c);         // layer 1x1
    }
    // The head keeps all of its output rows and drops only the input columns beyond c.
    take (head, C, 1, true, head, c);       // head rechannel
    // The last weight in the file is copied unchanged.
    out.push_back (w.back());
    // pos stops one short of the end only if the assumed layout matched the file weight for
    // weight.
    EXPECT_EQ (pos + 1, w.size());
    // Setting channels to c and erasing "slimmable" lets the result load as an ordinary WaveNet.
    json narrow = full;
    narrow["config"]["layers"][0]["channels"] = c;
    narrow["config"]["layers"][0].erase ("slimmable");
    narrow["weights"] = out;
    return narrow;
}
} // namespace

TEST (SlimmableWavenet, ChannelsPerSizeAndBreakpoints)
{
    auto dsp = load (slimModel ({ layerArray (1, 16, 1, { 4, 8, 16 }) }));
    auto& s = slim (dsp);
    // Before any size is set, the model runs at its full width.
    EXPECT_EQ (s.GetCurrentChannels(), (std::vector<int> { 16 }));
    const auto b = s.GetSlimmableSizeBreakpoints();
    ASSERT_EQ (b.size(), 2u);
    // Three allowed widths split [0, 1] into three equal intervals, so the breakpoints fall at 1/3
    // and 2/3.
    EXPECT_DOUBLE_EQ (b[0], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ (b[1], 2.0 / 3.0);

    dsp->Reset (48000.0, 16);
    // 0.33 lies below 1/3 and 0.34 above it. 0.67 lies above 2/3. Sizes outside [0, 1] (7.0 and
    // -0.5) are expected to map to the widest and narrowest width.
    const std::vector<std::pair<double, int>> table { { 0.0, 4 }, { 0.33, 4 }, { 0.34, 8 }, { 0.67, 16 },
                                                      { 1.0, 16 }, { 7.0, 16 }, { -0.5, 4 } };
    for (const auto& [size, channels] : table)
    {
        s.SetSlimmableSize (size);
        // The new width shows in GetCurrentChannels only after a process() call.
        runBlocks (*dsp, 1, 16);
        EXPECT_EQ (s.GetCurrentChannels(), (std::vector<int> { channels })) << size;
    }

    // Two slimmable arrays (2 and 4 entries) and a fixed third.
    auto two = load (slimModel ({ layerArray (1, 4, 2, { 2, 4 }), layerArray (4, 2, 4, { 1, 2 }),
                                  layerArray (2, 4, 1, json()) }));
    // Both slimmable arrays have two widths, giving one breakpoint at 0.5. The fixed third array
    // adds none.
    EXPECT_EQ (slim (two).GetSlimmableSizeBreakpoints(), (std::vector<double> { 0.5 }));
    auto mixed = load (slimModel ({ layerArray (1, 2, 4, { 1, 2 }), layerArray (2, 4, 1, { 1, 2, 3, 4 }) }));
    // Arrays with 2 and 4 widths give the breakpoints of the finer one: 0.25, 0.5 and 0.75.
    EXPECT_EQ (slim (mixed).GetSlimmableSizeBreakpoints(), (std::vector<double> { 0.25, 0.5, 0.75 }));
    mixed->Reset (48000.0, 8);
    // Size 0.3 lies below the first array's breakpoint 0.5, which picks width 1. It lies in the
    // second interval of the 4-width array, which picks width 2.
    slim (mixed).SetSlimmableSize (0.3);
    runBlocks (*mixed, 1, 8);
    EXPECT_EQ (slim (mixed).GetCurrentChannels(), (std::vector<int> { 1, 2 }));

    // Without kwargs every width from 1 to the full one is allowed.
    json noKwargs = slimModel ({ layerArray (1, 4, 1, json()) });
    noKwargs["config"]["layers"][0]["slimmable"] = { { "method", "slice_channels_uniform" } };
    // Without kwargs the allowed widths are 1, 2, 3 and 4, so the breakpoints are at quarters.
    EXPECT_EQ (slim (load (noKwargs)).GetSlimmableSizeBreakpoints(), (std::vector<double> { 0.25, 0.5, 0.75 }));
}

TEST (SlimmableWavenet, CutModelEqualsTheNarrowWaveNetByHand)
{
    // Six channels with widths 2, 4 and 6, so the breakpoints are at 1/3 and 2/3.
    const json full = slimModel ({ layerArray (1, 6, 1, { 2, 4, 6 }) });
    auto dsp = load (full);
    dsp->Reset (48000.0, 32);

    // Full size: exactly the plain WaveNet from the same file.
    json plainFull = full;
    plainFull["config"]["layers"][0].erase ("slimmable");
    auto plain = load (plainFull);
    plain->Reset (48000.0, 32);
    // EXPECT_EQ on float vectors asks for identical samples, not just close ones.
    EXPECT_EQ (runBlocks (*dsp, 6, 32), runBlocks (*plain, 6, 32));

    // 0.0 falls in the first interval (width 2) and 0.5 in the middle one (width 4).
    for (const auto& [size, c] : std::vector<std::pair<double, int>> { { 0.0, 2 }, { 0.5, 4 } })
    {
        slim (dsp).SetSlimmableSize (size);
        // A freshly loaded narrow model starts with empty history, which is the state the staged
        // model starts from.
        auto narrow = load (cutByHand (full, c));
        narrow->Reset (48000.0, 32);
        // The staged model starts from silence at the next process() call.
        const auto got = runBlocks (*dsp, 6, 32);
        EXPECT_EQ (slim (dsp).GetCurrentChannels(), (std::vector<int> { c }));
        const auto expected = runBlocks (*narrow, 6, 32);
        ASSERT_EQ (got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR (got[i], expected[i], 1e-6f) << "channels " << c << " frame " << i;
    }
}

TEST (SlimmableWavenet, StagingTakingAndDropping)
{
    auto dsp = load (slimModel ({ layerArray (1, 8, 1, { 2, 4, 8 }) }), true);
    auto& s = slim (dsp);
    EXPECT_FALSE (s.HasPendingModel());

    // Before any Reset, a staged model is built but not reset.
    s.SetSlimmableSize (0.0);
    EXPECT_TRUE (s.HasPendingModel());
    // 1.0 maps to the full 8 channels, which is what already runs.
    s.SetSlimmableSize (1.0); // back to the current size: the staged model is dropped
    EXPECT_FALSE (s.HasPendingModel());

    dsp->Reset (48000.0, 64);
    // 0.4 lies between 1/3 and 2/3, which picks width 4.
    s.SetSlimmableSize (0.4);
    EXPECT_TRUE (s.HasPendingModel());
    EXPECT_EQ (s.GetCurrentChannels(), (std::vector<int> { 8 })); // not before the next process()
    runBlocks (*dsp, 1, 64);
    EXPECT_FALSE (s.HasPendingModel());
    EXPECT_EQ (s.GetCurrentChannels(), (std::vector<int> { 4 }));
    // Already reset and prewarmed when it was handed over.
    EXPECT_EQ (s.GetCurrentModel()->GetMaxBufferSize(), 64);
    EXPECT_DOUBLE_EQ (s.GetCurrentModel()->GetExternalSampleRate(), 48000.0);
    EXPECT_TRUE (s.GetCurrentModel()->GetPrewarmOnReset());

    // The same size again stages nothing.
    s.SetSlimmableSize (0.4);
    EXPECT_FALSE (s.HasPendingModel());
    // Staging the same new size twice keeps the first staged model.
    s.SetSlimmableSize (0.0);
    EXPECT_TRUE (s.HasPendingModel());
    // 0.1 picks width 2, the same as 0.0, so the pending model remains.
    s.SetSlimmableSize (0.1);
    EXPECT_TRUE (s.HasPendingModel());
    runBlocks (*dsp, 1, 64);
    EXPECT_EQ (s.GetCurrentChannels(), (std::vector<int> { 2 }));

    // The flag reaches the current model.
    dsp->SetPrewarmOnReset (false);
    EXPECT_FALSE (s.GetCurrentModel()->GetPrewarmOnReset());
}

TEST (SlimmableWavenet, ConstructionAndCutErrors)
{
    // Building the model through get_dsp is enough to hit the construction checks.
    auto loadError = [] (const json& model) { return errorOf ([&] { nam::get_dsp (model); }); };
    json m = slimModel ({ layerArray (1, 4, 1, { 1, 2, 4 }) });
    json bad = m;
    bad["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = { 2, 1, 4 };
    EXPECT_EQ (loadError (bad), "SlimmableWavenet: allowed_channels must be sorted ascending");
    bad["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = { 1, 2 };
    EXPECT_EQ (loadError (bad), "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    bad["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = { 0, 4 };
    EXPECT_EQ (loadError (bad), "SlimmableWavenet: allowed_channels entries must be >= 1");
    bad["config"]["layers"][0]["slimmable"]["method"] = "slice_channels_random";
    EXPECT_EQ (loadError (bad), "SlimmableWavenet: unsupported slimmable method 'slice_channels_random'");
    bad["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = { 1, "two", 4 };
    bad["config"]["layers"][0]["slimmable"]["method"] = "slice_channels_uniform";
    // A non-integer entry only has to throw; its message is not checked.
    EXPECT_THROW (nam::get_dsp (bad), std::exception);

    // An empty method marks a plain WaveNet; with another array slimmable it
    // is an error of the slimmable parser.
    json plainMarked = m;
    plainMarked["config"]["layers"][0]["slimmable"] = { { "method", "" } };
    // A lone array marked with an empty method loads as a plain WaveNet.
    EXPECT_NE (dynamic_cast<nam::wavenet::WaveNet*> (nam::get_dsp (plainMarked).get()), nullptr);
    json twoArrays = slimModel ({ layerArray (1, 4, 2, json()), layerArray (4, 2, 1, { 1, 2 }) });
    twoArrays["config"]["layers"][0]["slimmable"] = { { "method", "" } };
    // Once any array is slimmable, the empty method is rejected as unsupported.
    EXPECT_EQ (loadError (twoArrays), "SlimmableWavenet: unsupported slimmable method ''");

    json withHead = m;
    withHead["config"]["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } };
    // The weights are regenerated for the new config so that the weight count matches the head;
    // the only expected error is then the head check.
    withHead["weights"] = talwick::cli::seededWeights (talwick::cli::waveNetWeightCount (withHead["config"]), 1, 0.1f);
    EXPECT_EQ (loadError (withHead), "SlimmableWavenet: post-stack head is not supported");

    using nam::slimmable_wavenet::SlimmableWavenet;
    // The parsed layer-array parameters allow the SlimmableWavenet constructor to be called
    // directly with bad allowed-channels lists.
    auto params = nam::wavenet::parse_config_json (m["config"], 48000.0)->layer_array_params;
    const auto weights = m["weights"].get<std::vector<float>>();
    // An empty list does not match the config's single array.
    EXPECT_EQ (errorOf ([&] { SlimmableWavenet (params, {}, 1, 1.0f, false, nullptr, weights, 48000.0); }),
               "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    // One entry is given for the one array, but it is empty, so no array is slimmable.
    EXPECT_EQ (errorOf ([&] { SlimmableWavenet (params, { {} }, 1, 1.0f, false, nullptr, weights, 48000.0); }),
               "SlimmableWavenet: at least one layer array must have allowed_channels");

    // Cuts that cannot be made fail in SetSlimmableSize and leave the model as it was.
    struct Cut
    {
        const char* name;
        std::function<void (json&)> edit;
        std::string message;
    };
    // Each of these configs loads without error. The error appears only when SetSlimmableSize
    // tries to build a cut at size 0.
    const std::vector<Cut> cuts {
        { "head kernel", [] (json& l) { l.erase ("head_size"); l["head"] = { { "out_channels", 1 }, { "kernel_size", 2 }, { "bias", true } }; },
          "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)" },
        { "groups_input", [] (json& l) { l["groups_input"] = 2; }, "SlimmableWavenet: groups_input > 1 not supported" },
        { "groups_input_mixin", [] (json& l) { l["condition_size"] = 1; l["groups_input_mixin"] = 1; l["layer1x1"] = { { "active", true }, { "groups", 2 } }; },
          "SlimmableWavenet: layer1x1 groups > 1 not supported" },
        { "head1x1 groups", [] (json& l) { l["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 2 } }; },
          "SlimmableWavenet: head1x1 groups > 1 not supported" },
    };
    for (const auto& c : cuts)
    {
        json cfg = m["config"];
        c.edit (cfg["layers"][0]);
        // makeWaveNetModel regenerates weights for the edited config, so the loaded model matches
        // its weight count.
        json model = talwick::cli::makeWaveNetModel (cfg);
        auto dsp = nam::get_dsp (model);
        auto& s = slim (dsp);
        dsp->Reset (48000.0, 16);
        EXPECT_EQ (errorOf ([&] { s.SetSlimmableSize (0.0); }), c.message) << c.name;
        EXPECT_FALSE (s.HasPendingModel());
        runBlocks (*dsp, 1, 16);
        // After the failed cut, processing still runs at the full 4 channels.
        EXPECT_EQ (s.GetCurrentChannels(), (std::vector<int> { 4 })) << c.name;
    }
}

TEST (SlimmableWavenet, GatedAndFilmArraysCutToConsistentShapes)
{
    // Gating, a bottleneck, a head 1x1 and FiLMs: the cut weights must fit
    // the narrower model exactly (WaveNet checks the count) at every size.
    json l = layerArray (1, 6, 1, { 2, 3, 6 });
    // The bottleneck of 4 is narrower than the 6 channels, so the bottleneck and channel widths
    // are cut separately.
    l["bottleneck"] = 4;
    l["gating_mode"] = { "gated", "blended" };
    l["head1x1"] = { { "active", true }, { "out_channels", 3 }, { "groups", 1 } };
    // All eight FiLMs are on; shift is on only for the post FiLMs, whose names contain "post".
    for (const char* f : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                           "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
        l[f] = { { "shift", std::string (f).find ("post") != std::string::npos } };
    // The fixed second array takes 6 inputs, matching the first array's 6 channels.
    auto dsp = load (slimModel ({ l, layerArray (6, 1, 1, json()) }));
    dsp->Reset (48000.0, 32);
    // These sizes pick widths 2, 3 and 6 in turn.
    for (double size : { 0.0, 0.4, 0.9 })
    {
        ASSERT_NO_THROW (slim (dsp).SetSlimmableSize (size)) << size;
        const auto y = runBlocks (*dsp, 4, 32);
        for (float v : y)
            ASSERT_TRUE (std::isfinite (v));
    }
    // The last size, 0.9, leaves the first array at full width; the fixed array stays at 1
    // channel.
    EXPECT_EQ (slim (dsp).GetCurrentChannels(), (std::vector<int> { 6, 1 }));
}

TEST (SlimmableWavenet, SizeChangesFromAnotherThreadWhileProcessing)
{
    auto dsp = load (slimModel ({ layerArray (1, 8, 2, { 2, 4, 8 }), layerArray (8, 2, 1, { 1, 2 }) }), true);
    auto& s = slim (dsp);
    dsp->Reset (48000.0, 64);
    // The size function gives 0.0, 0.7, 0.4, 0.1, ... and visits every tenth once in each run of
    // ten calls, so consecutive requests differ.
    const auto r = talwick::test::processWhileResizing (*dsp, s, [] (int k) { return (k * 7 % 10) / 10.0; }, 4000, 20);
    // Every output sample stays finite, and at least 20 size changes took effect during
    // processing.
    EXPECT_TRUE (r.allFinite);
    EXPECT_GE (r.sizeChanges, 20);
}
