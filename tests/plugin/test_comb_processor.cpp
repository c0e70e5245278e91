#include "tests/plugin/ProcessorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using talwick::TalwickProcessor;
using namespace talwick::test;

namespace
{
constexpr double kSr = 48000.0;
constexpr double kPi = 3.14159265358979323846;

juce::AudioBuffer<float> sine (int samples, double f, double amp = 0.25)
{
    juce::AudioBuffer<float> b (2, samples);
    for (int i = 0; i < samples; ++i)
    {
        const auto v = static_cast<float> (amp * std::sin (2 * kPi * f * i / kSr));
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

double rmsDb (const juce::AudioBuffer<float>& b, int from, int to)
{
    return 20 * std::log10 (b.getRMSLevel (0, from, to - from) + 1e-15);
}

void prepared (TalwickProcessor& p, int block = 512)
{
    p.setRateAndBufferSizeDetails (kSr, block);
    p.prepareToPlay (kSr, block);
}

int findDot (TalwickProcessor& p, double hz)
{
    for (int b = 0; b < p.dotCount.load(); ++b)
        if (std::fabs (p.dotFreqHz[(size_t) b].load() - hz) < hz * 1e-4)
            return b;
    return -1;
}

int pitchClassOf (float hz)
{
    const long n = std::lround (69 + 12 * std::log2 (hz / 440.0));
    return static_cast<int> (((n % 12) + 12) % 12);
}
} // namespace

TEST (CombProcessor, ZeroGainIsBitExactOnceTheFadeHasEnded)
{
    TalwickProcessor p;
    setPlain (p, "gain", 0.0f);
    setPlain (p, "tilt", 0.0f);
    prepared (p);
    auto in = noise (2, 24000, 3, 0.5f);
    auto out = run (p, in, 512);
    EXPECT_EQ (p.dotCount.load(), 57);
    for (int c = 0; c < 2; ++c)
        for (int i = 4096; i < in.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << c << ":" << i;
}

TEST (CombProcessor, InverseLowersTheSpaceBetweenDots)
{
    // C major, +12 dB, narrow bands, Inverse: between A4 and B4 (on A#4) the
    // level drops by 12 dB, on A4 itself it stays at the input level.
    TalwickProcessor p;
    setPlain (p, "gain", 12.0f);
    setPlain (p, "q", 200.0f);
    setPlain (p, "inverse", 1.0f);
    setPlain (p, "limiter", 0.0f);
    prepared (p);
    for (double f : { 466.16, 440.0 })
    {
        auto in = sine (96000, f);
        auto out = run (p, in, 512);
        const double change = rmsDb (out, 72000, 96000) - rmsDb (in, 72000, 96000);
        EXPECT_NEAR (change, f == 440.0 ? 0.0 : -12.0, 0.3) << f << " Hz";
    }
}

TEST (CombProcessor, KeyChangeFadesOver80msAndTheNextWaits)
{
    TalwickProcessor p;
    setPlain (p, "gain", 12.0f);
    prepared (p, 32);
    juce::MidiBuffer midi;
    auto block = noise (2, 32, 4);
    auto feed = [&] { auto b = block; p.processBlock (b, midi); };
    for (int i = 0; i < 300; ++i)
        feed();
    const int gen = p.dotGeneration.load();

    setPlain (p, "key", 7.0f);
    feed();
    EXPECT_EQ (p.dotGeneration.load(), gen + 1);
    setPlain (p, "key", 2.0f); // during the fade
    int samples = 32;
    while (p.dotGeneration.load() == gen + 1)
    {
        feed();
        samples += 32;
        ASSERT_LT (samples, 48000);
    }
    // The second placement arrives in the first block after the 80 ms
    // (3840-sample) fade, which ends in the control step that reaches it.
    EXPECT_GE (samples, 3840 + 32);
    EXPECT_LE (samples, 3840 + 64);
    EXPECT_EQ (p.dotGeneration.load(), gen + 2);
}

TEST (CombProcessor, KeyChangeHasNoClick)
{
    // G4 belongs to C major and to G major: through the fade its level holds
    // and no step between samples exceeds what the sine itself does.
    TalwickProcessor p;
    setPlain (p, "gain", 12.0f);
    prepared (p);
    auto in = sine (48000, 392.0);
    juce::AudioBuffer<float> out (in);
    juce::MidiBuffer midi;
    for (int o = 0; o < 48000; o += 480)
    {
        if (o == 24000)
            setPlain (p, "key", 7.0f);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, o, 480);
        p.processBlock (view, midi);
    }
    float maxStep = 0, maxAbs = 0;
    for (int i = 20000; i < 30000; ++i)
    {
        maxStep = std::max (maxStep, std::fabs (out.getSample (0, i) - out.getSample (0, i - 1)));
        maxAbs = std::max (maxAbs, std::fabs (out.getSample (0, i)));
    }
    EXPECT_LT (maxStep, maxAbs * 2 * std::sin (kPi * 392.0 / kSr) * 1.1);
    EXPECT_NEAR (rmsDb (out, 24000, 27840), rmsDb (out, 20000, 24000), 1.0);
}

TEST (CombProcessor, HeldNotesRetuneAndReleaseReturnsToTheKey)
{
    TalwickProcessor p;
    setPlain (p, "chordFollow", 1.0f);
    prepared (p);
    juce::AudioBuffer<float> buf (2, 4800);
    juce::MidiBuffer midi;
    p.processBlock (buf, midi);
    ASSERT_EQ (p.dotCount.load(), 57);

    midi.addEvent (juce::MidiMessage::noteOn (1, 52, (juce::uint8) 100), 0);  // E3
    midi.addEvent (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 100), 10); // G3
    midi.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 20); // C4
    const int events = midi.getNumEvents();
    buf.clear();
    p.processBlock (buf, midi);
    EXPECT_EQ (midi.getNumEvents(), events); // the host's MIDI is left alone
    const int n = p.dotCount.load();
    ASSERT_GT (n, 10);
    EXPECT_LT (n, 57);
    for (int b = 0; b < n; ++b)
    {
        const int pc = pitchClassOf (p.dotFreqHz[(size_t) b].load());
        EXPECT_TRUE (pc == 4 || pc == 7 || pc == 0) << p.dotFreqHz[(size_t) b].load();
    }

