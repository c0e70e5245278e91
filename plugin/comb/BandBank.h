#pragma once

#include "plugin/comb/CascadeKernel.h"
#include "plugin/comb/Placement.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace talwick::dsp
{
// One realisation of a placement: up to 64 peaking filters in series on each
// of two channels, each band with a band-pass detector on the mono input that
// drives Dynamics (gain follows the note's transients) and Decay (ringing is
// cut short once the note stops).
//
// Layout. The detectors and envelopes of all bands see the same mono sample,
// so they are kept as structure-of-arrays and run across bands at once
// (DetectorKernel). The peak cascade runs as a wavefront (CascadeKernel):
// consecutive sections sit in the lanes of a vector, each one sample behind
// the one before it, so every lane does useful work on every step although
// the cascade is sequential.
//
// Modulation. Each section is a direct-form-I biquad whose only memory is
// the signal itself (its input and output, which are the neighbouring
// sections' outputs), so new coefficients never meet a state that was built
// for other ones. Coefficients follow their designed values through a
// critically damped glide evaluated sample by sample: their path has no
// corners, so a parameter moved at any speed bends the output, it never
// steps it or kinks it. Every point of the path is a weighted mean of stable
// designs, hence stable. Bands at exactly 0 dB are wires and are left out of
// the cascade entirely.
class BandBank
{
public:
    static constexpr int kMaxBands = talwick::kMaxBands;

    BandBank();

    // Envelope and averaging coefficients for the rate; resets every band.
    void prepare (double sampleRate);

    // Takes over a placement: frequencies, positions for Tilt (one per band),
    // fresh states. Smoothed Q and the coefficients are kept, so the caller
    // forces the first control update to jump to its targets.
    void install (const double* freqHz, const double* positions, int count);
    void install (const Placement& placement, const double* positions)
    {
        install (placement.freqHz, positions, placement.count);
    }

    // New Tilt positions for the installed bands, when the range moved but the
    // bands did not: nothing else changes, so the sound glides with the gains.
    void setPositions (const double* positions, int numBands);

    // Runs every detector over n mono samples and refreshes the dynamics
    // values; with n < 1 only the dynamics values are recomputed.
    void updateDynamics (const float* mono, int n);

    // Moves the smoothed gain, Q and shift toward their targets by alpha and
    // recomputes all coefficients. Called once per control step (32 samples).
    void updateControls (const double* gainDb, const double* q, double shiftSemitones,
                         double alpha, double decaySeconds);

    // Filters n samples of up to two channels in place through the cascade,
    // gliding toward the targets of the last updateControls. A mono buffer
    // runs alone; channels beyond two are left untouched.
    void process (float* const* channels, int numChannels, int n);

    // The same in two halves, so that the cascade runs once over several
    // control steps: after each step's updateControls, queueRun takes the
    // step's targets for its n samples (at most kMaxRuns runs of 32 are
    // queued; only the last may be shorter), and processQueued then filters
    // all queued samples at once, each run gliding to its own targets. The
    // result is what the steps would give one by one, except that each
    // band's runs start a few samples earlier (its place in the wavefront).
    static constexpr int kRunLength = 32;
    static constexpr int kMaxRuns = cascade::kMaxRuns;
    void queueRun (int n);
    bool queueFull() const { return queued == kMaxRuns; }
    void processQueued (float* const* channels, int numChannels);

    int bandCount() const { return count; }
    double sampleRate() const { return sr; }
    double baseFrequency (int b) const { return baseFreq[b]; }
    double currentFrequency (int b) const { return curFreq[b]; }
    double position (int b) const { return pos[b]; }
    double dynamicsValue (int b) const { return dynValue[b]; }
    double smoothedGainDb (int b) const { return gainS[b]; }
    double smoothedQ (int b) const { return qS[b]; }
    double smoothedShift() const { return shiftS; }
    double decayMultiplier (int b) const { return decayMul[b]; }
    // All kMaxBands entries, for loops across bands (past the band count:
    // positions 0, dynamics values 0 up to the next multiple of 8).
    const double* positions() const { return pos; }
    const double* dynamicsValues() const { return dynValue; }

    struct Coeffs
    {
        double b0, b1, b2, a1, a2;
    };
    // The band's peaking design (without the Decay damping).
    Coeffs peakCoeffs (int b) const { return { target[0][b], target[1][b], target[2][b], target[3][b], target[4][b] }; }
    // Bands the cascade currently runs (the others are exact wires).
    int activeBandCount() const { return nActive; }

    // Takes the other bank's scratch and frees its own: for banks that never
    // filter at the same time (the engine's two, which run one after the
    // other). The other bank must outlive this one.
    void shareScratchWith (BandBank& other);

    // Sections per wavefront step (and detector lanes): eight where the
    // processor has 512-bit vectors (the default there), else four. Off
    // forces four, for tests.
    void useWideCascade (bool on);
    int cascadeLanes() const { return lanes; }

    // Padding past the last band: a wavefront group's spare lanes.
    static constexpr int kPad = 8;
    // (A band-pass with 0 dB at its centre: b1 is 0 and b2 is -b0.)
    Coeffs detectorCoeffs (int b) const { return { dB0[b], 0.0, -dB0[b], dA1[b], dA2[b] }; }

    // The peaking design on its own, for tests and the display: gain in dB at
    // f, bandwidth from Q, matched to the analogue prototype up to Nyquist.
    static Coeffs designPeak (double f, double gainDb, double q, double sampleRate);

private:
    // Longest run of samples with one glide acceleration.

    void resetBand (int b);
    // Input history and coefficient glide at rest, and the cascade planned
    // afresh: after a new rate or a new placement.
    void restartFromRest();
    void planCascade (int firstRun, int numRuns);
    void runSpan (float* const* channels, int numChannels, int offset, int firstRun, int numRuns, int pieceLength);
    void gatherSections (int firstRun, int numRuns, int nCh, int slots);
    void scatterSections (int nCh, bool moved);
    cascade::Paths scratchPaths (int numRuns) const;
    void planGlides (cascade::GlidePlan& plan, const int* lengths, int firstRun, bool decaying) const;
    // Designs the peaks of the bands whose bits are set, across bands, and
    // makes them the targets.
    void designPeaks (std::uint64_t bands);
    void silenceChannel (int ch);

    double sr = 48000.0;
    double avgCoef = 0.999;        // 1.5 s average of the slow envelope
    double avgCoefRun = 0.97;      // the same over one control step (kRunLength samples)
    double peakReleaseCoef = 0.999; // 80 ms release of the peak hold
    double shiftS = 0.0;
    int count = 0;
    bool followFast = false; // Decay is on: the fast envelopes are followed
    bool undamped = true;    // every decay multiplier is 1
    double lastRatio = 0.0;  // the Shift ratio the current frequencies were made with
    double ratioShift = std::numeric_limits<double>::quiet_NaN(); // ... and the smoothed Shift it came from
    bool snapNext = true; // the next control step jumps: nothing to glide from
    int lanes = 4;        // sections per wavefront step
    int designPhase = 0;  // which eighth of the creeping bands is redesigned this step

    // The decay multiplier of each band.
    alignas (64) double decayMul[kMaxBands] {};
    // Decay damps a band by pulling its poles and zeros inward by the
    // multiplier m (the response H(z / m)): the ring dies by m per sample
    // while the response away from the note hardly changes. It acts at once
    // (no glide), moving linearly across each run from the last value.
    alignas (64) double mulFrom[kMaxBands + kPad] {};
    bool damping = false; // some band is damped now or was at the last step

    // What the cascade runs, [b0, b1, b2, a1, a2][band]: the coefficients
    // now and their velocity (per sample); `target` holds the designed peaks
    // (what each band should do), where they are gliding to.
    alignas (64) double cur[5][kMaxBands + kPad] {};
    alignas (64) double vel[5][kMaxBands + kPad] {};
    alignas (64) double target[5][kMaxBands + kPad] {};
    double glideW = 1.0 / 120.0; // 1 / glide time constant, per sample

    // The queued runs: their targets, decay multipliers and lengths.
    // Targets are copied only when a step moved them; runs that follow a
    // step that did not share the row of the run before.
    alignas (64) double runTarget[kMaxRuns][5][kMaxBands] {};
    int runTargetRow[kMaxRuns] {};
    int targetRows = 0;
    bool targetsMoved = true; // since the last copy
    alignas (64) double runDecay[kMaxRuns][kMaxBands] {};
    int runLen[kMaxRuns] {};
    bool runDamped[kMaxRuns] {}; // some band's decay multiplier is not 1
    int queued = 0, queuedLength = 0;

    // Output history of every section, [channel][band]: y(n-1) and y(n-2).
    // A section's input history is its predecessor's output history.
    alignas (64) double hist1[2][kMaxBands + kPad] {}, hist2[2][kMaxBands + kPad] {};
    double inHist1[2] {}, inHist2[2] {}; // the cascade's input

    // The sections the cascade runs, in order.
    int active[kMaxBands] {};
    int nActive = 0;
    bool activeIsPrefix = true;
    bool wasActive[kMaxBands] {};

    // Per-band scalars, structure-of-arrays so the per-sample detector loop
    // vectorises across bands.
    alignas (64) double baseFreq[kMaxBands] {};
    alignas (64) double curFreq[kMaxBands] {};
    alignas (64) double pos[kMaxBands] {};
    alignas (64) double gainS[kMaxBands] {};
    alignas (64) double qS[kMaxBands] {};
    alignas (64) double dynValue[kMaxBands] {};
    alignas (64) double slowAvg[kMaxBands] {};
    alignas (64) double dB0[kMaxBands] {}, dA1[kMaxBands] {}, dA2[kMaxBands] {};
    // Detector history in direct form I: every band's last two outputs, and
    // the last two mono inputs, which all bands share.
    alignas (64) double dS1[kMaxBands] {}, dS2[kMaxBands] {};
    double detIn[2] {};
    alignas (64) double slowEnv[kMaxBands] {}, fastEnv[kMaxBands] {}, peakHold[kMaxBands] {};
    // Envelope followers: slow 5 ms / 150 ms, fast 2 ms / 40 ms. Every band
    // uses the same times, so one copy serves all of them.
    double slowAtt = 0.0, slowRel = 0.0, fastAtt = 0.0, fastRel = 0.0;

    // Inputs the coefficients were last computed from, so unchanged bands
    // (no smoothing in progress, steady dynamics) skip the trigonometry.
    alignas (64) double lastF[kMaxBands] {}, lastG[kMaxBands] {}, lastQ[kMaxBands] {}, lastQd[kMaxBands] {};
    alignas (64) double omega[kMaxBands] {};    // 2 pi f / sr at lastF
    alignas (64) double halfSin2[kMaxBands] {}; // s = sin^2 (omega / 2)
    alignas (64) double inv4s2[kMaxBands] {};   // 1 / (4 s^2)

    static constexpr int kMaxSpan = kMaxRuns * kRunLength;
    // Scratch for one pass of the cascade: the signal, the lane outputs of
    // every wavefront step, the gathered coefficients, glides and histories
    // of the running sections, side by side. Nothing in it outlives a pass,
    // so banks that never run at the same time can share one.
    struct Scratch
    {
        alignas (64) double work[2][kMaxSpan + kPad] {};
        alignas (64) double laneLog[2][2][kMaxSpan + 2 * kPad + 2][8] {};
        // The coefficients of every pair of wavefront steps of one group
        // under Decay.
        alignas (64) double coeffPath[(kMaxSpan + kPad) / 2][5][8] {};
        // Each run's glide after the first, per section: see cascade::View.
        alignas (64) double tK[kMaxRuns][5][kMaxBands + kPad] {}, tU[kMaxRuns][5][kMaxBands + kPad] {},
            tE[kMaxRuns][5][kMaxBands + kPad] {};
        alignas (64) double tM[kMaxRuns][kMaxBands + kPad] {}, tDM[kMaxRuns][kMaxBands + kPad] {};
        int runStart[kMaxRuns] {};
        alignas (64) double gTarget[kMaxRuns][5][kMaxBands + kPad] {};
        alignas (64) double gDecay[kMaxRuns][kMaxBands + kPad] {};
        alignas (64) double gEndCur[5][kMaxBands + kPad] {}, gEndVel[5][kMaxBands + kPad] {};
        alignas (64) double gCur[5][kMaxBands + kPad] {}, gVel[5][kMaxBands + kPad] {}, gAcc[5][kMaxBands + kPad] {};
        alignas (64) double gHist1[2][kMaxBands + kPad] {}, gHist2[2][kMaxBands + kPad] {};
        alignas (64) double gMulFrom[kMaxBands + kPad] {}, gMulStep[kMaxBands + kPad] {};
    };
    std::unique_ptr<Scratch> ownScratch;
    Scratch* scratch = nullptr;
};
} // namespace talwick::dsp
