/*
 * Tests the bridge that loads neural amp model files from a list of folders and runs one of them
 * as a mono effect. Each test writes small JSON model files into a temporary folder, mostly Linear
 * models whose taps give a known delay or gain. It then builds a bridge on the folder list and
 * calls prepare with a host rate and block size. prepare fixes the slots, their calibrated levels
 * and whether a resampling container sits in front, and the getters read these back. The tests
 * then pick a type and push blocks through processMono, so the measured delay shows which model
 * runs and the output scale shows its level.
 */
#include "plugin/heat/NamBridge.h"
#include "plugin/heat/ResamplingContainer.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestFiles.h"
#include "tools/talwick/model/WaveNetGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using talwick::NamBridge;
using talwick::test::TempDir;
namespace fs = std::filesystem;

namespace
{
// A "Linear" model: impulse response `taps` (taps[m] multiplies the input m
// samples ago), trained at `rate`.
void writeLinear (const fs::path& file, const std::vector<float>& taps, double rate = 48000.0)
{
    // The receptive field equals the tap count and bias is off, so the model's output is exactly
    // the input convolved with the taps.
    std::ofstream out (file);
    out << R"({"version":"0.5.4","architecture":"Linear","config":{"receptive_field":)" << taps.size()
        << R"(,"bias":false},"sample_rate":)" << rate << R"(,"weights":[)";
    for (std::size_t i = 0; i < taps.size(); ++i)
        out << (i ? "," : "") << taps[i];
    out << "]}";
}

// A model that is a pure delay of d samples.
std::vector<float> delayTaps (int d)
{
    // For d = 3 the taps are {0, 0, 0, 1}, so output sample n is input sample n - 3.
    std::vector<float> t (static_cast<std::size_t> (d + 1), 0.0f);
    t.back() = 1.0f;
    return t;
}

// Runs blocks of an impulse train through the bridge and returns the offset
// of the first non-zero sample after the impulse (the running slot's delay).
int measuredDelay (NamBridge& bridge, int block)
{
    std::vector<float> buf (static_cast<std::size_t> (block), 0.0f);
    // The impulse sits at index 0 and processing is in place, so the first non-zero index is the
    // delay; -1 means nothing came out within the block.
    buf[0] = 1.0f;
    bridge.processMono (buf.data(), block);
    for (int i = 0; i < block; ++i)
        if (buf[static_cast<std::size_t> (i)] != 0.0f)
            return i;
    return -1;
}

// Level the calibration gives a unity model: 0.19 over the RMS of the 0.15 sine.
const double kUnityLevel = 0.19 / (0.15 / std::sqrt (2.0));
} // namespace

TEST (NamBridge, TypesMapToFilesInPathOrderFromTheFirstFolderWithModels)
{
    TempDir dir ("bridge_types");
    const fs::path system = dir / "system", user = dir / "user";
    fs::create_directories (system);
    fs::create_directories (user);
    // This folder holds no .nam file, so it is passed over and the slots come from the user
    // folder.
    std::ofstream (system / "readme.txt") << "no models here";
    const char* names[] = { "3 Crunch.nam", "1 Clean.nam", "4 Lead.nam", "2 Edge.nam" };
    const int delays[] = { 3, 1, 4, 2 }; // the file's delay is its number
    for (int i = 0; i < 4; ++i)
        writeLinear (user / names[i], delayTaps (delays[i]));

    // The files are written out of name order; the expected delays follow the leading number, so
    // slot order is sorted by name and type 0 is "1 Clean" with delay 1.
    NamBridge bridge ({ system, user });
    bridge.prepare (48000.0, 64);
    ASSERT_TRUE (bridge.isReady());
    EXPECT_EQ (bridge.getNumSlots(), 4);
    EXPECT_FALSE (bridge.isResampling());
    EXPECT_EQ (bridge.getLatency(), 0);
    for (int type = 0; type < 4; ++type)
    {
        bridge.setType (type);
        // The output of this first block blends the old and new slots, so only the next block is
        // measured.
        measuredDelay (bridge, 64); // the change cross-fades over this block
        EXPECT_EQ (measuredDelay (bridge, 64), type + 1) << "type " << type;
        // A unity model gets 0.19 / (0.15 / √2) ≈ 0.19 / 0.1061 ≈ 1.79, checked to within 1%.
        EXPECT_NEAR (bridge.getSlotLevel (type), kUnityLevel, kUnityLevel * 0.01);
    }
}

