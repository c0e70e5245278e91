#include "plugin/comb/BandBank.h"

#include "plugin/comb/CascadeKernel.h"
#include "plugin/comb/ControlKernel.h"
#include "plugin/comb/DetectorKernel.h"
#include "plugin/comb/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>


namespace talwick::dsp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double onePole (double seconds, double sr) { return std::exp (-1.0 / (seconds * sr)); }

inline bool finite (double v) { return v - v == 0.0; }

// Written to run across the samples in vector lanes: no early exit.
bool allFinite (const float* x, int n)
{
    int bad = 0;
    for (int i = 0; i < n; ++i)
        bad |= ! (x[i] - x[i] == 0.0f);
    return bad == 0;
}

} // namespace

namespace
{
using vec::V4;

// The decay multipliers of a run without damping.
struct Ones
{
    alignas (64) double v[BandBank::kMaxBands + BandBank::kPad];
    constexpr Ones() : v {}
    {
        for (double& x : v)
            x = 1.0;
    }
};
constexpr Ones kOnes;
const double* const kNoDamping = kOnes.v;

void setWire (double (*c)[BandBank::kMaxBands + BandBank::kPad], int b)
{
    c[0][b] = 1.0;
    c[1][b] = c[2][b] = c[3][b] = c[4][b] = 0.0;
}

bool isWire (const double (*c)[BandBank::kMaxBands + BandBank::kPad], int b)
{
    return c[0][b] == 1.0 && c[1][b] == 0.0 && c[2][b] == 0.0 && c[3][b] == 0.0 && c[4][b] == 0.0;
}
} // namespace

BandBank::BandBank() : ownScratch (std::make_unique<Scratch>()), scratch (ownScratch.get())
{
    useWideCascade (true);
    for (int b = 0; b < kMaxBands; ++b)
    {
        qS[b] = 18.0;
        resetBand (b);
        lastF[b] = lastG[b] = lastQ[b] = lastQd[b] = kNaN;
    }
    for (int b = 0; b < kMaxBands + kPad; ++b)
    {
        setWire (cur, b);
        setWire (target, b);
        mulFrom[b] = 1.0;
    }
}

void BandBank::resetBand (int b)
{
    gainS[b] = 0.0;
    dynValue[b] = 0.0;
    slowAvg[b] = 1e-6;
    peakHold[b] = 1e-9;
    slowEnv[b] = fastEnv[b] = 0.0;
    dS1[b] = dS2[b] = 0.0;
    for (int c = 0; c < 2; ++c)
        hist1[c][b] = hist2[c][b] = 0.0;
    decayMul[b] = 1.0;
    mulFrom[b] = 1.0;
    wasActive[b] = false;
}

void BandBank::prepare (double sampleRate)
{
    sr = sampleRate;
    avgCoef = onePole (1.5, sr);
    avgCoefRun = std::pow (avgCoef, kRunLength);
    peakReleaseCoef = onePole (0.08, sr);
    slowAtt = onePole (0.005, sr);
    slowRel = onePole (0.150, sr);
    fastAtt = onePole (0.002, sr);
    fastRel = onePole (0.040, sr);
    // Coefficient glide time constant 4 ms (about 9 ms to 63 %), on top of
    // the 10 ms smoothing of the controls. The acceleration is held for one
    // run: 32 samples, up to 39 for a wavefront's last lane at the end of a
    // pass. The glide stays free of overshoot up to about 0.8 time
    // constants per run, which bounds it at low rates.
    glideW = std::min (1.0 / (0.004 * sr), 0.8 / (kRunLength + kPad));
    for (int b = 0; b < kMaxBands; ++b)
    {
        resetBand (b);
        // Cached coefficients belong to the old rate.
        lastF[b] = lastG[b] = lastQ[b] = lastQd[b] = kNaN;
    }
    detIn[0] = detIn[1] = 0.0;
    restartFromRest();
}

void BandBank::install (const double* freqHz, const double* positions, int numBands)
{
    count = std::clamp (numBands, 0, kMaxBands);
    for (int b = 0; b < kMaxBands; ++b)
    {
        resetBand (b);
        if (b < count)
        {
            baseFreq[b] = curFreq[b] = freqHz[b];
            pos[b] = positions != nullptr ? positions[b] : 0.0;
        }
        else
        {
            // Unused slots stay silent in the across-band detector loop and
            // are wires in the cascade.
            baseFreq[b] = curFreq[b] = pos[b] = 0.0;
            dB0[b] = dA1[b] = dA2[b] = 0.0;
            lastQd[b] = kNaN;
            setWire (cur, b);
            setWire (target, b);
        }
    }
    detIn[0] = detIn[1] = 0.0;
    restartFromRest();
}

