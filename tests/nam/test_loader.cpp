/*
 * Tests the model loader: how version strings are classified and parsed, the architecture parser
 * registry, checks on the model JSON object, reading metadata and sample rate, the dspData record
 * round trip, loading from files, and how the prewarm-on-reset choice reaches nested models. The
 * tests register their own architecture, "LoaderTest", when the program starts. It builds a
 * one-weight gain model, loads sub-models listed under "nested" through get_dsp, and can throw on
 * request after those sub-models exist. Each test starts from the minimal valid object returned by
 * model() and edits it.
 */
#include "nam/get_dsp.h"

#include "tests/support/TestFiles.h"
#include "tests/support/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

using nam::json;
using talwick::test::messageOf;

namespace
{
// A small architecture of the tests' own: a gain, optional nested models
// (loaded like container sub-models), and a way to fail after them.
class LoaderTestModel : public nam::DSP
{
public:
    // One input and one output channel; the model takes ownership of the already-built nested
    // models.
    LoaderTestModel(float gain, std::vector<std::unique_ptr<nam::DSP>> nested, double rate)
        : nam::DSP(1, 1, rate), gain(gain), nested(std::move(nested))
    {
    }
    // Only channel 0 is scaled, so with a gain of 0.25 an input of 2.0 gives 0.5, as RecordForms
    // checks.
    void process(float** in, float** out, int n) override
    {
        for (int t = 0; t < n; ++t)
            out[0][t] = gain * in[0][t];
    }
    // Sets the flag on every nested model as well, so the whole tree carries the value given to
    // the top model.
    void SetPrewarmOnReset(bool b) override
    {
        nam::DSP::SetPrewarmOnReset(b);
        for (auto& m : nested)
            m->SetPrewarmOnReset(b);
    }
    float gain;
    std::vector<std::unique_ptr<nam::DSP>> nested;
};

// Keeps the raw "config" object and builds the model only when create runs, so nested loads happen
// at build time.
struct LoaderTestConfig : nam::ModelConfig
{
    json config;
    std::unique_ptr<nam::DSP> create(std::vector<float> weights, double rate) override
    {
        // Exactly one weight is required; the "empty weights" case in ModelObjectFailures expects
        // this message.
        if (weights.size() != 1)
            throw std::runtime_error("LoaderTest expects one weight");
        std::vector<std::unique_ptr<nam::DSP>> nested;
        // Each nested entry goes through the full loader, including the version check and the
        // prewarm default. A missing "nested" key gives an empty array, so no sub-models are
        // built.
        for (const auto& sub : config.value("nested", json::array()))
            nested.push_back(nam::get_dsp(sub));
        // This check comes after the nested loads, so a failing build has already run sub-loads.
        // The prewarm test needs that to show the thread default is restored on this path.
        if (config.value("fail", false))
            throw std::runtime_error("LoaderTest asked to fail");
        return std::make_unique<LoaderTestModel>(weights[0], std::move(nested), rate);
    }
};

// Registered once, when the program starts. The sample-rate argument is ignored. RegistryErrors
// expects a second registration under this name to throw.
const nam::ConfigParserHelper registerLoaderTest("LoaderTest", [](const json& config, double) {
    auto result = std::make_unique<LoaderTestConfig>();
    result->config = config;
    return result;
});

// The smallest object that loads: gain 0.5, an empty config, and no sample_rate or metadata keys.
json model(const std::string& version = "0.5.0")
{
    return json{{"version", version}, {"architecture", "LoaderTest"}, {"config", json::object()}, {"weights", {0.5}}};
}

// The exact stderr text for a partial version, including its trailing newline, so two warnings
// join directly.
const std::string kPartialWarning(const std::string& v)
{
    return "Model config is a partially-supported version " + v + ". Continuing with partial support.\n";
}
} // namespace