TEST (NamBridge, OneModelServesEveryTypeWithoutCrossFades)
{
    TempDir dir ("bridge_one");
    writeLinear (dir / "only.nam", { 0.5f });
    NamBridge bridge ({ dir.path() });
    bridge.prepare (48000.0, 32);
    ASSERT_EQ (bridge.getNumSlots(), 1);
    // The model halves its input, so calibration doubles the level to about 3.58.
    EXPECT_NEAR (bridge.getSlotLevel (0), 2.0 * kUnityLevel, 2.0 * kUnityLevel * 0.01);
    // Every type, including 7, is past or at the single slot and lands on slot 0 with no fade, so
    // each sample is exactly 0.1 × 0.5 × level.
    for (int type : { 3, 0, 2, 1, 7 })
    {
        bridge.setType (type);
        std::vector<float> buf (32, 0.1f);
        bridge.processMono (buf.data(), 32);
        for (float v : buf)
            ASSERT_FLOAT_EQ (v, 0.1f * 0.5f * bridge.getSlotLevel (0)) << "type " << type;
    }
}

TEST (NamBridge, TypeChangeCrossFadesLinearlyOverOneBlock)
{
    TempDir dir ("bridge_fade");
    writeLinear (dir / "a.nam", { 1.0f });
    writeLinear (dir / "b.nam", { -1.0f });
    NamBridge bridge ({ dir.path() });
    bridge.prepare (48000.0, 8);
    std::vector<float> buf (8, 1.0f);
    bridge.processMono (buf.data(), 8);
    const float level = bridge.getSlotLevel (0);
    bridge.setType (1);
    std::fill (buf.begin(), buf.end(), 1.0f);
    bridge.processMono (buf.data(), 8);
    for (int i = 0; i < 8; ++i)
    {
        // The weight runs from 1/8 up to 8/8: at i = 3 it is 0.5 and the sum is 0, and at i = 7
        // the output is -level, all new slot.
        const float w = static_cast<float> (i + 1) / 8.0f;
        EXPECT_NEAR (buf[static_cast<std::size_t> (i)], (1.0f - w) * level - w * level, 1e-6f) << i;
    }
    EXPECT_EQ (bridge.getCurrentSlot(), 1);
}

TEST (NamBridge, ResamplingFollowsTheFirstModelsRate)
{
    struct Case
    {
        double host, firstRate, secondRate;
        bool resampling;
    };
    // Whether resampling happens follows the first model's rate against the host rate; the second
    // model's rate never changes it.
    const Case cases[] = {
        { 44100.0, 48000.0, 48000.0, true },
        { 48000.0, 48000.0, 48000.0, false },
        { 48000.0, 48000.0, 44100.0, false }, // the second model runs at the host rate
        { 48000.0, 44100.0, 48000.0, true },  // both get a container, each to its own rate
        { 48000.3, 48000.0, 48000.0, false }, // within 0.5 Hz counts as equal
    };
    for (const auto& c : cases)
    {
        TempDir dir ("bridge_rates");
        writeLinear (dir / "1.nam", { 1.0f }, c.firstRate);
        writeLinear (dir / "2.nam", { 1.0f }, c.secondRate);
        NamBridge bridge ({ dir.path() });
        bridge.prepare (c.host, 128);
        ASSERT_TRUE (bridge.isReady());
        EXPECT_EQ (bridge.isResampling(), c.resampling) << c.host << " " << c.firstRate;
        if (c.resampling)
        {
            // The expected latency comes from a container built the same way at the first model's
            // rate, reset to the host rate and block size.
            talwick::dsp::ResamplingContainer<float, 1, 12> reference (c.firstRate);
            reference.Reset (c.host, 128);
            EXPECT_EQ (bridge.getLatency(), reference.GetLatency());
            EXPECT_GT (bridge.getLatency(), 0);
        }
        else
        {
            EXPECT_EQ (bridge.getLatency(), 0);
        }

        // A unity model comes out as the input, delayed by the latency and
        // scaled by its calibrated level, whichever path it takes.
        for (int type : { 0, 1 })
        {
            bridge.setType (type);
            std::vector<float> sig (128 * 40);
            for (std::size_t i = 0; i < sig.size(); ++i)
                sig[i] = static_cast<float> (0.3 * std::sin (2.0 * 3.14159265358979 * 200.0 * static_cast<double> (i) / c.host));
            std::vector<float> out = sig;
            for (std::size_t pos = 0; pos < out.size(); pos += 128)
                bridge.processMono (out.data() + pos, 128);
            const float level = bridge.getSlotLevel (type);
            EXPECT_NEAR (level, kUnityLevel, kUnityLevel * 0.02);
            const std::size_t lat = static_cast<std::size_t> (bridge.getLatency());
            // The first 20 blocks (2560 samples) are skipped so that the container's filters have
            // settled before the comparison.
            for (std::size_t i = 128 * 20; i < out.size(); ++i)
                ASSERT_NEAR (out[i], sig[i - lat] * level, 0.01) << "type " << type << " sample " << i;
        }
    }
}