void BandBank::restartFromRest()
{
    for (int c = 0; c < 2; ++c)
        inHist1[c] = inHist2[c] = 0.0;
    damping = false;
    queued = queuedLength = targetRows = 0;
    targetsMoved = true;
    for (int k = 0; k < 5; ++k)
    {
        std::fill (vel[k], vel[k] + kMaxBands + kPad, 0.0);
    }
    // Fresh states: the first control step starts at its coefficients.
    snapNext = true;
    nActive = 0;
    activeIsPrefix = true;
}

void BandBank::setPositions (const double* positions, int numBands)
{
    const int n = std::min (std::clamp (numBands, 0, kMaxBands), count);
    for (int b = 0; b < n; ++b)
        pos[b] = positions[b];
}

namespace
{
using namespace vec;
} // namespace

void BandBank::updateDynamics (const float* mono, int n)
{
    // Slots past the band count have zero coefficients and only ever see
    // silence; the kernels take bands eight at a time.
    const int nb = (count + 7) & ~7;
    const detect::View view { dB0, dA1, dA2, dS1, dS2, fastEnv, slowEnv, peakHold, slowAvg, detIn };
    detect::Rates rates { fastAtt, fastRel, slowAtt, slowRel, peakReleaseCoef, avgCoef };

    constexpr int kChunk = detect::kMaxRun;
    double xs[kChunk];
    bool bad[kChunk];
    for (int o = 0; o < n; o += kChunk)
    {
        const int m = std::min (kChunk, n - o);
        rates.avgRun = m == kRunLength ? avgCoefRun : std::pow (avgCoef, m);
        for (int i = 0; i < m; ++i)
            xs[i] = mono[o + i];
        int any = 0;
        for (int i = 0; i < m; ++i)
        {
            const int b = ! finite (xs[i]);
            bad[i] = b != 0;
            any |= b;
        }
        const bool anyBad = any != 0;
        if (lanes == 8)
            detect::runWide (view, rates, nb, xs, bad, m, anyBad, followFast);
        else
            detect::runNarrow (view, rates, nb, xs, bad, m, anyBad, followFast);
    }

    // Level of the note against its own 1.5 s average: 0 at -6 dB or below,
    // 1 at +12 dB or above.
    if (lanes == 8)
        control::dynamicsWide (slowEnv, slowAvg, dynValue, nb);
    else
        control::dynamicsNarrow (slowEnv, slowAvg, dynValue, nb);
    for (int b = count; b < nb; ++b)
        dynValue[b] = 0.0;
}

BandBank::Coeffs BandBank::designPeak (double f, double g, double q, double rate)
{
    if (! (f < 0.499 * rate && f > 0.0 && std::fabs (g) >= 1e-6))
        return { 1.0, 0.0, 0.0, 0.0, 0.0 };

    // Matched second-order peaking filter: poles from the impulse-invariant
    // analogue poles, zeros solved so that the magnitude matches the analogue
    // prototype at DC, at the centre and at Nyquist. Unlike the bilinear
    // design it does not cramp the peaks near the top of the spectrum.
    const double A = std::pow (10.0, g / 40.0);
    const double w = 2.0 * kPi * f / rate;
    const double zeta = 1.0 / (2.0 * A * q);
    const double ezw = std::exp (-zeta * w);
    const double osc = zeta <= 1.0 ? std::cos (std::sqrt (1.0 - zeta * zeta) * w)
                                   : std::cosh (std::sqrt (zeta * zeta - 1.0) * w);
    const double a1 = -2.0 * ezw * osc;
    const double a2 = ezw * ezw;

    const double sh = std::sin (0.5 * w);
    const double s = sh * sh;
    const double p = 1.0 - s;

    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;
    const double G2 = (A * A) * (A * A);

    const double R1 = (A0 * p + A1 * s + A2 * 4.0 * p * s) * G2;
    const double R2 = (-A0 + A1 + 4.0 * (p - s) * A2) * G2;

    const double B0 = A0;
    const double B2 = (R1 - R2 * s - B0) / (4.0 * s * s);
    const double B1 = R2 + B0 + 4.0 * (s - p) * B2;

    const double sB0 = std::sqrt (B0);
    const double sB1 = std::sqrt (std::max (B1, 0.0));
    const double W = 0.5 * (sB0 + sB1);
    const double b0 = 0.5 * (W + std::sqrt (std::max (W * W + B2, 0.0)));
    const double b1 = 0.5 * (sB0 - sB1);
    const double b2 = b0 != 0.0 ? -B2 / (4.0 * b0) : 0.0;
    return { b0, b1, b2, a1, a2 };
}

