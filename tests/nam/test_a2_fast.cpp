// The A2 fast path: which configs take it, and that it computes what the
// general WaveNet computes from the same weights.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/a2_fast.h"
#include "nam/get_dsp.h"
#include "nam/model.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_fast_layer.h"
#include "tests/support/AllocationCounter.h"
#include "tools/talwick/model/WaveNetGenerator.h"

namespace
{
using json = nlohmann::json;
namespace a2 = nam::wavenet::a2_fast;

// Builds a complete A2-shaped model file, config plus generated weights, for the given channel
// count. The seed picks the generated weights, and the two scales set their size.
json a2Model (int channels, std::uint64_t seed = 9)
{
    talwick::cli::WaveNetWeightOptions o;
    o.seed = seed;
    o.weightScale = 0.2f;
    o.headScale = 0.7f;
    return talwick::cli::makeWaveNetModel (talwick::cli::a2WaveNetConfig (channels), o);
}

std::unique_ptr<nam::DSP> loadNoPrewarm (const json& model)
{
    nam::DspLoadOptions o;
    // With prewarm off, no warm-up signal runs through the model on Reset, which matches what
    // generalFrom builds.
    o.prewarm_on_reset = false;
    return nam::get_dsp (model, o);
}

// The general WaveNet built from the same file, bypassing the dispatch.
std::unique_ptr<nam::DSP> generalFrom (const json& model)
{
    // Turns off the prewarm default for the lifetime of this scope, so the model created below is
    // not warmed on Reset either.
    nam::ScopedPrewarmOnResetDefault noPrewarm (false);
    auto cfg = nam::wavenet::parse_config_json (model.at ("config"), 48000.0);
    // Creates the model straight from the parsed config rather than through get_dsp, which would
    // hand an A2-shaped file to the fast model.
    return cfg->create (model.at ("weights").get<std::vector<float>>(), 48000.0);
}

std::vector<float> signal (size_t n)
{
    std::vector<float> x (n);
    // The seed is fixed, so every call returns the same signal.
    std::uint32_t s = 77;
    for (size_t i = 0; i < n; ++i)
    {
        // A 32-bit linear congruential step, where unsigned arithmetic wraps modulo 2^32. The top
        // 24 bits divided by 2^24 give a value in [0, 1), so the noise term lies in [-0.15, 0.15)
        // and the whole sample stays within about ±0.65.
        s = s * 1664525u + 1013904223u;
        x[i] = 0.5f * std::sin (0.021f * static_cast<float> (i)) + 0.3f * (static_cast<float> (s >> 8) / 16777216.0f - 0.5f);
    }
    return x;
}

std::vector<float> run (nam::DSP& dsp, const std::vector<float>& x, const std::function<int (int)>& blockAt, bool inPlace)
{
    std::vector<float> y (x.size());
    std::vector<float> in (x.size()), out (x.size());
    size_t start = 0;
    for (int k = 0; start < x.size(); ++k)
    {
        // The last block is cut to what remains. For example, 12000 samples in blocks of 37 make
        // 324 full blocks (11988 samples) and a final block of 12.
        const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (blockAt (k)), x.size() - start));
        std::copy (x.begin() + static_cast<long> (start), x.begin() + static_cast<long> (start) + n, in.begin());
        float* ip = in.data();
        // In place, input and output point at the same buffer, which tests the model with aliased
        // pointers.
        float* op = inPlace ? in.data() : out.data();
        // process takes arrays of channel pointers; these models have one channel in and one out.
        dsp.process (&ip, &op, n);
        std::copy (op, op + n, y.begin() + static_cast<long> (start));
        start += static_cast<size_t> (n);
    }
    return y;
}

void expectClose (const std::vector<float>& ref, const std::vector<float>& got, const std::string& what, size_t from = 0)
{
    ASSERT_EQ (ref.size(), got.size());
    double level = 0, worst = 0;
    for (size_t i = from; i < ref.size(); ++i)
        level = std::max (level, static_cast<double> (std::fabs (ref[i])));
    // Guards against a silent reference, which would let any output pass.
    ASSERT_GT (level, 1e-3) << what;
    for (size_t i = from; i < ref.size(); ++i)
        worst = std::max (worst, std::fabs (static_cast<double> (ref[i]) - got[i]) / level);
    EXPECT_LT (worst, 1e-5) << what;
}

using nam::wavenet::detail::FusedKernelSet;
using nam::wavenet::detail::FusedLayer;
using nam::wavenet::detail::ScopedFusedKernelSet;

