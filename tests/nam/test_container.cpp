// The "SlimmableContainer" architecture: size to sub-model, breakpoints,
// construction errors, which sub-model is reset, and size changes while the
// audio thread runs.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/container.h"
#include "nam/get_dsp.h"
#include "tools/talwick/model/WaveNetGenerator.h"
#include "tests/nam/SizeChangeStress.h"

namespace
{
using json = nlohmann::json;

// Builds a one-layer WaveNet model through makeWaveNetModel. container seeds sub-model i with 100
// + i, and the reference lambda in the reset test rebuilds the same seed to get a matching
// standalone model.
json smallWaveNet (std::uint64_t seed, double rate = 48000.0)
{
    // head_size 1 gives a single output channel, which the container requires; ConstructionErrors
    // raises it to 2 to hit that check.
    json layer = { { "input_size", 1 }, { "condition_size", 1 }, { "channels", 2 }, { "kernel_size", 3 },
                   { "dilations", { 1, 2 } }, { "activation", "Tanh" }, { "head_size", 1 }, { "head_bias", true } };
    talwick::cli::WaveNetWeightOptions o;
    o.seed = seed;
    o.sampleRate = rate;
    o.weightScale = 0.5f;
    return talwick::cli::makeWaveNetModel ({ { "layers", { layer } }, { "head_scale", 1.0 } }, o);
}

// Sub-models keep the order of maxValues and are not sorted, so tests can pass equal or descending
// lists. A rate of zero or below leaves out "sample_rate", so the container's rate is unknown. The
// top-level "weights" array is empty but must be present, because the loader rejects a model
// without the key.
json container (const std::vector<double>& maxValues, double rate = 48000.0, double subRate = 48000.0)
{
    json subs = json::array();
    for (size_t i = 0; i < maxValues.size(); ++i)
        subs.push_back ({ { "max_value", maxValues[i] }, { "model", smallWaveNet (100 + i, subRate) } });
    json m = { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" }, { "config", { { "submodels", subs } } },
               { "weights", json::array() } };
    if (rate > 0)
        m["sample_rate"] = rate;
    return m;
}

// Returns the exception text, or the "<loaded>" marker if loading succeeds, so each error case is
// a single string comparison.
std::string loadError (const json& model)
{
    try
    {
        nam::get_dsp (model);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<loaded>";
}

// The sine's phase runs on across blocks (b * n + i), so the container and a standalone reference
// get the same continuous input and their outputs can be compared exactly.
std::vector<float> runBlocks (nam::DSP& dsp, int blocks, int n)
{
    std::vector<float> out;
    std::vector<float> buf (static_cast<size_t> (n));
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < n; ++i)
            buf[static_cast<size_t> (i)] = 0.5f * std::sin (0.05f * static_cast<float> (b * n + i));
        float* p = buf.data();
        // Processes in place on one channel: the input and output pointers are the same buffer.
        dsp.process (&p, &p, n);
        out.insert (out.end(), buf.begin(), buf.end());
    }
    return out;
}
} // namespace

// A fresh container starts on the last sub-model. The breakpoints are every max_value except the
// last. A size equal to a max_value selects the next sub-model (0.3 gives 1), sizes above 1.0 stay
// on the last one, and negative sizes fall to index 0.
TEST (Container, SizeSelectsSubmodelAndBreakpoints)
{
    auto dsp = nam::get_dsp (container ({ 0.3, 0.6, 1.0 }));
    auto* c = dynamic_cast<nam::container::ContainerModel*> (dsp.get());
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->GetActiveIndex(), 2u);
    EXPECT_EQ (c->GetSlimmableSizeBreakpoints(), (std::vector<double> { 0.3, 0.6 }));
    const std::vector<std::pair<double, size_t>> table { { 0.29, 0 }, { 0.3, 1 }, { 0.59, 1 }, { 0.6, 2 },
                                                         { 0.99, 2 }, { 1.0, 2 },  { 1.5, 2 },  { -1.0, 0 } };
    for (const auto& [size, index] : table)
    {
        EXPECT_EQ (c->_get_index_for_slimmable_size (size), index) << size;
        c->SetSlimmableSize (size);
        EXPECT_EQ (c->GetActiveIndex(), index) << size;
    }
    // Calls through the SlimmableModel base to check that the override is reached by virtual
    // dispatch.
    nam::SlimmableModel* slim = c;
    slim->SetSlimmableSize (0.1);
    EXPECT_EQ (c->GetActiveIndex(), 0u);
}

