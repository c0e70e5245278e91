#include "plugin/heat/HeatStage.h"
#include "plugin/heat/ResamplingContainer.h"
#include "plugin/platform/Folders.h"
#include "tests/plugin/ProcessorFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using talwick::TalwickProcessor;
using talwick::dsp::HeatStage;
using namespace talwick::test;
namespace fs = std::filesystem;

namespace
{
// Every processor of this test run looks for amp models under a scratch
// folder, never in the machine's or the user's real data folders.
class ScratchDataFolders : public ::testing::Environment
{
public:
    void SetUp() override
    {
        dir = std::make_unique<TempDir> ("heat_processor_data");
        talwick::platform::setSystemDataDirOverride (dir->path() / "system");
        talwick::platform::setUserDataDirOverride (dir->path() / "user");
    }
    void TearDown() override
    {
        talwick::platform::setSystemDataDirOverride ({});
        talwick::platform::setUserDataDirOverride ({});
        dir.reset();
    }
    static fs::path userModels() { return talwick::platform::userDataDir() / "Models"; }

private:
    std::unique_ptr<TempDir> dir;
};
[[maybe_unused]] ::testing::Environment* const scratchFolders =
    ::testing::AddGlobalTestEnvironment (new ScratchDataFolders);

// A unity "Linear" amp model trained at `rate`, installed for the user.
class InstalledModel
{
public:
    explicit InstalledModel (double rate)
    {
        fs::create_directories (ScratchDataFolders::userModels());
        file = ScratchDataFolders::userModels() / "1 Clean.nam";
        std::ofstream (file) << R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":1,"bias":false},"sample_rate":)"
                             << rate << R"(,"weights":[1.0]})";
    }
    ~InstalledModel()
    {
        std::error_code ec;
        fs::remove (file, ec);
    }

private:
    fs::path file;
};

const int kModes[] = { 0, 1, 2, 3, 4, 5 };

juce::AudioBuffer<float> sine (int channels, int n, double hz, double rate, float amp)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return b;
}
} // namespace

TEST (HeatProcessor, LatencyFollowsTheModeAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        TalwickProcessor proc;
        proc.prepareToPlay (rate, 256);
        for (int mode : kModes)
        {
            setPlain (proc, "heatMode", (float) mode);
            const int expected = HeatStage::latencyFor (mode, rate, false, 0);
            pumpMessagesUntil ([&] { return proc.getLatencySamples() == expected; });
            EXPECT_EQ (proc.getLatencySamples(), expected)
                << "mode " << mode << " at " << rate;
        }
    }
}

TEST (HeatProcessor, ReportedLatencyIsTheDelayOfTheDryPath)
{
    // Heat 0 with the comb at its neutral defaults: the output is the input,
    // delayed by exactly what the host is told.
    for (int mode : { 1, 2, 3, 4, 5 })
    {
        TalwickProcessor proc;
        setPlain (proc, "heatMode", (float) mode);
        setPlain (proc, "heat", 0.0f);
        proc.prepareToPlay (48000, 512);
        const int latency = proc.getLatencySamples();
        const auto in = noise (2, 48000, 21);
        const auto out = run (proc, in, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 24000; i < in.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), in.getSample (c, i - latency)) << "mode " << mode << " sample " << i;
    }
}

TEST (HeatProcessor, AmpModelLatencyAndAlignment)
{
    struct Case
    {
        double host, model;
    };
    for (const Case c : { Case { 48000.0, 48000.0 }, Case { 44100.0, 48000.0 } })
    {
        InstalledModel model (c.model);
        TalwickProcessor proc;
        setPlain (proc, "heatMode", 1.0f);
        setPlain (proc, "heatMatch", 0.0f);
        setPlain (proc, "ampDrive", 30.0f); // amp input = the mono input
        proc.prepareToPlay (c.host, 256);

        talwick::dsp::ResamplingContainer<float, 1, 12> reference (c.model);
        reference.Reset (c.host, 256);
        const int expected = c.host == c.model ? 0 : reference.GetLatency();
        EXPECT_EQ (proc.getLatencySamples(), expected) << c.host;

        // Wet only: the unity model's output, scaled by its calibrated level,
        // lines up with the input delayed by the reported latency.
        const auto in = sine (2, (int) c.host, 220.0, c.host, 0.2f);
        const auto out = run (proc, in, 256);
        const double level = 0.19 / (0.15 / std::sqrt (2.0));
        const int lat = proc.getLatencySamples();
        for (int i = (int) c.host / 2; i < in.getNumSamples(); ++i)
            ASSERT_NEAR (out.getSample (0, i), level * in.getSample (0, i - lat), 0.01) << c.host << " sample " << i;
    }
}

