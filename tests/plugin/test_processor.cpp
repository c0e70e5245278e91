/*
 * Drives TalwickProcessor the way a host does and checks bus layouts, the reported latency for
 * each heat mode and rate, the tail length from decay, bit-exact pass-through at default settings,
 * odd block shapes, the double path matching the float path, and scope feeding. It also checks
 * that processBlock takes no lock and allocates nothing. Most tests prepare a fresh processor, set
 * parameters with setPlain and feed noise through run in host-sized blocks. Latency changes made
 * while running are checked only after pumping the message loop.
 */
#include "tests/plugin/ProcessorFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"

#include <gtest/gtest.h>

#include <thread>

using talwick::TalwickProcessor;
using namespace talwick::test;

namespace
{
// Lets the first placement's cross-fade finish so later output is steady.
void settle (TalwickProcessor& p, int channels)
{
    // 48000 / 5 gives 9600 samples, 0.2 s at 48 kHz, fed in 512-sample blocks.
    auto warm = noise (channels, 48000 / 5, 99);
    run (p, warm, 512);
}
} // namespace

// Checks the names, MIDI flags and double-precision support, and that only matched mono or stereo
// layouts are accepted; mixed, surround and disabled layouts are refused.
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
        // Each row is tried as a layout with one input bus and one output bus.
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
    // Once prepared, a mode change reaches the reported latency only through the message loop, so
    // the loop is pumped until the latency moves off zero.
    setPlain (proc, "heatMode", 2);
    pumpMessagesUntil ([&] { return proc.getLatencySamples() != 0; });
    EXPECT_EQ (proc.getLatencySamples(), 165);
}

TEST (Processor, TailFollowsDecay)
{
    TalwickProcessor proc;
    // The tail follows decay in seconds, except at the top of the range, where decay reads as MAX
    // and the tail is a fixed 12 s. The default and 9.996 are both at that top.
    EXPECT_EQ (proc.getTailLengthSeconds(), 12.0);
    setPlain (proc, "decay", 2.5f);
    EXPECT_NEAR (proc.getTailLengthSeconds(), 2.5, 1e-6);
    setPlain (proc, "decay", 9.996f);
    EXPECT_EQ (proc.getTailLengthSeconds(), 12.0);
}

// With every parameter at its default, the output must equal the input sample for sample, in mono
// and stereo, once the start-up fade has run.
TEST (Processor, DefaultSettingsPassAudioBitExact)
{
    for (int channels : { 1, 2 })
    {
        TalwickProcessor proc;
        // Setting the channel count before prepare makes the mono case really run with one
        // channel.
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

// A zero-length block must be accepted. With four channels, only channels 0 and 1 are processed,
// so channels 2 and 3 must match the input bit for bit.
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

// Prepared for 64 samples and then fed a single 1000-sample block, the processor must still
// process all of it; channel 1 is checked because defaults pass audio through unchanged.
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

// Two processors set alike (gain 12, heat mode 3) get the same input, one as float blocks and one
// as double blocks, and must give identical output once the double result is cast to float.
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
        // The view shares d's channel memory from start for 256 samples, so processing writes
        // straight into d.
        juce::AudioBuffer<double> view (d.getArrayOfWritePointers(), 2, start, 256);
        b.processBlock (view, midi);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_EQ ((float) d.getSample (c, i), outFloat.getSample (c, i)) << c << ":" << i;
}

// With heat mode at its default Off, one 512-sample block puts 512 samples in the output scope's
// FIFO and none in the heat scope's.
TEST (Processor, ScopesReceiveOutputAndNotHeatWhenOff)
{
    TalwickProcessor proc;
    proc.prepareToPlay (48000, 512);
    const auto in = noise (2, 512, 2);
    run (proc, in, 512);
    EXPECT_EQ (proc.outputScope.fifo.getNumReady(), 512);
    EXPECT_EQ (proc.heatScope.fifo.getNumReady(), 0);
}

// With Tape, MIDI follow and dynamics on, each of 200 blocks moves one of eleven parameters
// between 3 and 1 and adds a note-on and a note-off. The allocations counted inside processBlock
// are summed over all blocks.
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
    // This first block runs outside any scope, so work done only on the first call is not counted.
    proc.processBlock (buffer, midi);

    const char* moving[] = { "key", "gain", "q", "tilt", "shift", "decay", "cents", "taper", "heat", "heatColor", "inverse" };
    size_t allocations = 0;
    for (int block = 0; block < 200; ++block)
    {
        // Parameter changes happen outside the audio callback, as in a host.
        setPlain (proc, moving[block % 11], block % 2 == 0 ? 3.0f : 1.0f);
        midi.clear();
        // The note-on and the note-off name different pitches in the C octave, five steps apart in
        // the cycle, so the set of held notes keeps changing.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, 0.8f), 3);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 5) % 12), 100);
        AllocationScope scope;
        proc.processBlock (buffer, midi);
        allocations += scope.allocations();
    }
    EXPECT_EQ (allocations, 0u);
}