namespace
{
// Visits the set bits of a band mask, lowest first.
template <class F>
inline void forEachBand (std::uint64_t mask, F&& f)
{
    while (mask != 0)
    {
        f (__builtin_ctzll (mask));
        mask &= mask - 1;
    }
}
} // namespace

void BandBank::updateControls (const double* gainDb, const double* q, double shift, double alpha,
                               double decaySeconds)
{
    const bool decayOn = decaySeconds < 9.995;
    const double k = decayOn ? std::pow (10.0, -3.0 / (decaySeconds * sr)) - 1.0 : 0.0;
    if (decayOn && ! followFast)
    {
        // The fast envelope and its peak hold were not followed while Decay
        // was off: start both at the note's present level, which reads as
        // "still sounding" (no damping) until the note really fades.
        for (int b = 0; b < kMaxBands; ++b)
            fastEnv[b] = peakHold[b] = std::max (slowEnv[b], 1e-9);
    }
    followFast = decayOn;

    designPhase = (designPhase + 1) & 7;
    shiftS += (shift - shiftS) * alpha;

    // First, across bands in vector lanes: the smoothing, the shifted
    // frequencies and what each band needs done, as one bit per band. The
    // targets are read in whole vectors: a band count that is not a
    // multiple of 8 goes through a padded copy with harmless values.
    alignas (64) double tGain[kMaxBands], tQ[kMaxBands];
    const double* gains = gainDb;
    const double* qs = q;
    if ((count & 7) != 0)
    {
        const int padded = (count + 7) & ~7;
        for (int b = 0; b < count; ++b)
        {
            tGain[b] = gainDb[b];
            tQ[b] = q[b];
        }
        for (int b = count; b < padded; ++b)
        {
            tGain[b] = 0.0;
            tQ[b] = 18.0;
        }
        gains = tGain;
        qs = tQ;
    }
    // (Shift rests for long stretches: no power then.)
    const double ratio = shiftS == ratioShift ? lastRatio : std::pow (2.0, shiftS / 12.0);
    ratioShift = shiftS;
    const control::Smoothing st { gains,     qs,         baseFreq, gainS,       qS,       curFreq,
                                  lastF,     lastG,      lastQ,    lastQd,      alpha,    ratio,
                                  0.47 * sr, 0.499 * sr, count,    designPhase, snapNext, ! snapNext && ratio == lastRatio };
    lastRatio = ratio;
    const control::Work work = lanes == 8 ? control::smoothWide (st) : control::smoothNarrow (st);

    // Then the few bands with something to do.
    forEachBand (work.newFreq,
                 [this] (int b)
                 {
                     const double w = 2.0 * kPi * curFreq[b] / sr;
                     const double sh = std::sin (0.5 * w);
                     omega[b] = w;
                     halfSin2[b] = sh * sh;
                     inv4s2[b] = 1.0 / (4.0 * halfSin2[b] * halfSin2[b]);
                 });

    forEachBand (work.newDetector,
                 [this] (int b)
                 {
                     const double f = curFreq[b];
                     if (f > 0.0 && f < 0.499 * sr)
                     {
                         // Band-pass with 0 dB at its centre, so the envelopes
                         // read the note's level in the input whatever the
                         // band's width.
                         const double w = omega[b];
                         const double al = std::sin (w) / (2.0 * lastQd[b]);
                         const double a0 = 1.0 + al;
                         dB0[b] = al / a0;
                         dA1[b] = -2.0 * std::cos (w) / a0;
                         dA2[b] = (1.0 - al) / a0;
                     }
                     else
                     {
                         dB0[b] = dA1[b] = dA2[b] = 0.0;
                     }
                 });

    // New designs go to the targets at once: the targets equal the designs
    // after every step, so only the bands designed now can differ (except on
    // a first step after new bands or a new rate, which takes all of them
    // below).
    forEachBand (work.newPeak & ~work.designable, [this] (int b) { setWire (target, b); });
    designPeaks (work.newPeak & work.designable);
    targetsMoved = targetsMoved || work.newPeak != 0 || snapNext;

    int damped = 0;
    if (decayOn)
    {
        // Shorten the ring only once the note has fallen well under its
        // recent peak, so sustained notes keep their resonance.
        for (int b = 0; b < count; ++b)
        {
            const double c = std::clamp (1.0 - fastEnv[b] / (0.35 * peakHold[b] + 1e-12), 0.0, 1.0);
            decayMul[b] = 1.0 + c * k;
            damped |= decayMul[b] != 1.0;
        }
        undamped = damped == 0;
    }
    else if (! undamped)
    {
        for (int b = 0; b < kMaxBands; ++b)
            decayMul[b] = 1.0;
        undamped = true;
    }
    damping = damping || damped != 0;

    if (snapNext)
    {
        // Nothing to glide from: the coefficients start at the designs.
        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < 5; ++c)
            {
                vel[c][b] = 0.0;
                cur[c][b] = target[c][b];
            }
        }
        snapNext = false;
    }
}

