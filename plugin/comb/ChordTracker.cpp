#include "plugin/comb/ChordTracker.h"

namespace talwick::dsp
{
void ChordTracker::reset()
{
    for (int& h : held)
        h = 0;
    chordMask = 0;
    chordRoot = -1;
}

void ChordTracker::noteOn (int channel, int note, int velocity)
{
    if (note < 0 || note >= 128)
        return;
    if (velocity <= 0)
    {
        noteOff (channel, note);
        return;
    }
    ++held[note];
}

void ChordTracker::noteOff (int, int note)
{
    // A note-off without its note-on is ignored rather than going negative.
    if (note >= 0 && note < 128 && held[note] > 0)
        --held[note];
}

void ChordTracker::controller (int, int number, int)
{
    // All sound off / all notes off, on any channel, release every note.
    if (number == 120 || number == 123)
        for (int& h : held)
            h = 0;
}

bool ChordTracker::update()
{
    unsigned mask = 0;
    int root = -1;
    for (int n = 0; n < 128; ++n)
    {
        if (held[n] > 0)
        {
            mask |= 1u << (n % 12);
            if (root < 0)
                root = n % 12;
        }
    }
    if (mask == chordMask && root == chordRoot)
        return false;
    chordMask = mask;
    chordRoot = root;
    return true;
}
} // namespace talwick::dsp