TEST (Container, ConstructionErrors)
{
    // Equal max_values are rejected as well as descending ones, so sorting must be strict.
    EXPECT_EQ (loadError (container ({ 0.5, 0.5, 1.0 })), "ContainerModel: submodels must be sorted by ascending max_value");
    EXPECT_EQ (loadError (container ({ 0.6, 0.5, 1.0 })), "ContainerModel: submodels must be sorted by ascending max_value");
    EXPECT_EQ (loadError (container ({ 0.5, 0.9 })), "ContainerModel: last submodel max_value must be >= 1.0");
    EXPECT_EQ (loadError (container ({ 1.0 }, 48000.0, 44100.0)),
               "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)");
    EXPECT_EQ (loadError (container ({ 1.0 }, -1.0, 44100.0)), "<loaded>");  // container rate unknown
    EXPECT_EQ (loadError (container ({ 1.0 }, 48000.0, -1.0)), "<loaded>");  // sub-model rate unknown
    EXPECT_EQ (loadError (container ({})), "SlimmableContainer: 'submodels' must be a non-empty array");
    json notArray = container ({ 1.0 });
    notArray["config"]["submodels"] = { { "max_value", 1.0 } };
    EXPECT_EQ (loadError (notArray), "SlimmableContainer: 'submodels' must be a non-empty array");
    json noWeights = container ({ 1.0 });
    noWeights.erase ("weights");
    EXPECT_EQ (loadError (noWeights), "Corrupted model file is missing weights.");
    // The constructor is also called directly with an empty list; reaching ADD_FAILURE means it
    // did not throw.
    try
    {
        nam::container::ContainerModel ({}, 48000.0);
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "ContainerModel: no submodels provided");
    }
    // A two-output sub-model would be handed one output channel.
    json wide = container ({ 1.0 });
    // Copies the generated layer, widens its head to two outputs and rebuilds only that sub-model,
    // leaving the rest of the container valid.
    json layer = wide["config"]["submodels"][0]["model"]["config"]["layers"][0];
    layer["head_size"] = 2;
    wide["config"]["submodels"][0]["model"] =
        talwick::cli::makeWaveNetModel ({ { "layers", { layer } }, { "head_scale", 1.0 } });
    EXPECT_EQ (loadError (wide), "ContainerModel: submodels must have one input and one output channel");
}

TEST (Container, RunsTheChosenSubmodelResetOnlyWhenChosen)
{
    nam::DspLoadOptions noPrewarm;
    noPrewarm.prewarm_on_reset = false;
    // The load options reach each sub-model, so prewarm on reset is off for sub-model 0 as well.
    auto dsp = nam::get_dsp (container ({ 0.5, 1.0 }), noPrewarm);
    auto* c = dynamic_cast<nam::container::ContainerModel*> (dsp.get());
    ASSERT_NE (c, nullptr);
    EXPECT_FALSE (c->GetSubmodel (0).GetPrewarmOnReset());
    // Only sub-model 1 is active at size 1.0, so only it gets the buffer size; 0 on sub-model 0
    // shows it was never reset.
    dsp->Reset (44100.0, 32);
    EXPECT_EQ (c->GetSubmodel (1).GetMaxBufferSize(), 32);
    EXPECT_EQ (c->GetSubmodel (0).GetMaxBufferSize(), 0); // only the active one is reset
    EXPECT_DOUBLE_EQ (dsp->GetExternalSampleRate(), 44100.0);

    // Each reference is a fresh standalone model reset the same way. Matching it exactly shows the
    // container passes audio to the active sub-model unchanged.
    auto reference = [&] (size_t i) {
        auto m = nam::get_dsp (smallWaveNet (100 + i), noPrewarm);
        m->Reset (44100.0, 32);
        return runBlocks (*m, 5, 32);
    };
    EXPECT_EQ (runBlocks (*dsp, 5, 32), reference (1));

    // Switching to index 0 resets it with the rate and buffer size recorded at the last container
    // Reset, so its state matches a freshly reset reference.
    c->SetSlimmableSize (0.2);
    EXPECT_EQ (c->GetSubmodel (0).GetMaxBufferSize(), 32); // reset with the recorded size and rate
    EXPECT_DOUBLE_EQ (c->GetSubmodel (0).GetExternalSampleRate(), 44100.0);
    EXPECT_EQ (runBlocks (*dsp, 5, 32), reference (0));
    EXPECT_EQ (dsp->GetPrewarmSamples(), c->GetSubmodel (0).GetPrewarmSamples());

    // The setting reaches sub-model 1 even though it is no longer active.
    dsp->SetPrewarmOnReset (true);
    EXPECT_TRUE (c->GetSubmodel (1).GetPrewarmOnReset());
}

TEST (Container, SizeChangesWhileProcessing)
{
    auto dsp = nam::get_dsp (container ({ 0.25, 0.5, 0.75, 1.0 }));
    auto* c = dynamic_cast<nam::container::ContainerModel*> (dsp.get());
    dsp->Reset (48000.0, 64);
    // (k % 8) / 8.0 cycles the size through 0 to 0.875 in steps of 0.125, so every one of the four
    // sub-models is selected repeatedly while audio runs.
    const auto r = talwick::test::processWhileResizing (*dsp, *c, [] (int k) { return (k % 8) / 8.0; }, 3000, 0);
    EXPECT_TRUE (r.allFinite);
}