    // Let the fade end, then release everything: back to C major.
    midi.clear();
    buf.clear();
    p.processBlock (buf, midi);
    midi.addEvent (juce::MidiMessage::noteOff (1, 52), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 55), 0);
    midi.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 0), 0); // velocity 0 releases too
    p.processBlock (buf, midi);
    EXPECT_EQ (p.dotCount.load(), 57);
}

TEST (CombProcessor, TweaksFollowTheirNoteWithinASemitone)
{
    TalwickProcessor p;
    prepared (p);
    juce::AudioBuffer<float> buf (2, 4800);
    juce::MidiBuffer midi;
    p.processBlock (buf, midi);
    const int a4 = findDot (p, 440.0);
    ASSERT_GE (a4, 0);
    p.dotGainOffsetDb[(size_t) a4] = 6.0f;

    setPlain (p, "cents", 20.0f);
    p.processBlock (buf, midi);
    const int moved = findDot (p, 440.0 * std::pow (2.0, 20.0 / 1200.0));
    ASSERT_GE (moved, 0);
    EXPECT_EQ (p.dotGainOffsetDb[(size_t) moved].load(), 6.0f);
    EXPECT_NEAR (p.dotGainDb[(size_t) moved].load(), 6.0f, 1e-5f);

    // Only B2 ... A3 left: no band within a semitone of A4, the tweak goes.
    setPlain (p, "rangeLow", 120.0f);
    setPlain (p, "rangeHigh", 230.0f);
    p.processBlock (buf, midi);
    for (int b = 0; b < 64; ++b)
        EXPECT_EQ (p.dotGainOffsetDb[(size_t) b].load(), 0.0f) << b;
}

