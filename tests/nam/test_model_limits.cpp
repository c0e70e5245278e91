// The limits that keep a hostile model file from exhausting the stack or the
// memory (JSON nesting, models inside models, the memory budget every
// architecture charges before it allocates) and the loader's reasons for
// paths it cannot read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"
#include "nam/json_nesting.h"
#include "tests/nam/HostileModels.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TestFiles.h"
#include "tools/talwick/model/WaveNetGenerator.h"

namespace
{
using json = nlohmann::json;
using talwick::test::messageOf;
namespace fs = std::filesystem;

const std::string kTooDeep = "Model file nests JSON deeper than 128 levels";

std::string loadText (const std::string& text)
{
    return messageOf ([&] { nam::get_dsp (nam::parse_model_json (text.data(), text.data() + text.size())); });
}

TEST (ModelLimits, JsonNestingIsRefusedBeforeParsing)
{
    using talwick::test::deeplyNestedModelText;
    using talwick::test::linearModel;
    const std::string deepString = "\"" + std::string (500, '[') + "\\\"" + std::string (500, '{') + "\"";
    const struct
    {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        // The model object is level 1, so 127 arrays in it reach the limit.
        { "at the limit", deeplyNestedModelText (127), "<no exception>" },
        { "one past it", deeplyNestedModelText (128), kTooDeep },
        { "200,000 levels", deeplyNestedModelText (200000), kTooDeep },
        // Past the check: it is only the model's keys that are missing.
        { "brackets inside strings", R"({"metadata":)" + deepString + "}", "Model file is missing" },
        { "text after the model", linearModel (1, 1, 1).dump() + std::string (1000, '['), "<no exception>" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (loadText (c.text).substr (0, c.expected.size()), c.expected) << c.name;

    // A value parsed elsewhere is checked too, without recursing over it.
    json deep = json::array();
    for (int i = 0; i < 5000; ++i)
    {
        json outer = json::array();
        outer.push_back (std::move (deep));
        deep = std::move (outer);
    }
    json model = talwick::test::linearModel (1, 1, 1);
    model["metadata"] = std::move (deep);
    EXPECT_EQ (messageOf ([&] { nam::get_dsp (model); }), kTooDeep);
}

TEST (ModelLimits, ModelsNestAtMostEightLevels)
{
    const std::string inner = talwick::test::linearModel (1, 1, 1).dump();
    EXPECT_EQ (loadText (talwick::test::nestedContainersText (7, inner)), "<no exception>");
    EXPECT_EQ (loadText (talwick::test::nestedContainersText (8, inner)),
               "Models nest deeper than 8 levels (sub-models and condition models inside each other)");
    // Far deeper nesting never reaches the loader: its JSON is too deep.
    EXPECT_EQ (loadText (talwick::test::nestedContainersText (1600, inner)), kTooDeep);
}

json convNet (int blocks, int dilation)
{
    // One channel: 3 weights a block and 2 for the head.
    return { { "version", "0.5.4" },
             { "architecture", "ConvNet" },
             { "config",
               { { "channels", 1 },
                 { "dilations", std::vector<int> (static_cast<size_t> (blocks), dilation) },
                 { "batchnorm", false },
                 { "activation", "Tanh" } } },
             { "weights", std::vector<float> (static_cast<size_t> (3 * blocks + 2), 0.1f) } };
}

// One-channel WaveNet layers, many of them, with seeded weights (or one
// weight only, far too few).
json thinWaveNet (int layers, bool allWeights = true)
{
    json layer = { { "input_size", 1 },  { "condition_size", 1 },
                   { "channels", 1 },    { "kernel_size", 1 },
                   { "dilations", std::vector<int> (static_cast<size_t> (layers), 1) },
                   { "activation", "Tanh" },
                   { "head_size", 1 },  { "head_bias", false } };
    const json config = { { "layers", { layer } }, { "head_scale", 1.0 } };
    if (allWeights)
        return talwick::cli::makeWaveNetModel (config, {});
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", config }, { "weights", { 0.5 } } };
}

json containerOf (std::vector<json> models)
{
    json subs = json::array();
    for (size_t i = 0; i < models.size(); ++i)
        subs.push_back ({ { "max_value", i + 1.0 }, { "model", std::move (models[i]) } });
    return { { "version", "0.5.4" },
             { "architecture", "SlimmableContainer" },
             { "config", { { "submodels", subs } } },
             { "weights", json::array() } };
}

TEST (ModelLimits, EveryArchitectureChargesOneBudgetBeforeAllocating)
{
    using talwick::test::linearModel;
    const std::string prefix = "the model file needs at least ";
    const struct
    {
        const char* name;
        json model;
        std::string expected; // the start of the message
    } cases[] = {
        // A 40 KB file that would take gigabytes of history and spectra.
        { "Linear, 1024 channels, 20,000 taps", linearModel (1024, 1024, 20000), "Linear: " + prefix },
        { "Linear, 64 channels", linearModel (64, 64, 64), "<no exception>" },
        { "ConvNet, 1000 blocks of dilation 65536", convNet (1000, 65536), "ConvNet: " + prefix },
        { "ConvNet, 10 blocks of dilation 65536", convNet (10, 65536), "<no exception>" },
        { "WaveNet, 20,000 one-channel layers", thinWaveNet (20000, false), "WaveNet: " + prefix },
        // 1500 layers (about 140 MB) fit on their own; two such sub-models of
        // one container share the budget.
        { "WaveNet, 1500 one-channel layers", thinWaveNet (1500), "<no exception>" },
        { "container of two", containerOf ({ thinWaveNet (1500), thinWaveNet (1500) }), "WaveNet: " + prefix },
    };
    for (const auto& c : cases)
    {
        const std::string message = messageOf ([&] { nam::get_dsp (c.model, nam::DspLoadOptions { false }); });
        EXPECT_EQ (message.substr (0, c.expected.size()), c.expected) << c.name << ": " << message;
        if (c.expected != "<no exception>")
        {
            EXPECT_NE (message.find (" MB of memory, more than the 256 MB allowed"), std::string::npos) << message;
        }
    }
}

TEST (ModelLimits, UnreadablePathsSayWhy)
{
    talwick::test::TempDir dir ("model_paths");
    fs::create_symlink (dir / "b.nam", dir / "a.nam");
    fs::create_symlink (dir / "a.nam", dir / "b.nam");
    fs::create_directories (dir / "folder.nam");
    ASSERT_EQ (mkfifo ((dir / "pipe.nam").c_str(), 0600), 0);
    const struct
    {
        fs::path path;
        std::string expected;
    } cases[] = {
        { dir / "missing.nam", "Config file doesn't exist!\n" },
        { dir / "a.nam", "Cannot read model file " + (dir / "a.nam").string() + ": Too many levels of symbolic links" },
        { dir / "folder.nam", "Cannot read model file " + (dir / "folder.nam").string() + ": not a regular file" },
        // Refused without opening it, which would wait for a writer forever.
        { dir / "pipe.nam", "Cannot read model file " + (dir / "pipe.nam").string() + ": not a regular file" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (messageOf ([&] { nam::get_dsp (c.path); }), c.expected);
}
} // namespace