void BandBank::queueRun (int n)
{
    while (n > 0 && queued < kMaxRuns)
    {
        // Whole groups of eight: the slots past the count are wires at rest
        // and run as a group's spare lanes.
        const int len = std::min (n, kRunLength);
        const int padded = std::min ((count + 7) & ~7, static_cast<int> (kMaxBands));
        if (queued == 0 || targetsMoved)
        {
            for (int c = 0; c < 5; ++c)
                std::copy (target[c], target[c] + padded, runTarget[targetRows][c]);
            runTargetRow[queued] = targetRows++;
            targetsMoved = false;
        }
        else
        {
            runTargetRow[queued] = runTargetRow[queued - 1];
        }
        // An undamped run's multipliers are all 1 (read from kNoDamping).
        if (! undamped)
            std::copy (decayMul, decayMul + padded, runDecay[queued]);
        runDamped[queued] = ! undamped;
        runLen[queued++] = len;
        queuedLength += len;
        n -= len;
    }
}

void BandBank::designPeaks (std::uint64_t bands)
{
    int idx[kMaxBands];
    int n = 0;
    forEachBand (bands, [&] (int b) { idx[n++] = b; });
    if (n == 0)
        return;

    // The designs are the targets the coefficients glide to.
    const control::DesignIn in { gainS, qS, omega, halfSin2, inv4s2 };
    const control::DesignOut out { target[0], target[1], target[2], target[3], target[4] };
    if (lanes == 8)
        control::designWide (in, idx, n, out);
    else
        control::designNarrow (in, idx, n, out);
}

void BandBank::planCascade (int firstRun, int numRuns)
{
    // A section runs when it is not a wire at rest now, or when any queued
    // run aims it somewhere else. One that joins starts from its
    // neighbour's signal: as a wire, its input and output history are both
    // the signal at its place in the chain. One that lands on a wire within
    // the span runs on as an exact wire until the span ends.
    const double* prev1[2] = { inHist1, inHist1 + 1 };
    const double* prev2[2] = { inHist2, inHist2 + 1 };
    nActive = 0;
    activeIsPrefix = true;
    for (int b = 0; b < count; ++b)
    {
        bool on = ! isWire (cur, b)
                  || (vel[0][b] != 0.0 || vel[1][b] != 0.0 || vel[2][b] != 0.0 || vel[3][b] != 0.0
                      || vel[4][b] != 0.0);
        for (int r = firstRun; r < firstRun + numRuns && ! on; ++r)
        {
            if (r > firstRun && runTargetRow[r] == runTargetRow[r - 1])
                continue; // the same targets as the run before
            const auto& t = runTarget[runTargetRow[r]];
            on = ! (t[0][b] == 1.0 && t[1][b] == 0.0 && t[2][b] == 0.0 && t[3][b] == 0.0 && t[4][b] == 0.0);
        }
        if (! on)
        {
            wasActive[b] = false;
            continue;
        }
        if (! wasActive[b])
            for (int c = 0; c < 2; ++c)
            {
                hist1[c][b] = *prev1[c];
                hist2[c][b] = *prev2[c];
            }
        wasActive[b] = true;
        activeIsPrefix = activeIsPrefix && b == nActive;
        active[nActive++] = b;
        for (int c = 0; c < 2; ++c)
        {
            prev1[c] = &hist1[c][b];
            prev2[c] = &hist2[c][b];
        }
    }
}

