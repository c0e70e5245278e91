/*
 * Checks how the processor saves and restores its state as a juce::ValueTree: byte-for-byte round
 * trips, the DOTS child that holds per-dot gain and Q tweaks, and loads of damaged, foreign or
 * out-of-range data. The helpers wrap getStateInformation and setStateInformation and convert
 * between bytes and trees. A test can therefore save one processor, edit the tree (change a
 * property, drop parameters or replace DOTS), and load the edited bytes into a second processor.
 * isCompleteValueTree is exercised directly on intact, truncated and broken data. The last tests
 * run audio through prepareToPlay and run to show that restored tweaks follow dot placement.
 */
#include "plugin/StateFormat.h"
#include "tests/plugin/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

using talwick::TalwickProcessor;
using namespace talwick::test;

namespace
{
juce::MemoryBlock saveState (TalwickProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

void loadState (TalwickProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation (b.getData(), (int) b.getSize());
}

juce::ValueTree treeOf (const juce::MemoryBlock& b) { return juce::ValueTree::readFromData (b.getData(), b.getSize()); }

// Serialises an edited tree in the binary form that readFromData and setStateInformation read.
juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    tree.writeToStream (out);
    // flush sets the external block's size to the bytes actually written before the block is
    // returned.
    out.flush();
    return bytes;
}

// Replaces any saved DOTS child with a hand-built one, so a test controls exactly which dot
// entries are loaded.
void replaceDots (juce::ValueTree& tree, const juce::ValueTree& dots)
{
    tree.removeChild (tree.getChildWithName ("DOTS"), nullptr);
    tree.appendChild (dots, nullptr);
}
} // namespace

TEST (State, RoundTripGivesIdenticalBytes)
{
    TalwickProcessor a;
    // Program 6 sets gain to 22, which the loaded copy must reproduce along with the edits made
    // after it.
    a.setCurrentProgram (6);
    setPlain (a, "key", 4);
    setPlain (a, "heatMode", 5);
    setPlain (a, "rangeLow", 123.4f);
    a.dotGainOffsetDb[3] = 6.0f;
    a.dotQScale[10] = 0.5f;
    const auto first = saveState (a);

    TalwickProcessor b;
    loadState (b, first);
    const auto second = saveState (b);
    // Saving the loaded copy must give the same bytes, so loading neither drops nor changes
    // anything that saving writes.
    EXPECT_EQ (first, second);
    EXPECT_EQ (b.getCurrentProgram(), 6);
    EXPECT_EQ (getPlain (b, "key"), 4.0f);
    EXPECT_EQ (getPlain (b, "heatMode"), 5.0f);
    EXPECT_EQ (getPlain (b, "gain"), 22.0f);
    EXPECT_EQ (b.dotGainOffsetDb[3].load(), 6.0f);
    EXPECT_EQ (b.dotQScale[10].load(), 0.5f);
    EXPECT_NEAR (getPlain (b, "rangeLow"), 123.4f, 0.01f);
}

TEST (State, SavesOnlyTweakedDotsAndRestoresThem)
{
    TalwickProcessor a;
    // One gain tweak on dot 2 and one Q tweak on dot 40 must give exactly two DOTS children, in
    // index order.
    a.dotGainOffsetDb[2] = 6.0f;
    a.dotQScale[40] = 2.0f;
    const auto bytes = saveState (a);
    const auto dots = treeOf (bytes).getChildWithName ("DOTS");
    ASSERT_EQ (dots.getNumChildren(), 2);
    EXPECT_EQ ((int) dots.getChild (0).getProperty ("i"), 2);
    EXPECT_EQ ((double) dots.getChild (0).getProperty ("g"), 6.0);
    EXPECT_EQ ((int) dots.getChild (1).getProperty ("i"), 40);
    EXPECT_EQ ((double) dots.getChild (1).getProperty ("q"), 2.0);

    TalwickProcessor b;
    b.dotGainOffsetDb[7] = -3.0f; // cleared by the load
    loadState (b, bytes);
    EXPECT_EQ (b.dotGainOffsetDb[2].load(), 6.0f);
    EXPECT_EQ (b.dotQScale[40].load(), 2.0f);
    EXPECT_EQ (b.dotGainOffsetDb[7].load(), 0.0f);
}

