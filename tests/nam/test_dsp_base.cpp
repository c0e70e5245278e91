/*
 * Exercises the shared nam::DSP and nam::Buffer machinery through two small test models.
 * ProbeModel logs every block size passed to process() and every SetMaxBufferSize() call, and
 * notes any non-zero input, so the tests can see exactly how Reset(), prewarm() and
 * ResetAndPrewarm() drive a model. WindowSum outputs the sum of its last receptive_field inputs
 * from the Buffer history, so the buffer's growth and rewinding can be checked against sums
 * computed independently. The other tests fix the constructor's channel check, the default
 * pass-through, sample-rate and level bookkeeping, the per-thread prewarm default, and that
 * processing after Reset() allocates nothing.
 */
#include "nam/dsp.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <thread>

namespace
{
// Records how the base drives a model through the reset/prewarm protocol.
class ProbeModel : public nam::DSP
{
public:
    ProbeModel(int in, int out, int prewarmSamples)
        : nam::DSP(in, out, 48000.0), prewarmSamples(prewarmSamples)
    {
    }
    void process(float** input, float** output, int num_frames) override
    {
        // Logs every block, whether it comes from prewarm or from the test itself, so the tests
        // can compare the exact block split.
        blocks.push_back(num_frames);
        for (int c = 0; c < in_channels; ++c)
            for (int t = 0; t < num_frames; ++t)
                nonSilentInput |= input[c][t] != 0.0f;
        // The base then copies the shared channels and silences the extra outputs, as
        // BaseProcessCopiesSharedChannelsAndSilencesTheRest checks.
        nam::DSP::process(input, output, num_frames);
    }
    int GetPrewarmSamples() override { return prewarmSamples; }
    // Raises the modelled work per frame; the heavy case in PrewarmProtocol shows that a larger
    // value shortens the prewarm.
    void SetTapsPerFrame(long long taps) { prewarm_taps_per_frame = taps; }
    void SetMaxBufferSize(int n) override
    {
        // Logged before the possible throw, so a failing call still appears in sizes.
        sizes.push_back(n);
        // Throws before the base records the size, so ResetAndPrewarm can be tested when a step
        // partway through fails.
        if (failOnSize)
            throw std::runtime_error("size failure");
        nam::DSP::SetMaxBufferSize(n);
    }

    int prewarmSamples;
    bool failOnSize = false;
    bool nonSilentInput = false;
    std::vector<int> blocks;
    std::vector<int> sizes;
};

// A Buffer model whose output is the plain sum of its receptive-field window,
// so the history it sees can be compared with an independent reference.
class WindowSum : public nam::Buffer
{
public:
    // One input, one output, receptive field rf and an expected sample rate of -1.0.
    explicit WindowSum(int rf) : nam::Buffer(1, 1, rf, -1.0) {}
    void process(float** input, float** output, int num_frames) override
    {
        // Writes the block into the history at input_buffer_offset before any output is written,
        // which is what lets the model run in place; the rewinds counted below happen inside these
        // base calls.
        _update_buffers_(input, num_frames);
        const auto& h = input_buffers[0];
        for (int t = 0; t < num_frames; ++t)
        {
            double sum = 0.0;
            for (int k = 0; k < receptive_field; ++k)
                sum += h[static_cast<size_t>(input_buffer_offset + t - k)];
            output[0][t] = static_cast<float>(sum);
        }
        // Moves the offset past this block so that the next call sees these samples as history.
        _advance_input_buffer_(num_frames);
    }
    void _rewind_buffers_() override
    {
        // Counts rewinds so the tests can tell when the history was moved back to the front.
        ++rewinds;
        nam::Buffer::_rewind_buffers_();
    }
    int rewinds = 0;
};
} // namespace

TEST(DspBase, ChannelCountsMustBePositive)
{
    // Zero and negative counts on either side must be refused by both the DSP and the Buffer
    // constructors.
    for (auto [in, out] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {-1, 2}})
    {
        try
        {
            ProbeModel m(in, out, 0);
            // Reached only if the constructor accepted the counts.
            FAIL() << in << "," << out;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Channel counts must be positive");
        }
        try
        {
            nam::Buffer b(in, out, 4, 48000.0);
            FAIL() << in << "," << out;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Channel counts must be positive");
        }
    }
}

TEST(DspBase, BaseProcessCopiesSharedChannelsAndSilencesTheRest)
{
    nam::DSP dsp(1, 2, -1.0);
    // Both outputs start at 9, so the test shows that the base writes both of them.
    std::vector<float> in{1, 2, 3}, out0(3, 9.0f), out1(3, 9.0f);
    float* ins[] = {in.data()};
    float* outs[] = {out0.data(), out1.data()};
    dsp.process(ins, outs, 3);
    EXPECT_EQ(out0, in);
    EXPECT_EQ(out1, std::vector<float>(3, 0.0f));
}