TEST (CombProcessor, SameOutputForAnyHostBlockSize)
{
    juce::AudioBuffer<float> reference;
    for (int block : { 1000, 37, 64, 512 })
    {
        TalwickProcessor p;
        setPlain (p, "gain", 9.0f);
        setPlain (p, "tilt", 30.0f);
        setPlain (p, "q", 40.0f);
        prepared (p, block);
        auto out = run (p, noise (2, 24000, 5), block);
        if (reference.getNumSamples() == 0)
        {
            reference = out;
            continue;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), reference.getSample (c, i)) << "block " << block << " " << c << ":" << i;
    }
}

TEST (CombProcessor, SquareStaysUnderTheCeilingAndNaNLeavesFinite)
{
    TalwickProcessor p;
    setPlain (p, "gain", 24.0f);
    prepared (p);
    juce::AudioBuffer<float> in (2, 24000);
    for (int i = 0; i < 24000; ++i)
        in.setSample (0, i, (i / 60) % 2 ? 1.0f : -1.0f), in.setSample (1, i, (i / 60) % 2 ? -1.0f : 1.0f);
    in.setSample (0, 12000, std::numeric_limits<float>::quiet_NaN());
    auto out = run (p, in, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; ++i)
        {
            ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << c << ":" << i;
            ASSERT_LE (std::fabs (out.getSample (c, i)), 0.96605088f) << c << ":" << i;
        }
}

TEST (CombProcessor, CombOutputStageAndChordFollowAllocateNothing)
{
    TalwickProcessor p;
    setPlain (p, "gain", 12.0f);
    setPlain (p, "dynamics", 50.0f);
    setPlain (p, "decay", 0.3f);
    setPlain (p, "inverse", 1.0f);
    setPlain (p, "soloComb", 1.0f);
    setPlain (p, "chordFollow", 1.0f);
    setPlain (p, "harmonics", 1.0f);
    prepared (p);
    auto buf = noise (2, 512, 6);
    juce::MidiBuffer on, off, none;
    on.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    on.addEvent (juce::MidiMessage::noteOn (3, 67, (juce::uint8) 100), 5);
    off.addEvent (juce::MidiMessage::controllerEvent (16, 123, 0), 0);

    AllocationScope scope;
    for (int i = 0; i < 60; ++i)
        p.processBlock (buf, i == 3 ? on : i == 30 ? off : none);
    EXPECT_EQ (scope.allocations(), 0u);
}

namespace
{
// Peak level in dBFS of channel 0 over [from, to).
double peakDb (const juce::AudioBuffer<float>& b, int from, int to)
{
    return 20 * std::log10 (b.getMagnitude (0, from, to - from) + 1e-15);
}

// Runs `in` in 480-sample host blocks; `change` runs before the block that
// starts at `at`.
template <typename Change>
juce::AudioBuffer<float> runWithChange (TalwickProcessor& p, const juce::AudioBuffer<float>& in, int at, Change change)
{
    juce::AudioBuffer<float> out (in);
    juce::MidiBuffer midi;
    for (int o = 0; o < out.getNumSamples(); o += 480)
    {
        if (o == at)
            change();
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, o, 480);
        p.processBlock (view, midi);
    }
    return out;
}
} // namespace

TEST (CombProcessor, PlaybackStartKeepsTheLevelOfASine)
{
    // Default settings (Gain 0 dB): the first placement fades in over 80 ms
    // from the dry signal to a comb that passes it unchanged. A 0.5 sine at
    // 1 kHz peaks at -6.02 dBFS in every 5 ms window from the first sample on.
    TalwickProcessor p;
    prepared (p, 480);
    const auto out = run (p, sine (9600, 1000.0, 0.5), 480);
    for (int w = 0; w < 9600; w += 240)
        EXPECT_NEAR (peakDb (out, w, w + 240), -6.0206, 0.01) << "window at " << w;
}

