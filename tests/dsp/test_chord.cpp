#include "plugin/comb/ChordTracker.h"

#include <gtest/gtest.h>

using talwick::dsp::ChordTracker;

namespace
{
constexpr unsigned bit (int pc) { return 1u << pc; }
} // namespace

TEST (ChordTracker, ReleasingTheRootMovesTheRoot)
{
    ChordTracker t;
    t.noteOn (1, 48, 100); // C3
    t.noteOn (1, 52, 90);  // E3
    EXPECT_TRUE (t.update());
    EXPECT_EQ (t.mask(), bit (0) | bit (4));
    EXPECT_EQ (t.root(), 0);
    t.noteOff (1, 48);
    EXPECT_TRUE (t.update());
    EXPECT_EQ (t.mask(), bit (4));
    EXPECT_EQ (t.root(), 4);
    t.noteOn (2, 52, 0); // velocity 0 is a note-off
    EXPECT_TRUE (t.update());
    EXPECT_EQ (t.mask(), 0u);
    EXPECT_EQ (t.root(), -1);
}

TEST (ChordTracker, CountsAndOneMoment)
{
    ChordTracker t;
    t.noteOn (1, 60, 100);
    t.noteOn (3, 60, 100); // same note on another channel
    t.noteOff (1, 60);
    EXPECT_TRUE (t.update());
    EXPECT_EQ (t.mask(), bit (0)); // still held once

    // On and off inside one block: nothing changes.
    t.noteOn (1, 67, 100);
    t.noteOff (1, 67);
    EXPECT_FALSE (t.update());

    // A stray note-off does not go negative and release a later note-on.
    t.noteOff (1, 62);
    t.noteOn (1, 62, 100);
    EXPECT_TRUE (t.update());
    EXPECT_EQ (t.mask(), bit (0) | bit (2));

    // Out-of-range notes are ignored.
    t.noteOn (1, 200, 100);
    t.noteOn (1, -1, 100);
    EXPECT_FALSE (t.update());
}

TEST (ChordTracker, AllNotesOffOnAnyChannel)
{
    for (int cc : { 120, 123 })
    {
        ChordTracker t;
        t.noteOn (1, 40, 100);
        t.noteOn (1, 64, 100);
        t.update();
        t.controller (16, 7, 100); // ordinary controllers do nothing
        EXPECT_FALSE (t.update());
        t.controller (16, cc, 0);
        EXPECT_TRUE (t.update()) << cc;
        EXPECT_EQ (t.mask(), 0u);
        EXPECT_EQ (t.root(), -1);
        EXPECT_EQ (t.heldCount (40), 0);
    }
}
