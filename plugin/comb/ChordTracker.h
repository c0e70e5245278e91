#pragma once

namespace talwick::dsp
{
// Notes held on the MIDI input, all channels merged, reduced to the pitch
// classes and the lowest note that chord follow tunes the comb to. The
// processor feeds it the block's events in order; positions inside the block
// do not matter (the whole block counts as one moment).
class ChordTracker
{
public:
    void reset();

    void noteOn (int channel, int note, int velocity);
    void noteOff (int channel, int note);
    void controller (int channel, int number, int value);

    // Recomputes mask and root from the counters; true when either changed.
    bool update();

    unsigned mask() const { return chordMask; }
    int root() const { return chordRoot; }
    int heldCount (int note) const { return (note >= 0 && note < 128) ? held[note] : 0; }

private:
    int held[128] {};
    unsigned chordMask = 0;
    int chordRoot = -1;
};
} // namespace talwick::dsp
