/*
 * Drives the model subcommand through runModelCommand with captured streams, covering help and
 * usage errors, run, info, generate, and how load and file failures are reported. Models come from
 * the generators and are saved with saveModelFile into a per-test temporary folder, and inputs are
 * written with writeWavFloat32. Run output is read back and compared sample for sample with
 * direct, which feeds the same input straight to the engine. Status 2 is expected for usage errors
 * and refused shapes or activations, and 1 for files that cannot be read or written. Messages are
 * searched for a fragment, not matched whole.
 */
#include "tools/talwick/model/ModelCommand.h"

#include "nam/get_dsp.h"
#include "tests/support/TestFiles.h"
#include "tools/talwick/common/WavFile.h"
#include "tools/talwick/model/ModelGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/stat.h>

using nam::json;

namespace
{
// Holds the status and what the command wrote to its own out and err streams. Text the engine
// prints to the process stderr does not land in err, which is why the partial-version test
// captures stderr itself.
struct Result
{
    int status;
    std::string out, err;
};

Result run(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = talwick::cli::runModelCommand(args, out, err);
    return {status, out.str(), err.str()};
}

// What the engine gives for channel 0 of the file, processed directly.
std::vector<float> direct(const std::filesystem::path& modelFile, const std::vector<float>& x, double rate, int block,
                          bool prewarm)
{
    // Loads the model with or without prewarm, resets it to the rate and block size, then
    // processes the copy in place a block at a time. 1234 frames at block 512 go as 512, 512 and
    // 210. The command must use the same blocks and prewarm setting for its output to match bit
    // for bit.
    auto model = nam::get_dsp(modelFile, nam::DspLoadOptions{prewarm});
    model->Reset(rate, block);
    std::vector<float> y = x;
    for (size_t pos = 0; pos < y.size(); pos += static_cast<size_t>(block))
    {
        // A single channel, with input and output pointing at the same samples.
        float* io[] = {y.data() + pos};
        model->process(io, io, static_cast<int>(std::min<size_t>(static_cast<size_t>(block), y.size() - pos)));
    }
    return y;
}

std::vector<float> testSignal(size_t n)
{
    std::vector<float> x(n);
    // A slow and a fast sine of amplitudes 0.5 and 0.2, so the signal is never constant and stays
    // within ±0.7.
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5f * std::sin(0.031f * static_cast<float>(i)) + 0.2f * std::sin(0.57f * static_cast<float>(i));
    return x;
}
} // namespace

TEST(ModelCommand, HelpAndUsageErrors)
{
    auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("talwick model run MODEL IN.wav OUT.wav"), std::string::npos);
    EXPECT_EQ(run({"run", "--help"}).status, 0);

    struct Case
    {
        std::vector<std::string> args;
        const char* fragment;
    };
    // Every case must end with status 2 and the fragment in err. --block 0 and --block 12x share
    // one message, so both zero and trailing characters count as not an integer.
    const std::vector<Case> cases = {
        {{}, "Usage"},
        {{"frobnicate"}, "unknown model command"},
        {{"run", "m.nam", "in.wav"}, "needs MODEL IN.wav OUT.wav"},
        {{"run", "m.nam", "in.wav", "out.wav", "--block", "0"}, "--block needs an integer"},
        {{"run", "m.nam", "in.wav", "out.wav", "--block", "12x"}, "--block needs an integer"},
        {{"run", "m.nam", "in.wav", "out.wav", "--block"}, "--block needs a value"},
        {{"run", "m.nam", "in.wav", "out.wav", "--fast"}, "unknown option --fast"},
        {{"info"}, "needs MODEL"},
        {{"generate", "GRU", "x.nam"}, "unknown architecture"},
    };
    for (const auto& c : cases)
    {
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    }
}

