// The factory amp captures shipped in resources/models: they load through the
// amp bridge in type order, calibrate to sensible levels and run without
// allocating; and on a held-out clip the engine reproduces both the
// trainer's own output (bit-near) and the simulation they were captured from
// (within each capture's error goal).

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "plugin/heat/NamBridge.h"
#include "plugin/heat/ResamplingContainer.h"
#include "tests/support/AllocationCounter.h"
#include "tools/talwick/common/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const fs::path kModels = fs::path (TALWICK_SOURCE_DIR) / "resources" / "models";
const fs::path kClips = fs::path (TALWICK_SOURCE_DIR) / "tests" / "captures" / "data";

// Each clip starts with this many samples that only fill the model's history
// (its receptive field is shorter); errors are measured after it.
constexpr std::size_t kLeadIn = 4800;

struct Capture
{
    const char* file;
    const char* clip;
    // Error-to-signal ratio against the simulation on the clip: the goal
    // (0.02 for the cleaner types, 0.05 for the driven ones), or what the
    // capture reached when it fell short of it.
    double esrLimit;
};

const Capture kCaptures[] = {
    { "1 Clean.nam", "clean", 0.02 },
    { "2 Edge.nam", "edge", 0.02 },
    { "3 Crunch.nam", "crunch", 0.05 },
    { "4 Lead.nam", "lead", 0.05 },
};

std::vector<float> readMono (const fs::path& file)
{
    const auto wav = talwick::cli::readWav (file);
    EXPECT_EQ (wav.sampleRate, 48000.0) << file;
    EXPECT_EQ (wav.numChannels(), 1) << file;
    return wav.channels.empty() ? std::vector<float>() : wav.channels.front();
}

double esrAfterLeadIn (const std::vector<float>& target, const std::vector<float>& actual)
{
    double err = 0.0, sig = 0.0;
    for (std::size_t i = kLeadIn; i < target.size(); ++i)
    {
        const double d = static_cast<double> (target[i]) - actual[i];
        err += d * d;
        sig += static_cast<double> (target[i]) * target[i];
    }
    return err / sig;
}

// Runs the bridge's own calibration signal (110 Hz, amplitude 0.15) through
// one type and returns the RMS of the second half.
double calibratedRms (talwick::NamBridge& bridge, double rate, int block)
{
    const int n = std::clamp (static_cast<int> (rate / 4), 4096, 16384);
    std::vector<float> sig (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        sig[static_cast<std::size_t> (i)] = static_cast<float> (std::sin (i * 2.0 * 3.14159265358979323846 * 110.0 / rate) * 0.15);
    for (int pos = 0; pos < n; pos += block)
        bridge.processMono (sig.data() + pos, std::min (block, n - pos));
    double sum = 0.0;
    for (int i = n / 2; i < n; ++i)
        sum += static_cast<double> (sig[static_cast<std::size_t> (i)]) * sig[static_cast<std::size_t> (i)];
    return std::sqrt (sum / (n - n / 2));
}
} // namespace

TEST (FactoryCaptures, BridgeLoadsTheFourInTypeOrderAtCalibratedLevels)
{
    for (int type = 0; type < 4; ++type)
    {
        talwick::NamBridge bridge ({ kModels });
        bridge.setType (type);
        bridge.prepare (48000.0, 256);
        ASSERT_TRUE (bridge.isReady());
        ASSERT_EQ (bridge.getNumSlots(), 4);
        EXPECT_EQ (bridge.getSlotFile (type).filename().string(), kCaptures[type].file);
        EXPECT_EQ (bridge.getSlotModelRate (type), 48000.0);
        EXPECT_EQ (bridge.getCurrentSlot(), type);
        EXPECT_FALSE (bridge.isResampling());
        EXPECT_EQ (bridge.getLatency(), 0);

        // A real calibration, not one pinned at a clamp: the level lands
        // the calibration sine at 0.19 RMS.
        const float level = bridge.getSlotLevel (type);
        EXPECT_GT (level, 0.1f) << kCaptures[type].file;
        EXPECT_LT (level, 10.0f) << kCaptures[type].file;
        EXPECT_NEAR (calibratedRms (bridge, 48000.0, 256), 0.19, 0.19 * 0.01) << kCaptures[type].file;
    }
}