cascade::Paths BandBank::scratchPaths (int numRuns) const
{
    Scratch& sc = *scratch;
    cascade::Paths paths;
    for (int q = 0; q < 5; ++q)
    {
        paths.cur[q] = sc.gCur[q];
        paths.vel[q] = sc.gVel[q];
        paths.acc[q] = sc.gAcc[q];
        paths.runK[q] = sc.tK[0][q];
        paths.runU[q] = sc.tU[0][q];
        paths.runE[q] = sc.tE[0][q];
    }
    paths.mulFrom = sc.gMulFrom;
    paths.mulStep = sc.gMulStep;
    paths.numRuns = numRuns;
    paths.runStart = sc.runStart;
    paths.runM = sc.tM[0];
    paths.runDM = sc.tDM[0];
    paths.runStride = static_cast<int> (sizeof (sc.tK[0]) / sizeof (double));
    paths.runMStride = static_cast<int> (sizeof (sc.tM[0]) / sizeof (double));
    return paths;
}

void BandBank::planGlides (cascade::GlidePlan& plan, const int* lengths, int firstRun, bool decaying) const
{
    Scratch& sc = *scratch;
    for (int q = 0; q < 5; ++q)
    {
        plan.endCur[q] = sc.gEndCur[q];
        plan.endVel[q] = sc.gEndVel[q];
    }
    // Targets and damping per slot: the queued ones as they are when the
    // running sections are the first ones, else the gathered copies.
    for (int r = 0; r < plan.paths.numRuns; ++r)
    {
        for (int q = 0; q < 5; ++q)
            plan.target[r][q] = activeIsPrefix ? runTarget[runTargetRow[firstRun + r]][q] : sc.gTarget[r][q];
        plan.decay[r] = ! runDamped[firstRun + r] ? kNoDamping : activeIsPrefix ? runDecay[firstRun + r] : sc.gDecay[r];
    }
    plan.lengths = lengths;
    plan.slots = (nActive + lanes - 1) / lanes * lanes;
    plan.glideW = glideW;
    plan.decaying = decaying;
}

void BandBank::gatherSections (int firstRun, int numRuns, int nCh, int slots)
{
    // The running sections side by side in the scratch (a plain copy when
    // they are the first ones); the last group's spare lanes are wires at
    // rest.
    Scratch& sc = *scratch;
    if (activeIsPrefix)
    {
        for (int k = 0; k < 5; ++k)
        {
            std::copy (cur[k], cur[k] + slots, sc.gCur[k]);
            std::copy (vel[k], vel[k] + slots, sc.gVel[k]);
        }
        std::copy (mulFrom, mulFrom + slots, sc.gMulFrom);
        for (int c = 0; c < nCh; ++c)
        {
            std::copy (hist1[c], hist1[c] + slots, sc.gHist1[c]);
            std::copy (hist2[c], hist2[c] + slots, sc.gHist2[c]);
        }
    }
    else
    {
        for (int s = 0; s < slots; ++s)
        {
            if (s < nActive)
            {
                const int b = active[s];
                for (int k = 0; k < 5; ++k)
                {
                    sc.gCur[k][s] = cur[k][b];
                    sc.gVel[k][s] = vel[k][b];
                    for (int r = 0; r < numRuns; ++r)
                        sc.gTarget[r][k][s] = runTarget[runTargetRow[firstRun + r]][k][b];
                }
                sc.gMulFrom[s] = mulFrom[b];
                for (int r = 0; r < numRuns; ++r)
                    sc.gDecay[r][s] = runDecay[firstRun + r][b];
                for (int c = 0; c < nCh; ++c)
                {
                    sc.gHist1[c][s] = hist1[c][b];
                    sc.gHist2[c][s] = hist2[c][b];
                }
            }
            else
            {
                setWire (sc.gCur, s);
                for (int k = 0; k < 5; ++k)
                {
                    sc.gVel[k][s] = 0.0;
                    for (int r = 0; r < numRuns; ++r)
                        sc.gTarget[r][k][s] = k == 0 ? 1.0 : 0.0;
                }
                sc.gMulFrom[s] = 1.0;
                for (int r = 0; r < numRuns; ++r)
                    sc.gDecay[r][s] = 1.0;
                for (int c = 0; c < nCh; ++c)
                    sc.gHist1[c][s] = sc.gHist2[c][s] = 0.0;
            }
        }
    }
}