TEST(ModelCommand, RunWritesWhatTheEngineComputes)
{
    talwick::test::TempDir dir("model_command_run");
    const auto modelFile = dir / "lin.nam";
    talwick::cli::LinearShape shape;
    // A receptive field of 300 is longer than the 100- and 1-sample blocks tried below, so state
    // carried across block boundaries shapes the output.
    shape.receptiveField = 300;
    talwick::cli::saveModelFile(modelFile, talwick::cli::generateLinear(shape, 5));

    const size_t frames = 1234;
    const auto left = testSignal(frames);
    // The constant right channel must not reach the output: the result has one channel, computed
    // from the left one alone.
    std::vector<float> right(frames, 0.9f);
    talwick::cli::writeWavFloat32(dir / "in.wav", {left, right}, 44100.0);

    for (int block : {512, 100, 1})
    {
        SCOPED_TRACE(block);
        std::vector<std::string> args = {"run", modelFile.string(), (dir / "in.wav").string(), (dir / "out.wav").string()};
        // Block 512 is run without --block, so matching direct at 512 relies on 512 being the
        // command's default.
        if (block != 512)
        {
            args.push_back("--block");
            args.push_back(std::to_string(block));
        }
        const auto r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto wav = talwick::cli::readWav(dir / "out.wav");
        EXPECT_EQ(wav.sampleRate, 44100.0);
        ASSERT_EQ(wav.numChannels(), 1);
        ASSERT_EQ(wav.numFrames(), frames);
        const auto expected = direct(modelFile, left, 44100.0, block, true);
        // ASSERT_EQ on floats demands identical results, not merely close ones.
        for (size_t t = 0; t < frames; ++t)
            ASSERT_EQ(wav.channels[0][t], expected[t]) << t;
    }
}

