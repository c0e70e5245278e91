#include "plugin/heat/NamBridge.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

using talwick::NamBridge;
using talwick::test::TempDir;
namespace fs = std::filesystem;

namespace
{
// A "Linear" model trained at 48 kHz that delays its input by d samples.
void writeDelayModel (const fs::path& file, int d)
{
    std::ofstream out (file);
    out << R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":)" << d + 1
        << R"(,"bias":false},"sample_rate":48000,"weights":[)";
    for (int i = 0; i <= d; ++i)
        out << (i ? "," : "") << (i == d ? 1 : 0);
    out << "]}";
}

std::vector<float> noiseBlock (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> v (static_cast<std::size_t> (n));
    for (auto& x : v)
        x = dist (rng);
    return v;
}

float peak (const std::vector<float>& v)
{
    float p = 0.0f;
    for (float x : v)
        p = std::max (p, std::fabs (x));
    return p;
}
} // namespace

TEST (AmpSlotRestart, AModelThatComesBackHasForgottenItsLastRun)
{
    // Clean delays by more than a block, so when Edge takes over it still
    // holds loud audio (peaks of 0.5). Back on Clean (a type change, or the
    // Amp machine switched back on) with silence in, nothing of it may come
    // out: below -120 dBFS, the rounding of the long models' FFT convolution.
    struct Case
    {
        double hostRate;
        int cleanDelay;
        bool viaTypeChange;
        int idleBlocks; // on Edge before going back (the wipe is worked off meanwhile)
    };
    const int block = 64;
    for (const Case c : { Case { 48000.0, 200, true, 2 }, Case { 48000.0, 300, true, 2 }, Case { 44100.0, 200, true, 2 },
                          Case { 48000.0, 300, true, 12 }, Case { 44100.0, 300, true, 12 }, Case { 48000.0, 200, false, 0 },
                          Case { 44100.0, 300, false, 0 } })
    {
        TempDir dir ("amp_slot_restart");
        writeDelayModel (dir / "1 Clean.nam", c.cleanDelay);
        writeDelayModel (dir / "2 Edge.nam", 1);
        NamBridge bridge ({ dir.path() });
        bridge.prepare (c.hostRate, block);
        ASSERT_TRUE (bridge.isReady());
        ASSERT_EQ (bridge.getNumSlots(), 2);

        bridge.setType (0);
        for (unsigned k = 0; k < 8; ++k)
        {
            auto loud = noiseBlock (block, k + 1);
            bridge.processMono (loud.data(), block);
        }

        std::vector<float> silence (static_cast<std::size_t> (block), 0.0f);
        talwick::test::AllocationScope scope;
        if (c.viaTypeChange)
        {
            bridge.setType (1);
            for (int k = 0; k < c.idleBlocks; ++k)
            {
                std::fill (silence.begin(), silence.end(), 0.0f);
                bridge.processMono (silence.data(), block);
            }
            bridge.setType (0);
        }
        else
        {
            bridge.reset();
        }
        for (int k = 0; k < 8; ++k)
        {
            std::fill (silence.begin(), silence.end(), 0.0f);
            bridge.processMono (silence.data(), block);
            ASSERT_LT (peak (silence), 1e-6f) << c.hostRate << " Hz, delay " << c.cleanDelay << ", type change "
                                             << c.viaTypeChange << ", idle " << c.idleBlocks << ", block " << k;
        }
        EXPECT_EQ (scope.allocations(), 0u) << c.hostRate << " Hz, delay " << c.cleanDelay;
        EXPECT_EQ (bridge.getCurrentSlot(), 0);
    }
}