// The layer kernels this CPU can run: the build's always, AVX-512 where the
// build picks it at run time and the CPU has it.
std::vector<FusedKernelSet> kernelSets()
{
    std::vector<FusedKernelSet> sets { FusedKernelSet::Build };
    // AVX-512 is added only where the build and the CPU offer it; on other machines every loop
    // over kernelSets runs once.
    if (FusedLayer::available (FusedKernelSet::Avx512))
        sets.push_back (FusedKernelSet::Avx512);
    return sets;
}

std::string setName (FusedKernelSet set) { return set == FusedKernelSet::Build ? "build's kernels" : "AVX-512"; }

bool usesAvx512 (const nam::DSP& dsp)
{
    // Only the 3- and 8-channel instantiations are recognised; any other DSP records a failure and
    // reads as not using AVX-512.
    if (auto* m = dynamic_cast<const a2::A2FastModel<3>*> (&dsp))
        return m->uses_avx512();
    if (auto* m = dynamic_cast<const a2::A2FastModel<8>*> (&dsp))
        return m->uses_avx512();
    ADD_FAILURE() << "not an A2 model";
    return false;
}
} // namespace

TEST (A2Fast, RecognisesTheShapeAndBuildsTheFastModel)
{
    for (int c : { 3, 8 })
    {
        int channels = 0;
        // The shape test also reports, through the out-pointer, the channel count it found.
        EXPECT_TRUE (a2::is_a2_shape (talwick::cli::a2WaveNetConfig (c), &channels));
        EXPECT_EQ (channels, c);
        auto dsp = nam::get_dsp (a2Model (c));
        // get_dsp must dispatch an A2-shaped file to the fast model, not to the general WaveNet.
        EXPECT_EQ (dynamic_cast<nam::wavenet::WaveNet*> (dsp.get()), nullptr);
        if (c == 3)
            EXPECT_NE (dynamic_cast<a2::A2FastModel<3>*> (dsp.get()), nullptr);
        else
            EXPECT_NE (dynamic_cast<a2::A2FastModel<8>*> (dsp.get()), nullptr);
        EXPECT_EQ (dsp->GetPrewarmSamples(), 6346);
        // The general formula counts one more (1 + receptive field - 1 + head kernel).
        EXPECT_EQ (generalFrom (a2Model (c))->GetPrewarmSamples(), 6347);
        EXPECT_EQ (dsp->NumInputChannels(), 1);
        EXPECT_EQ (dsp->NumOutputChannels(), 1);
    }
    // Optional keys in their neutral forms keep the shape.
    json cfg = talwick::cli::a2WaveNetConfig (8);
    auto& L = cfg["layers"][0];
    L.erase ("gating_mode");
    L.erase ("secondary_activation");
    L.erase ("head1x1");
    L["conv_pre_film"] = false;
    L["activation_post_film"] = { { "active", false } };
    L["slimmable"] = nullptr;
    L["layer1x1"].erase ("groups");
    // A null out-pointer is accepted when the caller does not need the channel count.
    EXPECT_TRUE (a2::is_a2_shape (cfg, nullptr));
}

TEST (A2Fast, EqualsTheGeneralWaveNetFromTheSameWeights)
{
    const std::vector<float> x = signal (12000); // longer than the 6346-sample receptive field
    for (int c : { 3, 8 })
    {
        const json model = a2Model (c);
        auto general = generalFrom (model);
        // The reference is computed once per channel count with 64-frame blocks, then reused for
        // every kernel set and block size.
        general->Reset (48000.0, 64);
        const auto expected = run (*general, x, [] (int) { return 64; }, false);
        for (const auto set : kernelSets())
        {
            const ScopedFusedKernelSet scope (set);
            const std::string what = "C=" + std::to_string (c) + ", " + setName (set);
            // 1, 15 and 37 end in partial registers of frames, 16 and 64 fill
            // them, 37 also runs in place; 4096 outgrows the histories' slack.
            for (int block : { 1, 15, 16, 37, 64, 4096 })
            {
                // A fresh model for each block size, prepared with exactly that size as its
                // maximum.
                auto fast = loadNoPrewarm (model);
                fast->Reset (48000.0, block);
                expectClose (expected, run (*fast, x, [block] (int) { return block; }, block == 37),
                             what + ", block " + std::to_string (block));
            }
            // Varying block sizes up to the prepared maximum.
            auto fast = loadNoPrewarm (model);
            fast->Reset (48000.0, 100);
            // (k * 37) % 100 + 1 stays between 1 and 100, the prepared maximum, giving 1, 38, 75,
            // 12, 49 and so on.
            expectClose (expected, run (*fast, x, [] (int k) { return (k * 37) % 100 + 1; }, true), what + ", varying blocks");
        }
    }
}