TEST (NamBridge, UnusableFilesAreSkippedAndAtMostEightLoad)
{
    TempDir dir ("bridge_files");
    // Broken JSON, an unsupported version, an unknown architecture and a folder with a .nam name
    // must each be skipped without taking a slot.
    std::ofstream (dir / "00 broken.nam") << "{ not json";
    std::ofstream (dir / "01 wrong.nam") << R"({"version":"9.0.0","architecture":"Linear","config":{},"weights":[]})";
    std::ofstream (dir / "02 unknown.nam") << R"({"version":"0.5.4","architecture":"Nope","config":{},"weights":[]})";
    fs::create_directories (dir / "03 folder.nam");
    for (int i = 0; i < 10; ++i)
        writeLinear (dir / ("1" + std::to_string (i) + " ok.nam"), delayTaps (i));
    // The extension differs, so this file is not picked up either.
    writeLinear (dir / "model.NAMX", { 1.0f });
    NamBridge bridge ({ dir.path() });
    bridge.prepare (48000.0, 64);
    ASSERT_TRUE (bridge.isReady());
    // Ten valid files are present but only eight slots are filled.
    EXPECT_EQ (bridge.getNumSlots(), 8);
    bridge.setType (3); // types past the fourth slot are never asked for
    measuredDelay (bridge, 64);
    // Type 3 is the fourth valid file, "13 ok.nam", with delay 3, which shows that none of the
    // skipped files took a slot.
    EXPECT_EQ (measuredDelay (bridge, 64), 3);
}

TEST (NamBridge, CalibrationLevelIsClampedAndSilentModelsKeepUnity)
{
    TempDir dir ("bridge_levels");
    writeLinear (dir / "1 silent.nam", { 0.0f });
    writeLinear (dir / "2 loud.nam", { 1000.0f });
    writeLinear (dir / "3 quiet.nam", { 0.001f });
    writeLinear (dir / "4 overflow.nam", { 1e38f });
    NamBridge bridge ({ dir.path() });
    bridge.prepare (48000.0, 256);
    // A model that outputs nothing keeps 1.0; the loud one would need about 0.0018 and is clamped
    // to 0.1, and the quiet one would need about 1790 and is clamped to 10.
    EXPECT_EQ (bridge.getSlotLevel (0), 1.0f);
    EXPECT_FLOAT_EQ (bridge.getSlotLevel (1), 0.1f);
    EXPECT_FLOAT_EQ (bridge.getSlotLevel (2), 10.0f);

    // A model whose output overflows gives silence, never inf or NaN.
    bridge.setType (3);
    std::vector<float> buf (256, 1.0f);
    // The first block is the cross-fade out of slot 0; only the second block runs on the
    // overflowing slot alone.
    bridge.processMono (buf.data(), 256);
    bridge.processMono (buf.data(), 256);
    for (float v : buf)
        ASSERT_EQ (v, 0.0f);
}