TEST(DspBase, PrewarmProtocol)
{
    struct Case
    {
        const char* name;
        int prewarmSamples;
        bool flag;
        int resetBlock; // 0: call prewarm() without any Reset
        std::vector<int> expectedBlocks;
        std::vector<int> expectedSizes;
    };
    // Prewarm runs in whole blocks of the reset size: 10000 samples over 4096-frame blocks round
    // up to three blocks, 1024 over 512 is exactly two, and a single sample still costs one
    // 64-frame block. Without a Reset, prewarm() sets and uses a size of 4096. Each case makes
    // exactly one SetMaxBufferSize call.
    const std::vector<Case> cases = {
        {"nothing to prewarm", 0, true, 512, {}, {512}},
        {"10000 samples in 4096 blocks", 10000, true, 4096, {4096, 4096, 4096}, {4096}},
        {"exact multiple", 1024, true, 512, {512, 512}, {512}},
        {"one sample", 1, true, 64, {64}, {64}},
        {"flag off", 10000, false, 4096, {}, {4096}},
        {"never reset", 100, true, 0, {4096}, {4096}},
        // A damaged file's receptive field of millions of frames is prewarmed
        // for 2^17 frames only.
        {"capped", 1 << 24, true, 65536, {65536, 65536}, {65536}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProbeModel m(1, 1, c.prewarmSamples);
        m.SetPrewarmOnReset(c.flag);
        // A positive resetBlock takes the Reset path, which prewarms only when the flag is on.
        if (c.resetBlock > 0)
            m.Reset(44100.0, c.resetBlock);
        else
            m.prewarm();
        EXPECT_EQ(m.blocks, c.expectedBlocks);
        EXPECT_EQ(m.sizes, c.expectedSizes);
        // Prewarm feeds the model nothing but silence.
        EXPECT_FALSE(m.nonSilentInput);
    }

    // 1024 taps a frame: 2^23 taps of work are 8192 frames.
    ProbeModel heavy(1, 1, 1 << 24);
    heavy.SetTapsPerFrame(1024);
    heavy.Reset(48000.0, 4096);
    // 8192 frames in 4096-frame blocks make two blocks, well below the 2^17 frames the same
    // receptive field gets without a taps-per-frame cost.
    EXPECT_EQ(heavy.blocks, (std::vector<int>{4096, 4096}));
}

TEST(DspBase, ResetRecordsTheHostRate)
{
    ProbeModel m(1, 1, 0);
    // Before any Reset there is no host rate, and the getter returns -1.
    EXPECT_FALSE(m.HasExternalSampleRate());
    EXPECT_EQ(m.GetExternalSampleRate(), -1.0);
    m.Reset(96000.0, 128);
    EXPECT_TRUE(m.HasExternalSampleRate());
    EXPECT_EQ(m.GetExternalSampleRate(), 96000.0);
    EXPECT_EQ(m.GetMaxBufferSize(), 128);
    // The expected rate still comes from the constructor, not from Reset.
    EXPECT_EQ(m.GetExpectedSampleRate(), 48000.0);
}

TEST(DspBase, ResetAndPrewarmAlwaysPrewarmsAndKeepsTheFlag)
{
    ProbeModel m(1, 1, 100);
    m.SetPrewarmOnReset(false);
    m.ResetAndPrewarm(48000.0, 64);
    // 100 samples in 64-frame blocks take two blocks, even though the flag is off.
    EXPECT_EQ(m.blocks.size(), 2u);
    EXPECT_FALSE(m.GetPrewarmOnReset());

    ProbeModel failing(1, 1, 100);
    failing.SetPrewarmOnReset(false);
    failing.failOnSize = true;
    EXPECT_THROW(failing.ResetAndPrewarm(48000.0, 64), std::runtime_error);
    // The flag reads false afterwards even when SetMaxBufferSize throws partway through.
    EXPECT_FALSE(failing.GetPrewarmOnReset());
}

TEST(DspBase, LoudnessAndLevels)
{
    nam::DSP dsp(1, 1, -1.0);
    try
    {
        // Loudness has no default, so reading it before SetLoudness throws.
        dsp.GetLoudness();
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Asked for loudness of a model that doesn't know how loud it is!");
    }
    EXPECT_FALSE(dsp.HasInputLevel());
    EXPECT_EQ(dsp.GetInputLevel(), 0.0);
    EXPECT_FALSE(dsp.HasOutputLevel());
    EXPECT_EQ(dsp.GetOutputLevel(), 0.0);

    dsp.SetLoudness(-18.25);
    dsp.SetInputLevel(12.3);
    dsp.SetOutputLevel(-4.0);
    EXPECT_EQ(dsp.GetLoudness(), -18.25);
    EXPECT_TRUE(dsp.HasInputLevel());
    // Levels are stored in single precision.
    EXPECT_EQ(dsp.GetInputLevel(), static_cast<double>(12.3f));
    EXPECT_EQ(dsp.GetOutputLevel(), -4.0);
}

TEST(DspBase, PrewarmDefaultIsPerThreadAndScoped)
{
    // The default is true on a fresh thread, and each model reads it when it is constructed.
    EXPECT_TRUE(nam::prewarm_on_reset_default());
    EXPECT_TRUE(ProbeModel(1, 1, 0).GetPrewarmOnReset());
    {
        nam::ScopedPrewarmOnResetDefault off(false);
        EXPECT_FALSE(ProbeModel(1, 1, 0).GetPrewarmOnReset());
        {
            nam::ScopedPrewarmOnResetDefault on(true);
            EXPECT_TRUE(ProbeModel(1, 1, 0).GetPrewarmOnReset());
        }
        EXPECT_FALSE(nam::prewarm_on_reset_default());
        bool otherThread = false;
        // A new thread sees the initial default rather than this thread's scoped false, so the
        // setting is per thread.
        std::thread([&] { otherThread = ProbeModel(1, 1, 0).GetPrewarmOnReset(); }).join();
        EXPECT_TRUE(otherThread);
    }
    EXPECT_TRUE(nam::prewarm_on_reset_default());
}

TEST(DspBase, BufferGrowsOnceAndRewindsKeepingTheReceptiveField)
{
    // Receptive field 10, blocks of 64: 10 + 32 * 64 = 2058 rounds up to 4096.
    WindowSum m(10);
    // Before any Reset the history holds 320 samples, 32 times the receptive field, and writing
    // starts at offset 10, so the first block already has ten samples of history behind it.
    EXPECT_EQ(m.GetInputBuffers()[0].size(), 320u);
    EXPECT_EQ(m.GetInputBufferOffset(), 10);

    std::vector<float> in(64), out(64);
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    float next = 1.0f;
    for (int block = 1; block <= 64; ++block)
    {
        for (auto& x : in)
            x = next++;
        const auto before = m.GetInputBufferOffset();
        m.process(ins, outs, 64);
        // The first block grows the buffer to 4096, and no later block resizes it.
        EXPECT_EQ(m.GetInputBuffers()[0].size(), 4096u) << block;
        if (block < 64)
        {
            EXPECT_EQ(m.rewinds, 0) << block;
            // Each block advances the offset by 64: before block b it is 10 + (b - 1) * 64, which
            // is 4042 before block 64.
            EXPECT_EQ(before, 10 + (block - 1) * 64);
        }
    }
    // Rewound on the 64th block: offset 4042 + 64 > 4096.
    EXPECT_EQ(m.rewinds, 1);
    // The rewind put the offset back at 10, and the 64th block then advanced it to 74.
    EXPECT_EQ(m.GetInputBufferOffset(), 10 + 64);
    // The ten samples before the block survived the rewind: they are the
    // last ten inputs of block 63.
    const auto& h = m.GetInputBuffers()[0];
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(h[static_cast<size_t>(k)], static_cast<float>(63 * 64 - 9 + k)) << k;
    // And the output window spans the rewind seamlessly.
    const double first = 63.0 * 64.0 + 1.0;
    double expected = 0.0;
    for (int k = 0; k < 10; ++k)
        expected += first - k;
    EXPECT_FLOAT_EQ(out[0], static_cast<float>(expected));
}

TEST(DspBase, BufferMatchesAReferenceAcrossBlockSizesAndInPlace)
{
    const int rf = 7;
    std::vector<float> signal(3000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>((i * 7919) % 101) / 50.0f - 1.0f;
    std::vector<float> reference(signal.size());
    for (size_t t = 0; t < signal.size(); ++t)
    {
        double s = 0.0;
        // Stops at t, so samples before the start count as silence; the model must match this from
        // its first block.
        for (int k = 0; k < rf && static_cast<long>(t) - k >= 0; ++k)
            s += signal[t - static_cast<size_t>(k)];
        reference[t] = static_cast<float>(s);
    }
    // Blocks of 37 and 64 leave a shorter last block, since 3000 mod 37 is 3 and 3000 mod 64 is
    // 56.
    for (int block : {1, 3, 37, 64, 500})
    {
        WindowSum m(rf);
        m.Reset(48000.0, block);
        std::vector<float> buf = signal;
        for (size_t pos = 0; pos < buf.size(); pos += static_cast<size_t>(block))
        {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), buf.size() - pos));
            float* io[] = {buf.data() + pos};
            // Input and output alias, so the model must read the block into its history before it
            // writes any output.
            m.process(io, io, n); // in place
        }
        for (size_t t = 0; t < buf.size(); ++t)
            ASSERT_NEAR(buf[t], reference[t], 1e-4) << "block " << block << " t " << t;
    }
}

TEST(DspBase, BufferProcessAllocatesNothingAfterReset)
{
    WindowSum m(100);
    m.Reset(48000.0, 512);
    std::vector<float> buf(512, 0.25f);
    float* io[] = {buf.data()};
    talwick::test::AllocationScope scope;
    for (int i = 0; i < 200; ++i) // includes several rewinds
        m.process(io, io, i % 3 == 0 ? 512 : 100);
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(m.rewinds, 0);
}