// Per the table, versions 0.5.0 through 0.7.0 are Full and 0.7.x above 0.7.0 is Partial. A valid
// version has exactly three dot-separated non-negative decimal parts; leading zeros are accepted.
// A prefix, whitespace, a missing or extra part, a negative part, or a part too large to parse
// makes the version Unsupported, not an exception.
TEST(Loader, VersionSupportTable)
{
    struct Case
    {
        const char* version;
        nam::VersionSupport support;
    };
    const std::vector<Case> cases = {
        {"0.5.0", nam::VersionSupport::Full},       {"0.5.7", nam::VersionSupport::Full},
        {"0.6.9", nam::VersionSupport::Full},       {"0.7.0", nam::VersionSupport::Full},
        {"00.6.0", nam::VersionSupport::Full},      {"0.7.1", nam::VersionSupport::Partial},
        {"0.7.3", nam::VersionSupport::Partial},    {"0.7.99999", nam::VersionSupport::Partial},
        {"0.4.9", nam::VersionSupport::Unsupported}, {"0.8.0", nam::VersionSupport::Unsupported},
        {"1.0.0", nam::VersionSupport::Unsupported}, {"1.7.0", nam::VersionSupport::Unsupported},
        {"0.6", nam::VersionSupport::Unsupported},  {"v0.6.0", nam::VersionSupport::Unsupported},
        {" 0.6.0", nam::VersionSupport::Unsupported}, {"0.6.0 ", nam::VersionSupport::Unsupported},
        {"0.6.0\n", nam::VersionSupport::Unsupported}, {"0.6.-1", nam::VersionSupport::Unsupported},
        {"", nam::VersionSupport::Unsupported},     {"0.6.0.1", nam::VersionSupport::Unsupported},
        {"0.99999999999.0", nam::VersionSupport::Unsupported},
    };
    // The version is printed in quotes so that whitespace cases show up in failure output.
    for (const auto& c : cases)
        EXPECT_EQ(nam::is_version_supported(c.version), c.support) << '"' << c.version << '"';
}

// Full versions must load without writing anything to stderr.
TEST(Loader, VersionChecksWhenLoading)
{
    for (const char* v : {"0.5.0", "0.6.9", "0.7.0"})
    {
        testing::internal::CaptureStderr();
        auto dsp = nam::get_dsp(model(v));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << v;
        EXPECT_NE(dsp, nullptr);
    }
    // A partial version is checked when the file is read and again when the
    // model is built, so the warning comes twice.
    testing::internal::CaptureStderr();
    EXPECT_NE(nam::get_dsp(model("0.7.3")), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kPartialWarning("0.7.3") + kPartialWarning("0.7.3"));

    // Malformed strings and out-of-range versions both throw from get_dsp, with the version quoted
    // as given.
    for (const char* v : {"0.4.9", "0.8.0", "1.0.0", "0.6", "v0.6.0", " 0.6.0"})
        EXPECT_EQ(messageOf([&] { nam::get_dsp(model(v)); }),
                  std::string("Model config is an unsupported version ") + v + ".");
}

// Unlike is_version_supported, ParseVersion throws: std::invalid_argument for a malformed or
// negative string, and std::out_of_range when a part is too big to parse.
TEST(Loader, ParseVersionErrors)
{
    // Leading zeros are read as decimal, so "00" gives 0.
    const auto v = nam::ParseVersion("00.6.12");
    EXPECT_EQ(v.major, 0);
    EXPECT_EQ(v.minor, 6);
    EXPECT_EQ(v.patch, 12);

    struct Case
    {
        const char* text;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{{"x.1.2", "Invalid version string: x.1.2"},
                                           {"1.2", "Invalid version string: 1.2"},
                                           {"", "Invalid version string: "},
                                           {"1.-2.3", "Negative version component: 1.-2.3"}})
    {
        try
        {
            nam::ParseVersion(c.text);
            ADD_FAILURE() << c.text;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try
    {
        nam::ParseVersion("1.2.99999999999");
        ADD_FAILURE();
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "Version string out of range: 1.2.99999999999");
    }
}

// A registered checker can make an otherwise unknown version Full, while the built-in ranges still
// apply, so 0.7.2 stays Partial. A null checker is refused with std::invalid_argument.
TEST(Loader, CustomVersionCheckers)
{
    struct OneVersion : nam::IVersionSupportChecker
    {
        nam::VersionSupport support(const std::string& v) const override
        {
            return v == "loader-test-1" ? nam::VersionSupport::Full : nam::VersionSupport::Unsupported;
        }
    };
    // Before registration, the custom string is Unsupported like any other malformed version.
    EXPECT_EQ(nam::is_version_supported("loader-test-1"), nam::VersionSupport::Unsupported);
    nam::register_version_support_checker(std::make_shared<OneVersion>());
    EXPECT_EQ(nam::is_version_supported("loader-test-1"), nam::VersionSupport::Full);
    EXPECT_EQ(nam::is_version_supported("0.7.2"), nam::VersionSupport::Partial);
    try
    {
        nam::register_version_support_checker(nullptr);
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "version support checker cannot be null");
    }
}