TEST (State, DamagedDataChangesNothing)
{
    TalwickProcessor p;
    setPlain (p, "gain", 5.0f);
    p.dotGainOffsetDb[1] = 2.0f;
    // These bytes are the reference. Every damaged load below must leave gain at 5 and dot 1's
    // tweak at 2.
    const auto before = saveState (p);

    const char garbage[] = "definitely not a value tree";
    // First plain text, then a null pointer with size 0.
    p.setStateInformation (garbage, sizeof (garbage));
    p.setStateInformation (nullptr, 0);
    juce::MemoryBlock foreign;
    {
        juce::MemoryOutputStream out (foreign, false);
        // A valid tree, but one whose type name belongs to something else.
        juce::ValueTree ("OTHERPLUGIN").writeToStream (out);
    }
    loadState (p, foreign);
    // A string with a broken UTF-8 sequence (a lone lead byte at its end).
    auto badText = before;
    {
        juce::MemoryOutputStream out (badText, false);
        auto tree = treeOf (before);
        // The extra 'note' property holding "x" gives the rewrite a byte that is easy to find.
        tree.setProperty ("note", "x", nullptr);
        // Writing from position 0 overwrites the copied bytes instead of appending after them.
        out.setPosition (0);
        tree.writeToStream (out);
    }
    const auto size = badText.getSize();
    auto* bytes = static_cast<char*> (badText.getData());
    // Each 'x' followed by a zero terminator becomes a lone UTF-8 lead byte. The condition i + 2 <
    // size keeps bytes[i + 1] inside the block.
    for (size_t i = 0; i + 2 < size; ++i)
        if (bytes[i] == 'x' && bytes[i + 1] == 0)
            bytes[i] = (char) 0xf0;
    EXPECT_TRUE (talwick::isCompleteValueTree (before.getData(), before.getSize()));
    EXPECT_FALSE (talwick::isCompleteValueTree (badText.getData(), badText.getSize()));
    loadState (p, badText);
    auto truncated = before;
    // Only a half-length view is checked here; the block itself is shortened later, before it is
    // loaded.
    EXPECT_FALSE (talwick::isCompleteValueTree (truncated.getData(), before.getSize() / 2));
    // An "undefined" value with a payload: JUCE skips the payload, and the
    // checker must read the same way, or it checks other counts than JUCE uses.
    const unsigned char undefinedWithPayload[] = { 'T', 'A', 'L', 'W', 'I', 'C', 'K', 0, 1, 1, 'p', 0, 1, 5, 9, 0xaa, 0xbb, 0xcc, 0xdd, 0 };
    // The checker must accept this data, and JUCE reads one property from it, so the two parse the
    // payload the same way.
    EXPECT_TRUE (talwick::isCompleteValueTree (undefinedWithPayload, sizeof (undefinedWithPayload)));
    EXPECT_EQ (juce::ValueTree::readFromData (undefinedWithPayload, sizeof (undefinedWithPayload)).getNumProperties(), 1);
    truncated.setSize (before.getSize() / 2);
    loadState (p, truncated);
    // None of the damaged loads changed the gain or the dot tweak.
    EXPECT_EQ (getPlain (p, "gain"), 5.0f);
    EXPECT_EQ (p.dotGainOffsetDb[1].load(), 2.0f);
}