TEST (A2Fast, RunsOnAvx512WhereTheCpuHasIt)
{
    // Without a choice made, the layers take AVX-512 exactly when the CPU
    // (and the build) offer it; asking for the build's kernels gives the
    // portable form that CPUs without AVX-512 run.
    for (int c : { 3, 8 })
    {
        const json model = a2Model (c);
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
        // The CPU counts as having AVX-512 only if it has all four of these extensions; the check
        // is compiled for GCC on x86-64 alone.
        const bool cpuHasAvx512 = __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                                  && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512dq");
        EXPECT_EQ (usesAvx512 (*nam::get_dsp (model)), cpuHasAvx512) << "C=" << c;
#endif
        for (const auto set : kernelSets())
        {
            const ScopedFusedKernelSet scope (set);
            // Forcing AVX-512 must make new models use it. Forcing the build's kernels is checked
            // only where AVX-512 exists, since elsewhere usesAvx512 is false either way.
            if (set == FusedKernelSet::Avx512)
            {
                EXPECT_TRUE (usesAvx512 (*nam::get_dsp (model))) << "C=" << c;
            }
            else if (FusedLayer::available (FusedKernelSet::Avx512))
            {
                EXPECT_FALSE (usesAvx512 (*nam::get_dsp (model))) << "C=" << c;
            }
        }
    }
}

TEST (A2Fast, BlockLongerThanPreparedRePreparesAndStartsFromSilence)
{
    const std::vector<float> x = signal (3000);
    for (const auto set : kernelSets())
    for (int c : { 3, 8 })
    {
        const ScopedFusedKernelSet scope (set);
        const json model = a2Model (c);
        auto fast = loadNoPrewarm (model);
        // Prepared for 16 frames, so the 200-frame blocks that follow exceed the maximum.
        fast->Reset (48000.0, 16);
        // 16 frames, then blocks of 200: the first long block clears the history.
        const auto got = run (*fast, x, [] (int k) { return k == 0 ? 16 : 200; }, false);
        // The model's maximum grew to the longest block it was given.
        EXPECT_EQ (fast->GetMaxBufferSize(), 200);

        auto general = generalFrom (model);
        general->Reset (48000.0, 200);
        // Since growth restarts from silence, the reference is the general model fed only the
        // samples from index 16 on, with no memory of the first block.
        const std::vector<float> rest (x.begin() + 16, x.end());
        const auto expectedRest = run (*general, rest, [] (int) { return 200; }, false);
        const std::vector<float> gotRest (got.begin() + 16, got.end());
        expectClose (expectedRest, gotRest, "after growth, C=" + std::to_string (c) + ", " + setName (set));
    }
}