void BandBank::scatterSections (int nCh, bool moved)
{
    // The new histories, and where the pass left each coefficient when it
    // moved, back to the bands.
    Scratch& sc = *scratch;
    if (activeIsPrefix)
    {
        for (int c = 0; c < nCh; ++c)
        {
            std::copy (sc.gHist1[c], sc.gHist1[c] + nActive, hist1[c]);
            std::copy (sc.gHist2[c], sc.gHist2[c] + nActive, hist2[c]);
        }
        for (int k = 0; k < 5 && moved; ++k)
        {
            std::copy (sc.gEndCur[k], sc.gEndCur[k] + nActive, cur[k]);
            std::copy (sc.gEndVel[k], sc.gEndVel[k] + nActive, vel[k]);
        }
    }
    else
    {
        for (int s = 0; s < nActive; ++s)
        {
            const int b = active[s];
            for (int c = 0; c < nCh; ++c)
            {
                hist1[c][b] = sc.gHist1[c][s];
                hist2[c][b] = sc.gHist2[c][s];
            }
            for (int k = 0; k < 5 && moved; ++k)
            {
                cur[k][b] = sc.gEndCur[k][s];
                vel[k][b] = sc.gEndVel[k][s];
            }
        }
    }
}

void BandBank::runSpan (float* const* channels, int numChannels, int offset, int firstRun, int numRuns,
                        int pieceLength)
{
    Scratch& sc = *scratch;
    const int nCh = std::min (numChannels, 2);
    int lengths[kMaxRuns];
    int n = 0;
    for (int r = 0; r < numRuns; ++r)
    {
        lengths[r] = pieceLength > 0 ? pieceLength : runLen[firstRun + r];
        sc.runStart[r] = n;
        n += lengths[r];
    }

    double last1[2] {}, last2[2] {};
    for (int c = 0; c < nCh; ++c)
    {
        const float* x = channels[c] + offset;
        double* w = sc.work[c];
        for (int i = 0; i < n; ++i)
            w[i] = x[i];
        for (int i = n; i < n + kPad; ++i)
            w[i] = 0.0;
        last1[c] = w[n - 1];
        last2[c] = n >= 2 ? w[n - 2] : inHist1[c];
    }

    planCascade (firstRun, numRuns);
    const int lastRun = firstRun + numRuns - 1;
    bool decaying = damping;
    for (int r = firstRun; r <= lastRun; ++r)
        decaying = decaying || runDamped[r];

    const int numGroups = (nActive + lanes - 1) / lanes;
    if (numGroups > 0)
    {
        const int slots = numGroups * lanes;
        gatherSections (firstRun, numRuns, nCh, slots);
        cascade::GlidePlan plan;
        plan.paths = scratchPaths (numRuns);
        planGlides (plan, lengths, firstRun, decaying);
        const bool glide = lanes == 8 ? cascade::anyGlidesWide (plan) : cascade::anyGlidesNarrow (plan);
        const bool moved = glide || decaying; // the kernel lays out the paths and end states
        if (! decaying)
            std::fill (sc.gMulStep, sc.gMulStep + slots, 0.0);

        cascade::View view;
        view.paths = plan.paths;
        view.plan = moved ? &plan : nullptr;
        for (int c = 0; c < 2; ++c)
        {
            view.hist1[c] = sc.gHist1[c];
            view.hist2[c] = sc.gHist2[c];
            view.work[c] = sc.work[c];
            view.out[c] = c < nCh ? channels[c] + offset : nullptr;
        }
        view.inHist1 = inHist1;
        view.inHist2 = inHist2;
        view.laneLog = &sc.laneLog[0][0][0][0];
        view.logChannelStride = static_cast<int> (sizeof (sc.laneLog[0][0]) / sizeof (double));
        view.logBufferStride = static_cast<int> (sizeof (sc.laneLog[0]) / sizeof (double));
        view.coeffPath = &sc.coeffPath[0][0][0];
        if (lanes == 8)
            cascade::runWide (view, numGroups, n, nCh, glide, decaying);
        else
            cascade::runNarrow (view, numGroups, n, nCh, glide, decaying);

        scatterSections (nCh, moved);

        for (int c = 0; c < nCh; ++c)
        {
            float* y = channels[c] + offset;
            if (__builtin_expect (! allFinite (y, n), 0))
            {
                // Something overflowed inside: silence what went bad and
                // start the channel over from rest.
                for (int i = 0; i < n; ++i)
                    if (! finite (y[i]))
                        y[i] = 0.0f;
                silenceChannel (c);
                last1[c] = last2[c] = 0.0;
            }
        }
    }

    for (int c = 0; c < nCh; ++c)
    {
        inHist1[c] = last1[c];
        inHist2[c] = last2[c];
    }

    // Sections that did not run are wires at rest; their damping simply
    // follows, so a section that joins later ramps from the right value.
    const double* lastDecay = runDamped[lastRun] ? runDecay[lastRun] : kNoDamping;
    int any = 0;
    for (int b = 0; b < count; ++b)
    {
        mulFrom[b] = lastDecay[b];
        any |= mulFrom[b] != 1.0;
    }
    damping = any != 0;
}