TEST (CombProcessor, ChangesThatMoveNoBandDoNotFade)
{
    // With the comb boosting 12 dB, a fade would show in the output; these
    // changes leave every band where it was, so the output stays bit for bit
    // that of a processor left alone, and no new placement is published.
    struct Case
    {
        const char* id;
        float value;
    };
    const Case cases[] = { { "refHz", 450.0f },      // the mode is still "A = 440"
                           { "deg8", 0.0f },         // Major has seven degrees
                           { "chordFollow", 1.0f },  // no note held
                           { "rangeLow", 61.0f } };  // the lowest band is B1 (61.7 Hz) either way
    const auto in = noise (2, 24000, 11, 0.1f);
    TalwickProcessor untouched;
    setPlain (untouched, "gain", 12.0f);
    prepared (untouched, 480);
    const auto reference = runWithChange (untouched, in, -1, [] {});
    for (const auto& c : cases)
    {
        TalwickProcessor p;
        setPlain (p, "gain", 12.0f);
        prepared (p, 480);
        int generation = -1;
        const auto out = runWithChange (p, in, 9600, [&] {
            generation = p.dotGeneration.load();
            setPlain (p, c.id, c.value);
        });
        EXPECT_EQ (p.dotGeneration.load(), generation) << c.id;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), reference.getSample (ch, i)) << c.id << " " << ch << ":" << i;
    }
}

TEST (CombProcessor, ReTuningHoldsTheLevelOfANoteBothKeysShare)
{
    // C5 and its neighbours B4 and D5 are in C major and in G major, boosted
    // 12 dB by both combs. Through the 80 ms fade from one to the other its
    // peak never rises above the level before (an equal-power fade of the
    // two correlated combs lifted it by up to 2.5 dB); it dips by less than
    // 1 dB while the new comb's resonators ring up from rest. No sample step
    // is a click.
    TalwickProcessor p;
    setPlain (p, "gain", 12.0f);
    prepared (p, 480);
    const auto out = runWithChange (p, sine (48000, 523.2511, 0.1), 24000, [&] { setPlain (p, "key", 7.0f); });
    const double before = peakDb (out, 19200, 24000);
    for (int w = 24000; w < 24000 + 9600; w += 480)
    {
        const double change = peakDb (out, w, w + 480) - before;
        EXPECT_LT (change, 0.05) << "window at " << w;
        EXPECT_GT (change, -1.0) << "window at " << w;
    }
    float maxStep = 0, maxAbs = 0;
    for (int i = 20000; i < 30000; ++i)
    {
        maxStep = std::max (maxStep, std::fabs (out.getSample (0, i) - out.getSample (0, i - 1)));
        maxAbs = std::max (maxAbs, std::fabs (out.getSample (0, i)));
    }
    EXPECT_LT (maxStep, maxAbs * 2 * std::sin (kPi * 523.2511 / kSr) * 1.05);
}

TEST (CombProcessor, TweaksFollowTheirNoteWhateverTheShift)
{
    // A tweak on A4 stays on A4 when Fine Tuning moves every band 20 cents,
    // with Shift at any setting (the dots are drawn shifted, the bands are
    // placed unshifted).
    for (float shift : { 0.0f, 3.0f, -2.0f, 12.0f })
    {
        TalwickProcessor p;
        setPlain (p, "shift", shift);
        prepared (p);
        juce::AudioBuffer<float> buf (2, 4800);
        juce::MidiBuffer midi;
        p.processBlock (buf, midi);
        const double ratio = std::pow (2.0, shift / 12.0);
        const int a4 = findDot (p, 440.0 * ratio);
        ASSERT_GE (a4, 0) << shift;
        p.dotGainOffsetDb[(size_t) a4] = 6.0f;

        setPlain (p, "cents", 20.0f);
        p.processBlock (buf, midi);
        p.processBlock (buf, midi); // Shift glides the new bands onto their place
        const int moved = findDot (p, 440.0 * std::pow (2.0, 20.0 / 1200.0) * ratio);
        ASSERT_GE (moved, 0) << shift;
        for (int b = 0; b < p.dotCount.load(); ++b)
            EXPECT_EQ (p.dotGainOffsetDb[(size_t) b].load(), b == moved ? 6.0f : 0.0f) << "shift " << shift << " band " << b;
    }
}