TEST (NamBridge, NoModelsMeansNotReady)
{
    TempDir dir ("bridge_none");
    // A folder that does not exist and an empty one both yield no models.
    NamBridge bridge ({ dir / "missing", dir.path() });
    bridge.prepare (48000.0, 64);
    EXPECT_FALSE (bridge.isReady());
    EXPECT_EQ (bridge.getLatency(), 0);
    std::vector<float> buf (64, 0.5f);
    bridge.processMono (buf.data(), 64);
    // An unready bridge leaves the buffer untouched.
    EXPECT_EQ (buf, std::vector<float> (64, 0.5f));

    // Invalid prepare arguments leave it unready even with models present.
    writeLinear (dir / "m.nam", { 1.0f });
    NamBridge other ({ dir.path() });
    // A zero sample rate or a zero block size each leave the bridge unready, and a valid call
    // afterwards makes it ready.
    other.prepare (0.0, 64);
    EXPECT_FALSE (other.isReady());
    other.prepare (48000.0, 0);
    EXPECT_FALSE (other.isReady());
    other.prepare (48000.0, 64);
    EXPECT_TRUE (other.isReady());
}

TEST (NamBridge, ProcessingAllocatesNothing)
{
    TempDir dir ("bridge_alloc");
    // Both models are at 44100 Hz, so the 44100 Hz host runs them directly and the 48000 Hz host
    // runs them through a container.
    writeLinear (dir / "1.nam", delayTaps (2), 44100.0);
    writeLinear (dir / "2.nam", { 0.5f, 0.25f }, 44100.0);
    for (double host : { 44100.0, 48000.0 })
    {
        NamBridge bridge ({ dir.path() });
        bridge.prepare (host, 256);
        ASSERT_TRUE (bridge.isReady());
        std::vector<float> buf (256, 0.1f);
        talwick::test::AllocationScope scope;
        for (int k = 0; k < 20; ++k)
        {
            bridge.setType (k % 3);
            // The lengths are 1 + (k × 53) mod 256, for example 54 at k = 1 and 10 at k = 5, so
            // they vary but never exceed the prepared 256.
            bridge.processMono (buf.data(), 1 + (k * 53) % 256);
        }
        EXPECT_EQ (scope.allocations(), 0u) << host;
    }
}

TEST (NamBridge, GeneratedWaveNetRunsThroughTheContainerWithoutAllocating)
{
    TempDir dir ("bridge_wavenet");
    talwick::cli::WaveNetWeightOptions options;
    options.sampleRate = 48000.0;
    // The generated model is at 48000 Hz while the host runs at 44100 Hz, which forces the
    // container path.
    std::ofstream (dir / "lite.nam") << talwick::cli::makeWaveNetModel (talwick::cli::liteWaveNetConfig(), options).dump();

    NamBridge bridge ({ dir.path() });
    bridge.prepare (44100.0, 256);
    ASSERT_TRUE (bridge.isReady());
    EXPECT_TRUE (bridge.isResampling());
    EXPECT_GT (bridge.getLatency(), 0);
    EXPECT_GE (bridge.getSlotLevel (0), 0.1f);
    EXPECT_LE (bridge.getSlotLevel (0), 10.0f);

    std::vector<float> buf (256);
    double energy = 0.0;
    talwick::test::AllocationScope scope;
    // Eighty blocks of a 110 Hz sine must come out finite with some energy and no allocation.
    for (int block = 0; block < 80; ++block)
    {
        for (int i = 0; i < 256; ++i)
            buf[static_cast<std::size_t> (i)] = static_cast<float> (0.2 * std::sin (2.0 * 3.14159265358979 * 110.0 * (block * 256 + i) / 44100.0));
        bridge.processMono (buf.data(), 256);
        for (float v : buf)
        {
            ASSERT_TRUE (std::isfinite (v));
            energy += static_cast<double> (v) * v;
        }
    }
    EXPECT_EQ (scope.allocations(), 0u);
    EXPECT_GT (energy, 0.0);
}