TEST (HeatProcessor, HeatScopeIsFedOnlyWhileAMachineRuns)
{
    TalwickProcessor proc;
    proc.prepareToPlay (48000, 256);
    run (proc, noise (2, 1024), 256);
    EXPECT_EQ (proc.heatScope.fifo.getNumReady(), 0);
    setPlain (proc, "heatMode", 3.0f);
    run (proc, noise (2, 1024), 256);
    EXPECT_EQ (proc.heatScope.fifo.getNumReady(), 1024);
}

TEST (HeatProcessor, ProcessBlockWithEachMachineAllocatesNothing)
{
    InstalledModel model (48000.0);
    for (double rate : { 48000.0, 44100.0 }) // with and without resampling the amp
        for (int mode : kModes)
        {
            TalwickProcessor proc;
            setPlain (proc, "heatMode", (float) mode);
            setPlain (proc, "heatColor", 40.0f);
            proc.prepareToPlay (rate, 512);
            auto buffer = noise (2, 512, 4);
            juce::MidiBuffer midi;
            proc.processBlock (buffer, midi); // first block computes the placement
            // From Lead to Clean: the amp type glides through every model
            // (and its cross-fade) inside the measured blocks.
            setPlain (proc, "ampType", 0.0f);
            AllocationScope scope;
            for (int k = 0; k < 20; ++k)
                proc.processBlock (buffer, midi);
            EXPECT_EQ (scope.allocations(), 0u) << "mode " << mode << " at " << rate;
        }
}

TEST (HeatProcessor, HostBlocksAreCutToTheLatestPreparedSizeSoTheAmpModelKeepsRunning)
{
    // Prepared for a large block, then again for a smaller one: host blocks
    // between the two sizes must reach the model in pieces it was prepared
    // for, not fall back to the built-in shaper (which has another latency).
    struct Case
    {
        int firstPrepare, secondPrepare, hostBlock;
    };
    InstalledModel model (48000.0);
    for (const Case c : { Case { 1024, 256, 512 }, Case { 256, 256, 1000 }, Case { 64, 512, 512 } })
    {
        TalwickProcessor proc;
        setPlain (proc, "heatMode", 1.0f);
        setPlain (proc, "heatMatch", 0.0f);
        setPlain (proc, "ampDrive", 30.0f); // amp input = the mono input
        proc.prepareToPlay (48000.0, c.firstPrepare);
        proc.prepareToPlay (48000.0, c.secondPrepare);
        EXPECT_EQ (proc.getLatencySamples(), 0);

        const auto in = sine (2, 48000, 220.0, 48000.0, 0.2f);
        const auto out = run (proc, in, c.hostBlock);
        const double level = 0.19 / (0.15 / std::sqrt (2.0));
        for (int i = 24000; i < in.getNumSamples(); ++i)
            ASSERT_NEAR (out.getSample (0, i), level * in.getSample (0, i), 0.01)
                << c.firstPrepare << "/" << c.secondPrepare << "/" << c.hostBlock << " sample " << i;
    }
}

TEST (HeatProcessor, TapeBackFromOffReplaysNothing)
{
    // Tape, then Off for a while, then Tape again on silence: the tape starts
    // empty (the comb passes silence as silence), so the output is silent.
    TalwickProcessor proc;
    setPlain (proc, "heatMode", 2.0f);
    setPlain (proc, "heatMatch", 0.0f);
    proc.prepareToPlay (48000, 256);
    run (proc, noise (2, 4096, 21, 0.5f), 256);
    setPlain (proc, "heatMode", 0.0f);
    run (proc, noise (2, 1024, 22, 0.5f), 256);
    setPlain (proc, "heatMode", 2.0f);
    juce::AudioBuffer<float> silence (2, 1024);
    silence.clear();
    const auto out = run (proc, silence, 256);
    EXPECT_EQ (out.getMagnitude (0, 0, 1024), 0.0f);
    EXPECT_EQ (out.getMagnitude (1, 0, 1024), 0.0f);
}