TEST (Processor, HeatModeAutomationOnTheAudioThreadTakesNoLockAndTheLatencyFollows)
{
    // Host automation ends in parameterChanged on the audio thread: there it
    // may only flag the change; the message thread reports the latency.
    ASSERT_TRUE (LockScope::supported());
    TalwickProcessor proc;
    proc.prepareToPlay (48000, 256);
    ASSERT_EQ (proc.getLatencySamples(), 0);

    std::size_t locks = 0, allocations = 0;
    std::thread audio ([&] {
        auto buffer = noise (2, 256, 8);
        juce::MidiBuffer midi;
        proc.processBlock (buffer, midi);
        // Stores the value the way automation would, then calls parameterChanged directly, inside
        // the lock and allocation scopes, on this thread.
        proc.parameters.getRawParameterValue ("heatMode")->store (2.0f); // Tape
        const juce::String id ("heatMode"); // the host side owns this string
        LockScope lockScope;
        AllocationScope allocationScope;
        proc.parameterChanged (id, 2.0f);
        proc.processBlock (buffer, midi);
        locks = lockScope.locks();
        allocations = allocationScope.allocations();
    });
    audio.join();
    EXPECT_EQ (locks, 0u);
    EXPECT_EQ (allocations, 0u);
    // Right after the audio thread returns, the reported latency is still the old 0.
    EXPECT_EQ (proc.getLatencySamples(), 0); // not reported from the audio thread

    // Pumps the message loop for up to 5 s, until the Tape latency of 165 arrives.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (proc.getLatencySamples() != 165 && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (proc.getLatencySamples(), 165);
}

// Float and double blocks sent before any prepare, with a note-on in the MIDI, must come back with
// their audio unchanged. After prepare, dotCount rising above zero shows that normal processing
// has begun.
TEST (Processor, BlocksBeforeThePrepareReturnAndPassTheAudio)
{
    for (bool doublePath : { false, true })
    {
        TalwickProcessor proc;
        const auto in = noise (2, 512, 12);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        if (doublePath)
        {
            juce::AudioBuffer<double> d (2, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    d.setSample (c, i, in.getSample (c, i));
            proc.processBlock (d, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (d.getSample (c, i), (double) in.getSample (c, i)) << "double " << c << ":" << i;
        }
        else
        {
            auto out = in;
            proc.processBlock (out, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << "float " << c << ":" << i;
        }
        // And the processor works normally once prepared.
        proc.prepareToPlay (48000, 512);
        auto after = noise (2, 512, 13);
        proc.processBlock (after, midi);
        EXPECT_GT (proc.dotCount.load(), 0) << doublePath;
    }
}

TEST (Processor, NoteOffInABlockWithoutAudioReleasesTheChord)
{
    // MIDI Follow on: a held C major triad puts the comb on its notes; the
    // note-offs come in a block that carries no audio (no channels, or no
    // samples), and the comb must still go back to the key (C major, 57 bands).
    struct Case
    {
        int channels, samples;
        bool doublePath;
    };
    // Three kinds of block with no audio: no channels with 256 samples, two channels with no
    // samples, and no channels on the double path.
    for (const Case c : { Case { 0, 256, false }, Case { 2, 0, false }, Case { 0, 256, true } })
    {
        TalwickProcessor proc;
        setPlain (proc, "chordFollow", 1.0f);
        proc.prepareToPlay (48000, 256);
        juce::MidiBuffer on, off, none;
        for (int note : { 60, 64, 67 })
        {
            on.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
            off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        }
        auto block = noise (2, 256, 14);
        auto steady = [&] (juce::MidiBuffer& midi) {
            for (int k = 0; k < 40; ++k) // past any 80 ms fade
            {
                auto b = block;
                proc.processBlock (b, k == 0 ? midi : none);
            }
        };
        steady (none);
        // Before any chord the count is 57, and holding the triad must lower it.
        ASSERT_EQ (proc.dotCount.load(), 57);
        steady (on);
        ASSERT_LT (proc.dotCount.load(), 57);

        if (c.doublePath)
        {
            juce::AudioBuffer<double> silent (c.channels, c.samples);
            // Only the note-offs arrive in this block with no audio; the forty ordinary blocks
            // that follow let the comb settle back onto the key.
            proc.processBlock (silent, off);
        }
        else
        {
            juce::AudioBuffer<float> silent (c.channels, c.samples);
            proc.processBlock (silent, off);
        }
        steady (none);
        EXPECT_EQ (proc.dotCount.load(), 57) << c.channels << " channels, " << c.samples << " samples";
    }
}

TEST (Processor, DoubleBlocksLargerThanPreparedAreSlicedWithoutAllocating)
{
    // The same samples through the float path give the same result, and the
    // double path allocates nothing however long the host block is.
    struct Case
    {
        int prepared, hostBlock;
    };
    // 1000 is three full 256-sample slices plus one of 232, 197 is three 64-sample slices plus one
    // of 5, and 512 needs no slicing at all.
    for (const Case c : { Case { 256, 1000 }, Case { 64, 64 * 3 + 5 }, Case { 512, 512 } })
    {
        TalwickProcessor a, b;
        for (auto* p : { &a, &b })
        {
            setPlain (*p, "gain", 12.0f);
            setPlain (*p, "heatMode", 3.0f);
            p->prepareToPlay (48000, c.prepared);
        }
        const auto in = noise (2, c.hostBlock * 8, 15, 0.5f);
        const auto outFloat = run (a, in, c.hostBlock);

        juce::AudioBuffer<double> d (2, in.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < in.getNumSamples(); ++i)
                d.setSample (ch, i, in.getSample (ch, i));
        juce::MidiBuffer midi;
        std::size_t allocations = 0;
        for (int start = 0; start < d.getNumSamples(); start += c.hostBlock)
        {
            juce::AudioBuffer<double> view (d.getArrayOfWritePointers(), 2, start, c.hostBlock);
            // The scope covers only processBlock, not the building of the view.
            AllocationScope scope;
            b.processBlock (view, midi);
            allocations += scope.allocations();
        }
        EXPECT_EQ (allocations, 0u) << c.prepared << " / " << c.hostBlock;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_EQ ((float) d.getSample (ch, i), outFloat.getSample (ch, i)) << c.hostBlock << " " << ch << ":" << i;
    }
}