TEST (State, NonNumericValuesFallBackToDefaults)
{
    TalwickProcessor a;
    auto tree = a.parameters.copyState();
    // A NaN gain in the saved tree must come back as gain's default of 0, while the in-range q of
    // 50 is kept.
    tree.getChildWithProperty ("id", "gain").setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);
    tree.getChildWithProperty ("id", "q").setProperty ("value", 50.0, nullptr);
    const auto bytes = bytesOf (tree);
    TalwickProcessor b;
    // b starts at gain 9, so a 0 after the load can only come from the fallback.
    setPlain (b, "gain", 9.0f);
    loadState (b, bytes);
    EXPECT_EQ (getPlain (b, "gain"), 0.0f);
    EXPECT_NEAR (getPlain (b, "q"), 50.0f, 0.01f);
}

TEST (State, ProgramIsClampedAndDotIndicesChecked)
{
    TalwickProcessor a;
    auto tree = juce::ValueTree::readFromData (saveState (a).getData(), saveState (a).getSize());
    tree.setProperty ("program", 99, nullptr);
    juce::ValueTree dots ("DOTS");
    // Of these indices, only 5 is a valid dot index (0 to 63). The entries -1, 64 and the huge
    // values must all be skipped, so exactly one gain tweak survives.
    for (double i : { -1.0, 5.0, 64.0, -3.1e231, 1e300 })
        dots.appendChild (juce::ValueTree ("D", { { "i", i }, { "g", 4.0 }, { "q", 1.0 } }), nullptr);
    replaceDots (tree, dots);
    const auto bytes = bytesOf (tree);
    TalwickProcessor b;
    loadState (b, bytes);
    // The saved program 99 is clamped to 14.
    EXPECT_EQ (b.getCurrentProgram(), 14);
    EXPECT_EQ (b.dotGainOffsetDb[5].load(), 4.0f);
    int tweaked = 0;
    for (auto& g : b.dotGainOffsetDb)
        tweaked += g.load() != 0.0f;
    EXPECT_EQ (tweaked, 1);
}

TEST (State, ProjectsFromBeforeHeatGetHeatDefaults)
{
    TalwickProcessor a;
    setPlain (a, "gain", 6.0f);
    auto tree = treeOf (saveState (a));
    // Walking backwards means removing child i does not shift the children still to be visited.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto id = tree.getChild (i).getProperty ("id").toString();
        for (auto prefix : { "heat", "tape", "tube", "cass", "vinyl", "amp" })
            if (id.startsWith (prefix))
                tree.removeChild (i, nullptr);
    }
    const auto bytes = bytesOf (tree);
    TalwickProcessor b;
    // b's own heat settings differ from the defaults. The checks then show that parameters absent
    // from the state are reset to their defaults (heatMode 0, tapeWow 20, ampType 3) rather than
    // kept, while gain from the state still loads.
    setPlain (b, "heatMode", 3);
    setPlain (b, "tapeWow", 80);
    setPlain (b, "ampType", 0);
    loadState (b, bytes);
    EXPECT_EQ (getPlain (b, "heatMode"), 0.0f);
    EXPECT_NEAR (getPlain (b, "tapeWow"), 20.0f, 1e-4f);
    EXPECT_EQ (getPlain (b, "ampType"), 3.0f);
    EXPECT_EQ (getPlain (b, "gain"), 6.0f);
}

TEST (State, OffStepSwitchesAreSnapped)
{
    TalwickProcessor a;
    auto tree = treeOf (saveState (a));
    // A switch saved at 0.7 and a choice between two items come back on a step.
    tree.getChildWithProperty ("id", "inverse").setProperty ("value", 0.7, nullptr);
    tree.getChildWithProperty ("id", "key").setProperty ("value", 4.4, nullptr);
    const auto bytes = bytesOf (tree);
    TalwickProcessor b;
    loadState (b, bytes);
    for (const char* id : { "inverse", "key" })
    {
        auto* p = b.parameters.getParameter (id);
        // With n steps, normalised value times (n - 1) is a whole number only on a step. Key saved
        // at 4.4 must therefore have been snapped for this to hold.
        const float steps = (float) p->getNumSteps() - 1.0f;
        EXPECT_FLOAT_EQ (p->getValue() * steps, std::round (p->getValue() * steps)) << id;
    }
    // 0.7 snaps up to 1, and 4.4 snaps down to 4.
    EXPECT_EQ (getPlain (b, "inverse"), 1.0f);
    EXPECT_EQ (getPlain (b, "key"), 4.0f);
}