TEST(ModelCommand, NoPrewarmSkipsTheSilenceRun)
{
    talwick::test::TempDir dir("model_command_prewarm");
    const auto modelFile = dir / "lstm.nam";
    talwick::cli::LstmShape shape;
    shape.hiddenSize = 6;
    // The third argument stores 8000 Hz as the model's rate while the input is at 48000. Both runs
    // match direct at 48000, so the command processes at the file's rate.
    talwick::cli::saveModelFile(modelFile, talwick::cli::generateLstm(shape, 9, 8000.0));
    const auto x = testSignal(400);
    talwick::cli::writeWavFloat32(dir / "in.wav", {x}, 48000.0);

    const auto a = run({"run", modelFile.string(), (dir / "in.wav").string(), (dir / "a.wav").string()});
    const auto b = run({"run", modelFile.string(), (dir / "in.wav").string(), (dir / "b.wav").string(), "--no-prewarm", "--block", "64"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const auto wa = talwick::cli::readWav(dir / "a.wav"), wb = talwick::cli::readWav(dir / "b.wav");
    EXPECT_EQ(wa.channels[0], direct(modelFile, x, 48000.0, 512, true));
    EXPECT_EQ(wb.channels[0], direct(modelFile, x, 48000.0, 64, false));
    // The first samples differ, which shows that prewarming changes the model's state before the
    // first real sample.
    EXPECT_NE(wa.channels[0][0], wb.channels[0][0]);
}

TEST(ModelCommand, LoadAndFileErrors)
{
    talwick::test::TempDir dir("model_command_errors");
    talwick::cli::writeWavFloat32(dir / "in.wav", {testSignal(100)}, 48000.0);
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();

    // Load failures need only a nonzero status, while the WAV problems below must give exactly 1.
    auto r = run({"run", (dir / "missing.nam").string(), in, out});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Config file doesn't exist!"), std::string::npos) << r.err;

    json bad = talwick::cli::generateLinear({}, 1);
    // Version 0.8.0 is refused by both run and info, with the same message.
    bad["version"] = "0.8.0";
    talwick::cli::saveModelFile(dir / "bad.nam", bad);
    r = run({"run", (dir / "bad.nam").string(), in, out});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Model config is an unsupported version 0.8.0."), std::string::npos) << r.err;
    r = run({"info", (dir / "bad.nam").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Model config is an unsupported version 0.8.0."), std::string::npos) << r.err;

    talwick::cli::saveModelFile(dir / "ok.nam", talwick::cli::generateLinear({}, 1));
    {
        std::ofstream garbage(dir / "garbage.wav");
        garbage << "not audio at all";
    }
    r = run({"run", (dir / "ok.nam").string(), (dir / "garbage.wav").string(), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a RIFF/WAVE file"), std::string::npos) << r.err;
    // Writing into a folder that does not exist also ends with status 1.
    r = run({"run", (dir / "ok.nam").string(), in, (dir / "no" / "such" / "dir.wav").string()});
    EXPECT_EQ(r.status, 1);
}

TEST(ModelCommand, PartialVersionWarnsOnStderrAndRuns)
{
    talwick::test::TempDir dir("model_command_partial");
    json m = talwick::cli::generateLinear({}, 2);
    m["version"] = "0.7.4";
    talwick::cli::saveModelFile(dir / "p.nam", m);
    talwick::cli::writeWavFloat32(dir / "in.wav", {testSignal(50)}, 48000.0);
    // The partial-support warning goes to the process stderr rather than r.err, so the test
    // captures stderr around the run. The run still succeeds.
    testing::internal::CaptureStderr();
    const auto r = run({"run", (dir / "p.nam").string(), (dir / "in.wav").string(), (dir / "out.wav").string()});
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(stderrText.find("Model config is a partially-supported version 0.7.4. Continuing with partial support."),
              std::string::npos);
}

TEST(ModelCommand, InfoReportsTheModel)
{
    talwick::test::TempDir dir("model_command_info");
    talwick::cli::LstmShape shape;
    json m = talwick::cli::generateLstm(shape, 3, 44100.0);
    // Metadata entries surface as top-level keys of the info JSON. A key absent from the metadata,
    // such as input_level_dbu, is left out rather than written as null.
    m["metadata"] = {{"loudness", -17.5}, {"output_level_dbu", 4.0}};
    talwick::cli::saveModelFile(dir / "m.nam", m);
    const auto r = run({"info", (dir / "m.nam").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const json info = json::parse(r.out);
    EXPECT_EQ(info["architecture"], "LSTM");
    EXPECT_EQ(info["version"], "0.5.4");
    EXPECT_EQ(info["expected_sample_rate"], 44100.0);
    EXPECT_EQ(info["in_channels"], 1);
    EXPECT_EQ(info["out_channels"], 1);
    EXPECT_EQ(info["prewarm_samples"], 22050);
    EXPECT_EQ(info["loudness"], -17.5);
    EXPECT_EQ(info["output_level_dbu"], 4.0);
    EXPECT_FALSE(info.contains("input_level_dbu"));
    EXPECT_EQ(info["amp_usable"], true);
    EXPECT_FALSE(info.contains("amp_skip_reason"));

    // A file the Amp machine skips says why.
    json fast = m;
    // 1e9 Hz lies outside the 8000 to 384000 Hz the amp accepts, so amp_usable turns false and the
    // reason names the rate.
    fast["sample_rate"] = 1e9;
    talwick::cli::saveModelFile(dir / "fast.nam", fast);
    const json skipped = json::parse(run({"info", (dir / "fast.nam").string()}).out);
    EXPECT_EQ(skipped["amp_usable"], false);
    EXPECT_EQ(skipped["amp_skip_reason"],
              "the model's sample rate of 1e+09 Hz is outside the 8000 to 384000 Hz the amp runs models at");

    // Without sample_rate, info reports -1.0, and without metadata there is no loudness key.
    m.erase("sample_rate");
    m.erase("metadata");
    talwick::cli::saveModelFile(dir / "n.nam", m);
    const json bare = json::parse(run({"info", (dir / "n.nam").string()}).out);
    EXPECT_EQ(bare["expected_sample_rate"], -1.0);
    EXPECT_FALSE(bare.contains("loudness"));
}

TEST(ModelCommand, GenerateWritesLoadableReproducibleModels)
{
    talwick::test::TempDir dir("model_command_generate");
    struct Case
    {
        std::vector<std::string> args;
        const char* architecture;
    };
    const std::vector<Case> cases = {
        {{"generate", "LSTM", "", "--hidden", "12", "--layers", "2"}, "LSTM"},
        {{"generate", "ConvNet", "", "--channels", "3", "--dilations", "1,2,4", "--activation", "ReLU"}, "ConvNet"},
        {{"generate", "Linear", "", "--taps", "500", "--no-bias", "--implementation", "fft"}, "Linear"},
        {{"generate", "WaveNet", "", "--shape", "lite"}, "WaveNet"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.architecture);
        for (const char* name : {"a.nam", "b.nam"})
        {
            auto args = c.args;
            // args[2] is an empty placeholder for the output path, filled with a.nam and then
            // b.nam. The same seed 77 must give byte-identical files.
            args[2] = (dir / name).string();
            args.push_back("--seed");
            args.push_back("77");
            const auto r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        std::ifstream a(dir / "a.nam"), b(dir / "b.nam");
        const std::string ta((std::istreambuf_iterator<char>(a)), {}), tb((std::istreambuf_iterator<char>(b)), {});
        EXPECT_EQ(ta, tb);
        // info must load the generated file and report the requested architecture.
        const json info = json::parse(run({"info", (dir / "a.nam").string()}).out);
        EXPECT_EQ(info["architecture"], c.architecture);
    }
    // An unknown activation is a usage error, status 2, carrying the engine's message.
    const auto r = run({"generate", "ConvNet", (dir / "x.nam").string(), "--activation", "Nope"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Unknown activation type: Nope"), std::string::npos) << r.err;
}

TEST(ModelCommand, RefusesFilesThatAreNotRegularAndOversizedShapes)
{
    talwick::test::TempDir dir("model_command_targets");
    const std::string model = (dir / "m.nam").string(), in = (dir / "in.wav").string(),
                      fifo = (dir / "fifo").string(), folder = (dir / "folder").string();
    talwick::cli::saveModelFile(model, talwick::cli::generateLinear({}, 1));
    talwick::cli::writeWavFloat32(in, {testSignal(64)}, 48000.0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    // kept.nam holds "old" so the test can check that a refused generate leaves an existing target
    // untouched.
    std::ofstream(dir / "kept.nam") << "old";
    struct Case
    {
        std::vector<std::string> args;
        int status;
        const char* reason;
    };
    // A FIFO, folder or device as model, input or output fails with status 1. The 4096-channel
    // ConvNet fails with status 2 and its weight count.
    const std::vector<Case> cases = {
        {{"info", fifo}, 1, "is a FIFO, not a regular file"},
        {{"run", fifo, in, (dir / "o.wav").string()}, 1, "is a FIFO, not a regular file"},
        {{"run", model, fifo, (dir / "o.wav").string()}, 1, "is a FIFO, not a regular file"},
        {{"run", model, in, folder}, 1, "is a folder, not a regular file"},
        {{"run", model, in, "/dev/null"}, 1, "is a device, not a regular file"},
        {{"generate", "LSTM", folder}, 1, "is a folder, not a regular file"},
        {{"generate", "ConvNet", (dir / "kept.nam").string(), "--channels", "4096"}, 2,
         "would have 100741125 weights"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    // Nothing was replaced: the folder is still a folder, kept.nam still reads old, and no o.wav
    // appeared because each run stopped before writing.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    std::ifstream kept(dir / "kept.nam");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "o.wav"));
}

TEST(ModelCommand, NonFiniteInputSamplesBecomeSilenceForRecurrentModels)
{
    talwick::test::TempDir dir("model_command_nan");
    const auto modelFile = dir / "lstm.nam";
    talwick::cli::LstmShape shape;
    talwick::cli::saveModelFile(modelFile, talwick::cli::generateLstm(shape, 4));
    std::vector<float> x = testSignal(2000);
    std::vector<float> cleaned = x;
    // A NaN and an infinity are planted in the input while cleaned has zeros there. The command's
    // output must equal direct on cleaned, so non-finite samples become silence before processing.
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[700] = std::numeric_limits<float>::infinity();
    cleaned[100] = cleaned[700] = 0.0f;
    talwick::cli::writeWavFloat32(dir / "in.wav", {x}, 48000.0);

    const auto r = run({"run", modelFile.string(), (dir / "in.wav").string(), (dir / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto y = talwick::cli::readWav(dir / "out.wav").channels.front();
    const auto expected = direct(modelFile, cleaned, 48000.0, 512, true);
    ASSERT_EQ(y.size(), expected.size());
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ(y[i], expected[i]) << i;
}