TEST (FactoryCaptures, LatencyIsTheContainersWhenTheHostRunsAtAnotherRate)
{
    talwick::NamBridge bridge ({ kModels });
    bridge.prepare (44100.0, 256);
    ASSERT_TRUE (bridge.isReady());
    ASSERT_EQ (bridge.getNumSlots(), 4);
    EXPECT_TRUE (bridge.isResampling());
    talwick::dsp::ResamplingContainer<float, 1, 12> reference (48000.0);
    reference.Reset (44100.0, 256);
    EXPECT_EQ (bridge.getLatency(), reference.GetLatency());
    EXPECT_GT (bridge.getLatency(), 0);
    for (int type = 0; type < 4; ++type)
    {
        EXPECT_GT (bridge.getSlotLevel (type), 0.1f);
        EXPECT_LT (bridge.getSlotLevel (type), 10.0f);
    }
}

TEST (FactoryCaptures, ProcessingAndSwitchingTypesAllocateNothing)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        talwick::NamBridge bridge ({ kModels });
        bridge.prepare (rate, 512);
        ASSERT_TRUE (bridge.isReady());
        std::vector<float> buf (512);
        talwick::test::AllocationScope scope;
        for (int k = 0; k < 40; ++k)
        {
            for (std::size_t i = 0; i < buf.size(); ++i)
                buf[i] = static_cast<float> (0.4 * std::sin (0.05 * static_cast<double> (i + 512u * static_cast<unsigned> (k))));
            bridge.setType (k / 5 % 4);
            bridge.processMono (buf.data(), 1 + (k * 97) % 512);
            for (float v : buf)
                ASSERT_TRUE (std::isfinite (v));
        }
        EXPECT_EQ (scope.allocations(), 0u) << rate;
    }
}

TEST (FactoryCaptures, EngineMatchesTheTrainerAndTheSimulationOnHeldOutClips)
{
    for (const auto& capture : kCaptures)
    {
        SCOPED_TRACE (capture.file);
        auto model = nam::get_dsp (kModels / capture.file);
        ASSERT_NE (model, nullptr);
        EXPECT_EQ (model->GetExpectedSampleRate(), 48000.0);
        EXPECT_TRUE (model->HasLoudness());

        const auto input = readMono (kClips / (std::string (capture.clip) + "_in.wav"));
        const auto simulation = readMono (kClips / (std::string (capture.clip) + "_sim.wav"));
        const auto trainer = readMono (kClips / (std::string (capture.clip) + "_trainer.wav"));
        ASSERT_GT (input.size(), kLeadIn + 4800);
        ASSERT_EQ (simulation.size(), input.size());
        ASSERT_EQ (trainer.size(), input.size());

        // The engine starts from a silent history, as the trainer's pass did.
        constexpr int kBlock = 512;
        model->Reset (48000.0, kBlock);
        std::vector<float> output (input.size());
        for (std::size_t pos = 0; pos < input.size(); pos += kBlock)
        {
            const int n = static_cast<int> (std::min<std::size_t> (kBlock, input.size() - pos));
            float* in = const_cast<float*> (input.data() + pos);
            float* out = output.data() + pos;
            model->process (&in, &out, n);
        }

        float worst = 0.0f;
        for (std::size_t i = 0; i < input.size(); ++i)
            worst = std::max (worst, std::abs (output[i] - trainer[i]));
        EXPECT_LE (worst, 1e-4f);
        EXPECT_LE (esrAfterLeadIn (simulation, output), capture.esrLimit);
    }
}