TEST (State, RestoredTweaksSurviveTheFirstPlacement)
{
    // The saved tweaks refer to the placement the saved parameters produce;
    // a fresh instance has published no dots yet, so remapping against them
    // would drop every tweak.
    TalwickProcessor a;
    setPlain (a, "gain", 6.0f);
    // Processing one block places the dots, which gives dot 5 a frequency to compare against
    // later.
    a.prepareToPlay (48000, 512);
    run (a, noise (2, 512, 1), 512);
    // More than ten dots guarantees that indices 5 and 9 exist.
    ASSERT_GT (a.dotCount.load(), 10);
    a.dotGainOffsetDb[5] = 4.0f;
    a.dotQScale[9] = 2.0f;
    const float freq5 = a.dotFreqHz[5].load();
    const auto bytes = saveState (a);

    TalwickProcessor b;
    loadState (b, bytes);
    b.prepareToPlay (48000, 512);
    run (b, noise (2, 512, 1), 512);
    EXPECT_EQ (b.dotFreqHz[5].load(), freq5);
    EXPECT_EQ (b.dotGainOffsetDb[5].load(), 4.0f);
    EXPECT_EQ (b.dotQScale[9].load(), 2.0f);
    // Dot 5's gain must be the gain of 6 plus its offset of 4.
    EXPECT_NEAR (b.dotGainDb[5].load(), 10.0f, 1e-4f);

    // Later placements remap as usual: a 20-cent move keeps the tweak on its note.
    setPlain (b, "cents", 20.0f);
    // Runs 9600 samples of fresh noise in 512-sample blocks after the cents change.
    run (b, noise (2, 48000 / 5, 2), 512);
    EXPECT_EQ (b.dotGainOffsetDb[5].load(), 4.0f);
    // A 20-cent move multiplies the frequency by 2^(20/1200), about 1.0116.
    EXPECT_NEAR (b.dotFreqHz[5].load(), freq5 * std::pow (2.0f, 20.0f / 1200.0f), freq5 * 1e-4f);
}

TEST (State, RestoredTweaksAreLimitedToWhatTheEditorAllows)
{
    struct Case
    {
        double g, q;
        float gainDb, qScale;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Each case gives a saved g and q and the expected restored values. Gain is limited to -24..24
    // and Q scale to 0.1..8. NaN or infinite gain becomes 0, an infinite Q scale becomes 1, and -3
    // or 1e-6 becomes 0.1.
    const Case cases[] = {
        { 200.0, 50.0, 24.0f, 8.0f },   { -1.0e9, 1.0e-6, -24.0f, 0.1f }, { 6.5, 2.0, 6.5f, 2.0f },
        { nan, inf, 0.0f, 1.0f },       { -inf, -3.0, 0.0f, 0.1f },      { 24.0, 0.1, 24.0f, 0.1f },
    };
    TalwickProcessor a;
    auto tree = treeOf (saveState (a));
    juce::ValueTree dots ("DOTS");
    for (int i = 0; i < (int) std::size (cases); ++i)
        dots.appendChild (juce::ValueTree ("D", { { "i", i }, { "g", cases[i].g }, { "q", cases[i].q } }), nullptr);
    replaceDots (tree, dots);
    const auto bytes = bytesOf (tree);
    TalwickProcessor b;
    loadState (b, bytes);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_FLOAT_EQ (b.dotGainOffsetDb[i].load(), cases[i].gainDb);
        EXPECT_FLOAT_EQ (b.dotQScale[i].load(), cases[i].qScale);
    }
}
