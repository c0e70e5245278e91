#pragma once

#include "plugin/comb/BandBank.h"
#include "plugin/comb/ChordTracker.h"
#include "plugin/comb/DotArrays.h"
#include "plugin/comb/OutputStage.h"
#include "plugin/comb/Placement.h"

#include <vector>

namespace talwick::dsp
{
// The comb as the processor drives it, block by block: chord tracking, a new
// placement installed into the idle bank and cross-faded in, the banks in
// 32-sample control steps, inverse make-up and solo, and (after HEAT, which
// the processor runs in between) the safety limiter and the publication of
// the dots. Plain C++ so that it runs and is tested without the plug-in host.
class CombEngine
{
public:
    static constexpr int kControlStep = 32;

    // The two banks filter one after the other, so they share one scratch.
    CombEngine() { banks[1].shareScratchWith (banks[0]); }
    CombEngine (const CombEngine&) = delete;
    CombEngine& operator= (const CombEngine&) = delete;

    // The parameter values and the shared dot arrays live in the processor;
    // bind before prepare. Every pointer must stay valid for the engine's life.
    void bind (const CombParameters& params, const DotArrays& dots);

    // Sizes the scratch buffers (the only allocation), prepares both banks and
    // the limiter, forgets any chord and schedules a fresh placement.
    void prepare (double sampleRate, int maxBlockSize);

    // MIDI for this block, in order; then endMidi() decides whether the
    // comb must retune.
    void noteOn (int channel, int note, int velocity) { chordTracker.noteOn (channel, note, velocity); }
    void noteOff (int channel, int note) { chordTracker.noteOff (channel, note); }
    void controller (int channel, int number, int value) { chordTracker.controller (channel, number, value); }
    void endMidi();

    // A new placement when one is due and no cross-fade is running: computed
    // from the parameters (and the chord), installed into the idle bank and
    // faded in over 80 ms. A placement with the same bands as the active one
    // is not installed at all (only its Tilt positions are taken over), so
    // changes that move no band cost no fade. Tweaks follow their notes
    // unless the one-shot keep flag is set (then they stay at their indices).
    void updatePlacement();

    // The band banks in 32-sample control steps with the cross-fade, then
    // inverse make-up and solo, in place on up to two channels. dry is the
    // block's input as it came in and mono the mean of its two channels.
    void processBands (float* const* channels, int numChannels, int n, const float* const* dry, const float* mono);

    // updatePlacement and processBands with the dry copy and mono mix taken
    // here. Host blocks longer than the prepared size are worked through in
    // pieces on the same 32-sample grid; the result is the same.
    void processComb (float* const* channels, int numChannels, int n);

    // The limiter, after HEAT.
    void applyLimiter (float* const* channels, int numChannels, int n);

    // Frequencies, gains, widths and activity of the active bank's bands.
    void publishDots();

    // Inspection.
    const BandBank& activeBank() const { return *active; }
    bool isFading() const { return fading != nullptr; }
    double crossFadePosition() const { return xfPos; }
    const ChordTracker& chord() const { return chordTracker; }
    PlacementSettings placementSettings() const;
    double makeupDb() const { return inverseSolo.makeupDb(); }
    double limiterGain() const { return limiter.gain(); }

private:
    struct BlockValues
    {
        double gain = 0, tilt = 0, q = 24, dynamics = 0, shift = 0, decay = 10;
        bool inverse = false, soloComb = false, soloRemoved = false;
    };

    BlockValues readBlockValues() const;
    void beginBlock (int n);
    void installPlacement();
    void remapTweaks (const Placement& placement);
    bool sameBandsAsActive (const Placement& placement) const;
    void runChunk (float* const* channels, int numChannels, int n, const float* const* dry, const float* mono);
    void setTargets (const BandBank& bank, const BlockValues& v, bool withTweaks);

    CombParameters params;
    DotArrays dots;

    BandBank banks[2];
    BandBank* active = &banks[0];
    BandBank* fading = nullptr;
    double xfPos = 1.0;
    double xfStep = 1.0;
    bool dotsChanged = false;

    // Unshifted frequencies of the placement the tweak arrays are indexed by;
    // the next placement's bands are matched against these (like with like:
    // the published dots carry Shift, the new bands do not).
    double tweakFreq[kMaxBands] {};
    int tweakCount = 0;

    double sr = 0.0;
    int capacity = 0; // scratch length, a whole number of control steps
    std::vector<float> dryBuf[2], fadeBuf[2], monoBuf;

    ChordTracker chordTracker;
    InverseSolo inverseSolo;
    SafetyLimiter limiter;
    BlockValues last;   // read once per host block
    float makeup = 1.0f;     // inverse make-up gain at the end of this block
    float makeupFrom = 1.0f; // ... and at the end of the last one
    int blockLen = 0, blockPos = 0; // the host block being worked through

    alignas (64) double targetGain[kMaxBands] {};
    alignas (64) double targetQ[kMaxBands] {};
};
} // namespace talwick::dsp