TEST (A2Fast, NearMissesGoToTheGeneralWaveNet)
{
    struct Case
    {
        const char* name;
        std::function<void (json& config, json& layer)> edit;
        bool sameFunction; // the general model computes the A2 function with the A2 weights
    };
    const std::vector<Case> cases {
        { "bottleneck absent", [] (json&, json& l) { l.erase ("bottleneck"); }, true },
        { "a secondary activation given", [] (json&, json& l) { l["secondary_activation"][3] = "Tanh"; }, true },
        { "kernel_size", [] (json&, json& l) { l.erase ("kernel_sizes"); l["kernel_size"] = 6; }, false },
        { "one slope 0.02", [] (json&, json& l) { l["activation"][5]["negative_slope"] = 0.02; }, false },
        { "conv_pre_film {}", [] (json&, json& l) { l["conv_pre_film"] = json::object(); }, false },
        { "FiLM object without active", [] (json&, json& l) { l["layer1x1_post_film"] = { { "shift", false } }; }, false },
        { "four channels", [] (json&, json& l) { l["channels"] = 4; l["bottleneck"] = 4; }, false },
        { "legacy gated", [] (json&, json& l) { l.erase ("gating_mode"); l.erase ("secondary_activation"); l["gated"] = true; }, false },
        { "head kernel 15", [] (json&, json& l) { l["head"]["kernel_size"] = 15; }, false },
        { "head1x1 active", [] (json&, json& l) { l["head1x1"]["active"] = true; l["head1x1"]["out_channels"] = 8; }, false },
        { "groups_input 2", [] (json&, json& l) { l["groups_input"] = 2; }, false },
        { "post-stack head", [] (json& c, json&) { c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } }; }, false },
        { "dilation changed", [] (json&, json& l) { l["dilations"][4] = 43; }, false },
        { "kernel written as 6.0", [] (json&, json& l) { l["kernel_sizes"][0] = 6.0; }, true },
    };
    const std::vector<float> x = signal (2000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        json cfg = talwick::cli::a2WaveNetConfig (8);
        // Each case edits either the first layer or the top level of a fresh canonical 8-channel
        // config.
        c.edit (cfg, cfg["layers"][0]);
        // Every near miss must fail the shape test, yet the general parser must still accept it.
        EXPECT_FALSE (a2::is_a2_shape (cfg, nullptr));
        json model;
        try
        {
            model = talwick::cli::makeWaveNetModel (cfg);
        }
        catch (const std::exception& e)
        {
            // A rejected config is recorded as a failure and the case is skipped, since there is
            // no model to load.
            ADD_FAILURE() << "config rejected by the general parser: " << e.what();
            continue;
        }
        auto dsp = loadNoPrewarm (model);
        EXPECT_NE (dynamic_cast<nam::wavenet::WaveNet*> (dsp.get()), nullptr);
        if (c.sameFunction)
        {
            json same = model;
            // Keeps the weights generated for the edited config but puts back the canonical
            // config, so the fast model runs the same numbers. The assertion below requires these
            // edits to leave the weight count unchanged.
            same["config"] = talwick::cli::a2WaveNetConfig (8);
            auto fast = loadNoPrewarm (same);
            ASSERT_NE (dynamic_cast<a2::A2FastModel<8>*> (fast.get()), nullptr);
            dsp->Reset (48000.0, 64);
            fast->Reset (48000.0, 64);
            expectClose (run (*dsp, x, [] (int) { return 64; }, false), run (*fast, x, [] (int) { return 64; }, false), c.name);
        }
    }
}

TEST (A2Fast, Errors)
{
    json model = a2Model (3);
    // Two surplus weights must be reported as trailing rather than ignored.
    model["weights"].push_back (0.5);
    model["weights"].push_back (0.5);
    try
    {
        nam::get_dsp (model);
        ADD_FAILURE() << "loaded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "A2FastModel: weight stream has 2 trailing bytes");
    }
    model = a2Model (8);
    // A model one weight short must fail when the reader runs out.
    model["weights"].erase (model["weights"].size() - 1);
    try
    {
        nam::get_dsp (model);
        ADD_FAILURE() << "loaded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "A2FastModel: weight stream exhausted");
    }
    try
    {
        // The standard WaveNet config is not A2-shaped, so building the fast config from it is
        // refused.
        a2::create_a2_fast_config (talwick::cli::standardWaveNetConfig(), 48000.0);
        ADD_FAILURE() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "create_a2_fast_config: config does not match A2 shape");
    }
    try
    {
        // Only the 3- and 8-channel models exist. Other counts are refused at create, before the
        // empty weight list can run out.
        a2::A2FastConfig (5).create ({}, 48000.0);
        ADD_FAILURE() << "created";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "A2FastConfig: unsupported channel count 5");
    }
    // The weight count of the shape: rechannel, 23 layers, head, head_scale.
    for (int c : { 3, 8 })
    {
        // For C = 3 the fixed part is 3 + 48 + 1 + 1 = 53 weights, and each layer with kernel k
        // adds 9k + 9 + 9.
        long n = c + 16 * c + 1 + 1;
        for (int k : a2::kKernelSizes)
            n += k * c * c + 3 * c + c * c;
        EXPECT_EQ (talwick::cli::waveNetWeightCount (talwick::cli::a2WaveNetConfig (c)), n);
    }
}

TEST (A2Fast, ProcessAllocatesNothingAfterReset)
{
    for (const auto set : kernelSets())
    {
        const ScopedFusedKernelSet scope (set);
        for (int c : { 3, 8 })
        {
            auto dsp = loadNoPrewarm (a2Model (c));
            // Reset sizes the buffers for up to 128 frames, so allocations are counted only after
            // it.
            dsp->Reset (48000.0, 128);
            std::vector<float> buf (128, 0.1f);
            float* p = buf.data();
            // The blocks alternate between 128 and 5 frames and run in place on the same buffer.
            talwick::test::AllocationScope allocations;
            // Enough blocks for every history to rewind.
            for (int k = 0; k < 100; ++k)
                dsp->process (&p, &p, k % 2 == 0 ? 128 : 5);
            EXPECT_EQ (allocations.allocations(), 0u) << "C=" << c << ", " << setName (set);
        }
    }
}