// A second registration under an existing name is refused with this message, even though the
// parser passed is null. An architecture with no parser gives the same message from
// parse_model_config_json and from get_dsp.
TEST(Loader, RegistryErrors)
{
    EXPECT_EQ(messageOf([] { nam::ConfigParserRegistry::instance().registerParser("LoaderTest", nullptr); }),
              "Config parser already registered for: LoaderTest");
    EXPECT_EQ(messageOf([] { nam::parse_model_config_json("wavenet", json::object(), 48000.0); }),
              "No config parser registered for architecture: wavenet");
    json m = model();
    m["architecture"] = "wavenet";
    EXPECT_EQ(messageOf([&] { nam::get_dsp(m); }), "No config parser registered for architecture: wavenet");
}

// Every edit must make get_dsp throw. Only the cases with a message fix its text; the others
// accept any exception.
TEST(Loader, ModelObjectFailures)
{
    struct Case
    {
        const char* name;
        std::function<void(json&)> edit;
        const char* message; // nullptr: any exception
    };
    const std::vector<Case> cases = {
        {"no weights", [](json& m) { m.erase("weights"); }, "Corrupted model file is missing weights."},
        {"weights not numbers", [](json& m) { m["weights"] = {"a"}; }, nullptr},
        {"weights not an array", [](json& m) { m["weights"] = 3; }, nullptr},
        {"version a number", [](json& m) { m["version"] = 5; }, nullptr},
        {"architecture a number", [](json& m) { m["architecture"] = 5; }, nullptr},
        {"no version", [](json& m) { m.erase("version"); }, nullptr},
        {"no architecture", [](json& m) { m.erase("architecture"); }, nullptr},
        {"no config", [](json& m) { m.erase("config"); }, nullptr},
        {"sample_rate a string", [](json& m) { m["sample_rate"] = "48k"; }, nullptr},
        {"loudness a string", [](json& m) { m["metadata"] = {{"loudness", "loud"}}; }, nullptr},
        {"empty weights", [](json& m) { m["weights"] = json::array(); }, "LoaderTest expects one weight"},
        {"not an object", [](json& m) { m = json::array({1, 2}); }, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        json m = model();
        c.edit(m);
        const std::string msg = messageOf([&] { nam::get_dsp(m); });
        // "<no exception>" is the text messageOf gives when the call returned normally.
        EXPECT_NE(msg, "<no exception>");
        if (c.message)
        {
            EXPECT_EQ(msg, c.message);
        }
    }
    // Wrong JSON types surface as the JSON library's own errors.
    json m = model();
    m["weights"] = {"a"};
    // Non-numeric weights are expected to raise json::type_error itself, not a loader error.
    EXPECT_THROW(nam::get_dsp(m), json::type_error);
}

// Metadata that is not an object, or that lacks the known keys, is ignored rather than rejected.
// Loudness, input level and output level are each present only when their key holds a non-null
// number. The integer sample_rate 44100 is read back as 44100.0.
TEST(Loader, MetadataAndSampleRate)
{
    struct Case
    {
        const char* name;
        json metadata; // discarded when null and absent
        bool hasLoudness;
        double loudness;
        bool hasIn, hasOut;
    };
    const std::vector<Case> cases = {
        {"all", {{"loudness", -20.5}, {"input_level_dbu", 12.0}, {"output_level_dbu", 6.5}}, true, -20.5, true, true},
        {"null loudness", {{"loudness", nullptr}, {"output_level_dbu", 1}}, false, 0, false, true},
        {"array", json::array({1, 2}), false, 0, false, false},
        {"string", "metadata", false, 0, false, false},
        {"other keys", {{"name", "x"}, {"gear", {{"a", 1}}}}, false, 0, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        json m = model();
        m["metadata"] = c.metadata;
        m["sample_rate"] = 44100;
        auto dsp = nam::get_dsp(m);
        EXPECT_EQ(dsp->GetExpectedSampleRate(), 44100.0);
        EXPECT_EQ(dsp->HasLoudness(), c.hasLoudness);
        if (c.hasLoudness)
        {
            EXPECT_EQ(dsp->GetLoudness(), c.loudness);
        }
        else
        {
            // Reading loudness when none is present throws std::runtime_error instead of returning
            // a default.
            EXPECT_THROW(dsp->GetLoudness(), std::runtime_error);
        }
        EXPECT_EQ(dsp->HasInputLevel(), c.hasIn);
        EXPECT_EQ(dsp->HasOutputLevel(), c.hasOut);
    }
    // Without a sample_rate key, both the built model and the file helper report -1.0.
    EXPECT_EQ(nam::get_dsp(model())->GetExpectedSampleRate(), -1.0);
    EXPECT_EQ(nam::get_sample_rate_from_nam_file(model()), -1.0);
}

// get_dsp(json, data) fills the record, and get_dsp(data) builds a model from it. The rebuilt
// model keeps the loudness and the 0.25 gain, so 2.0 in gives 0.5 out.
TEST(Loader, RecordForms)
{
    json m = model();
    m["weights"] = {0.25};
    m["metadata"] = {{"loudness", -3.0}};
    m["sample_rate"] = 48000.0;
    nam::dspData data;
    auto dsp = nam::get_dsp(m, data);
    EXPECT_EQ(data.version, "0.5.0");
    EXPECT_EQ(data.architecture, "LoaderTest");
    EXPECT_EQ(data.weights, std::vector<float>{0.25f});
    EXPECT_EQ(data.expected_sample_rate, 48000.0);
    EXPECT_EQ(data.metadata["loudness"], -3.0);

    auto again = nam::get_dsp(data);
    // Building from the record moves its weights out; the test expects the vector to be empty
    // afterwards.
    EXPECT_TRUE(data.weights.empty());
    EXPECT_EQ(again->GetLoudness(), -3.0);
    float x = 2.0f, y = 0.0f;
    float* in[] = {&x};
    float* out[] = {&y};
    again->process(in, out, 1);
    EXPECT_EQ(y, 0.5f);

    // With no metadata key, populate_dsp_data leaves metadata as JSON null, not an empty object.
    nam::dspData bare;
    nam::populate_dsp_data(model(), bare);
    EXPECT_TRUE(bare.metadata.is_null());
    EXPECT_EQ(nam::GetWeights(m), std::vector<float>{0.25f});
}

// A missing file throws with a message that ends in a newline. Text after the first JSON value is
// ignored. The path, std::string and C-string overloads all load the same file. A truncated object
// raises json::parse_error.
TEST(Loader, FromFile)
{
    talwick::test::TempDir dir("loader_file");
    EXPECT_EQ(messageOf([&] { nam::get_dsp(dir / "missing.nam"); }), "Config file doesn't exist!\n");

    {
        // Text after the object is ignored.
        std::ofstream f(dir / "ok.nam");
        // The object is followed by an unclosed brace, which would be a parse error if the loader
        // read past the first value.
        f << model().dump(2) << "\n trailing garbage {";
    }
    nam::dspData data;
    auto dsp = nam::get_dsp(dir / "ok.nam", data);
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(data.weights, std::vector<float>{0.5f});
    EXPECT_NE(nam::get_dsp((dir / "ok.nam").string()), nullptr);
    EXPECT_NE(nam::get_dsp((dir / "ok.nam").c_str()), nullptr);

    {
        std::ofstream f(dir / "bad.nam");
        f << "{\"version\": ";
    }
    EXPECT_THROW(nam::get_dsp(dir / "bad.nam"), json::parse_error);
}

// The flag used for a load is the explicit option when one is given, and the thread default
// otherwise. It must reach the top model, both direct children and a grandchild. After each load,
// whether it succeeds or fails, the thread default must be back to its earlier value.
TEST(Loader, PrewarmOptionReachesNestedModelsAndRestoresTheThreadDefault)
{
    json outer = model();
    outer["config"]["nested"] = {model(), model()};
    // The second child has a nested model of its own, giving a tree three levels deep.
    outer["config"]["nested"][1]["config"]["nested"] = {model()};

    for (bool threadDefault : {true, false})
    {
        // Sets this thread's default for the loop body and restores it when the scope ends.
        nam::ScopedPrewarmOnResetDefault scope(threadDefault);
        for (std::optional<bool> option : {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)})
        {
            // For example, with a thread default of true and an option of false, every model in
            // the tree must report false.
            const bool expected = option.value_or(threadDefault);
            auto dsp = nam::get_dsp(outer, nam::DspLoadOptions{option});
            auto& top = dynamic_cast<LoaderTestModel&>(*dsp);
            EXPECT_EQ(top.GetPrewarmOnReset(), expected);
            ASSERT_EQ(top.nested.size(), 2u);
            EXPECT_EQ(top.nested[0]->GetPrewarmOnReset(), expected);
            EXPECT_EQ(top.nested[1]->GetPrewarmOnReset(), expected);
            auto& inner = dynamic_cast<LoaderTestModel&>(*top.nested[1]);
            EXPECT_EQ(inner.nested[0]->GetPrewarmOnReset(), expected);
            EXPECT_EQ(nam::prewarm_on_reset_default(), threadDefault);
        }

        // A load that fails after building nested models leaves the default.
        json failing = outer;
        failing["config"]["fail"] = true;
        // The option is the opposite of the default, so a value left in place by the failed load
        // would show in the next check.
        EXPECT_THROW(nam::get_dsp(failing, nam::DspLoadOptions{!threadDefault}), std::runtime_error);
        EXPECT_EQ(nam::prewarm_on_reset_default(), threadDefault);
        // 0.9.0 is Unsupported, so the load is rejected at the version check, before any model is
        // built.
        json badVersion = model("0.9.0");
        EXPECT_THROW(nam::get_dsp(badVersion, nam::DspLoadOptions{!threadDefault}), std::runtime_error);
        EXPECT_EQ(nam::prewarm_on_reset_default(), threadDefault);
    }
}

// Four threads each run 50 loads. The flag alternates with (i + k), so threads ask for different
// values at the same time. Every model must carry the flag its own call asked for, which would
// fail if one thread's option leaked into another's load. failures is atomic because all threads
// increment it.
TEST(Loader, LoadsConcurrentlyOnSeveralThreads)
{
    json outer = model();
    outer["config"]["nested"] = {model(), model()};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k)
            {
                const bool flag = (i + k) % 2 == 0;
                auto dsp = nam::get_dsp(outer, nam::DspLoadOptions{flag});
                auto& top = dynamic_cast<LoaderTestModel&>(*dsp);
                // nested[1] is checked too, because the flag must also reach models built inside
                // the load.
                if (top.GetPrewarmOnReset() != flag || top.nested[1]->GetPrewarmOnReset() != flag)
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}