void BandBank::shareScratchWith (BandBank& other)
{
    scratch = other.scratch;
    ownScratch.reset();
}

void BandBank::useWideCascade (bool on) { lanes = on && cascade::wideAvailable() ? 8 : 4; }

void BandBank::silenceChannel (int c)
{
    for (int b = 0; b < kMaxBands; ++b)
        hist1[c][b] = hist2[c][b] = 0.0;
    inHist1[c] = inHist2[c] = 0.0;
}

void BandBank::processQueued (float* const* channels, int numChannels)
{
    const int n = queuedLength;
    const int numRuns = queued;
    queued = queuedLength = targetRows = 0;
    if (count == 0 || n <= 0 || numChannels <= 0)
        return;
    const int nCh = std::min (numChannels, 2);

    bool clean = true;
    for (int c = 0; c < nCh; ++c)
        clean = clean && allFinite (channels[c], n);
    // The wavefront takes a new run only once every lane has started, so
    // every run but the last must be longer than the lanes.
    for (int r = 0; r + 1 < numRuns; ++r)
        clean = clean && runLen[r] >= lanes;
    if (clean)
    {
        runSpan (channels, nCh, 0, 0, numRuns, 0);
        return;
    }

    // A non-finite input sample leaves as 0 and the channel's filters start
    // over from rest; the samples before it run as usual. Run by run here,
    // each cut at such samples.
    int o = 0;
    for (int r = 0; r < numRuns; ++r)
    {
        const int end = o + runLen[r];
        while (o < end)
        {
            int len = end - o;
            int bad = -1;
            for (int c = 0; c < nCh && bad != 0; ++c)
            {
                const float* x = channels[c] + o;
                for (int i = 0; i < len; ++i)
                    if (! finite (x[i]))
                    {
                        bad = bad < 0 ? i : std::min (bad, i);
                        break;
                    }
            }
            if (bad > 0)
                len = bad;
            if (bad != 0)
            {
                runSpan (channels, nCh, o, r, 1, len);
                o += len;
                continue;
            }

            bool wasBad[2] = { false, false };
            for (int c = 0; c < nCh; ++c)
                if (! finite (channels[c][o]))
                {
                    wasBad[c] = true;
                    channels[c][o] = 0.0f;
                }
            runSpan (channels, nCh, o, r, 1, 1);
            for (int c = 0; c < nCh; ++c)
                if (wasBad[c])
                {
                    channels[c][o] = 0.0f;
                    silenceChannel (c);
                }
            ++o;
        }
    }
}

void BandBank::process (float* const* channels, int numChannels, int n)
{
    if (count == 0 || n <= 0 || numChannels <= 0)
        return;
    const int nCh = std::min (numChannels, 2);
    for (int o = 0; o < n; o += kMaxSpan)
    {
        queueRun (std::min (kMaxSpan, n - o));
        float* part[2] = { channels[0] + o, nCh > 1 ? channels[1] + o : nullptr };
        processQueued (part, nCh);
    }
}
} // namespace talwick::dsp
