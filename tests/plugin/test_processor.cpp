#include "tests/plugin/ProcessorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using talwick::TalwickProcessor;
using namespace talwick::test;

namespace
{
// Lets the first placement's cross-fade finish so later output is steady.
void settle (TalwickProcessor& p, int channels)
{
    auto warm = noise (channels, 48000 / 5, 99);
    run (p, warm, 512);
}
} // namespace

TEST (Processor, BusLayouts)
{
    TalwickProcessor proc;
    EXPECT_EQ (proc.getName(), "TALWICK");
    EXPECT_EQ (proc.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (proc.getMainBusNumInputChannels(), 2);
    EXPECT_TRUE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_TRUE (proc.supportsDoublePrecisionProcessing());

    using Set = juce::AudioChannelSet;
    struct Row { Set in, out; bool ok; };
    const Row rows[] = { { Set::mono(), Set::mono(), true },          { Set::stereo(), Set::stereo(), true },
                         { Set::mono(), Set::stereo(), false },       { Set::stereo(), Set::mono(), false },
                         { Set::create5point1(), Set::create5point1(), false },
                         { Set::disabled(), Set::disabled(), false } };
    for (const auto& r : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (r.in);
        layout.outputBuses.add (r.out);
        EXPECT_EQ (proc.checkBusesLayoutSupported (layout), r.ok) << r.in.getDescription() << " -> " << r.out.getDescription();
    }
}

TEST (Processor, LatencyFollowsHeatModeAndRate)
{
    struct Row { int mode; double rate; int latency; };
    // Off, Amp without a model (built-in shaper), Tape, Tube, Cassette, Vinyl.
    const Row rows[] = { { 0, 48000, 0 },   { 1, 48000, 21 },  { 2, 48000, 165 }, { 3, 48000, 21 },
                         { 4, 44100, 153 }, { 5, 96000, 309 }, { 2, 192000, 597 } };
    for (const auto& r : rows)
    {
        TalwickProcessor proc;
        setPlain (proc, "heatMode", (float) r.mode);
        proc.prepareToPlay (r.rate, 256);
        EXPECT_EQ (proc.getLatencySamples(), r.latency) << "mode " << r.mode << " at " << r.rate;
    }

    // A mode change while running reaches the host through the message thread.
    TalwickProcessor proc;
    proc.prepareToPlay (48000, 256);
    EXPECT_EQ (proc.getLatencySamples(), 0);
    setPlain (proc, "heatMode", 2);
    pumpMessages();
    EXPECT_EQ (proc.getLatencySamples(), 165);
}

TEST (Processor, TailFollowsDecay)
{
    TalwickProcessor proc;
    EXPECT_EQ (proc.getTailLengthSeconds(), 12.0);
    setPlain (proc, "decay", 2.5f);
    EXPECT_NEAR (proc.getTailLengthSeconds(), 2.5, 1e-6);
    setPlain (proc, "decay", 9.996f);
    EXPECT_EQ (proc.getTailLengthSeconds(), 12.0);
}

TEST (Processor, DefaultSettingsPassAudioBitExact)
{
    for (int channels : { 1, 2 })
    {
        TalwickProcessor proc;
        proc.setPlayConfigDetails (channels, channels, 48000, 512);
        proc.prepareToPlay (48000, 512);
        settle (proc, channels);
        const auto in = noise (channels, 4096, 7);
        const auto out = run (proc, in, 512);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << "channel " << c << " sample " << i;
    }
}

TEST (Processor, EmptyBlockAndExtraChannels)
{
    TalwickProcessor proc;
    proc.prepareToPlay (48000, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);
    proc.processBlock (empty, midi);

    // Only the first two channels are processed; the rest pass untouched.
    settle (proc, 2);
    auto in = noise (4, 512, 3);
    auto out = in;
    proc.processBlock (out, midi);
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i));
}

TEST (Processor, LargerBlockThanPreparedIsProcessed)
{
    TalwickProcessor proc;
    proc.prepareToPlay (48000, 64);
    settle (proc, 2);
    const auto in = noise (2, 1000, 5);
    auto out = in;
    juce::MidiBuffer midi;
    proc.processBlock (out, midi);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (out.getSample (1, i), in.getSample (1, i));
}

TEST (Processor, DoublePathEqualsFloatPath)
{
    TalwickProcessor a, b;
    for (auto* p : { &a, &b })
    {
        setPlain (*p, "gain", 12.0f);
        setPlain (*p, "heatMode", 3.0f);
        p->prepareToPlay (48000, 256);
    }
    const auto in = noise (2, 256 * 20, 11, 0.5f);
    const auto outFloat = run (a, in, 256);

    juce::AudioBuffer<double> d (2, in.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            d.setSample (c, i, in.getSample (c, i));
    juce::MidiBuffer midi;
    for (int start = 0; start < d.getNumSamples(); start += 256)
    {
        juce::AudioBuffer<double> view (d.getArrayOfWritePointers(), 2, start, 256);
        b.processBlock (view, midi);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ ((float) d.getSample (c, i), outFloat.getSample (c, i)) << c << ":" << i;
}

TEST (Processor, ScopesReceiveOutputAndNotHeatWhenOff)
{
    TalwickProcessor proc;
    proc.prepareToPlay (48000, 512);
    const auto in = noise (2, 512, 2);
    run (proc, in, 512);
    EXPECT_EQ (proc.outputScope.fifo.getNumReady(), 512);
    EXPECT_EQ (proc.heatScope.fifo.getNumReady(), 0);
}

TEST (Processor, ProcessBlockAllocatesNothingWhileParametersMove)
{
    TalwickProcessor proc;
    setPlain (proc, "heatMode", 2.0f);
    setPlain (proc, "chordFollow", 1.0f);
    setPlain (proc, "dynamics", 50.0f);
    proc.prepareToPlay (48000, 512);
    auto buffer = noise (2, 512, 4);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    proc.processBlock (buffer, midi);

    const char* moving[] = { "key", "gain", "q", "tilt", "shift", "decay", "cents", "taper", "heat", "heatColor", "inverse" };
    size_t allocations = 0;
    for (int block = 0; block < 200; ++block)
    {
        // Parameter changes happen outside the audio callback, as in a host.
        setPlain (proc, moving[block % 11], block % 2 == 0 ? 3.0f : 1.0f);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, 0.8f), 3);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 5) % 12), 100);
        AllocationScope scope;
        proc.processBlock (buffer, midi);
        allocations += scope.allocations();
    }
    EXPECT_EQ (allocations, 0u);
}
