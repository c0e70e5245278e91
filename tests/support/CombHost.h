/*
 * Owns every atomic the comb engine reads or writes and points a dsp::CombParameters at the
 * parameter atomics. The constructor then binds and prepares the engine, so tests only change
 * atomics and run it. Copying is deleted because the engine is bound to the addresses of these
 * members.
 */
#pragma once

#include "plugin/comb/CombEngine.h"

#include <atomic>

namespace talwick::test
{
// The processor's side of the comb engine: raw parameter values at their
// defaults, the dot arrays and the dirty flag, bound and prepared. Tests set
// the atomics the way the host's automation would.
struct CombHost
{
    // Raw values on each parameter's own scale rather than normalised, e.g. rangeHigh 16000 and q
    // 24.
    std::atomic<float> key { 0 }, scale { 0 }, deg[12], rangeLow { 60 }, rangeHigh { 16000 }, taper { 0 }, refMode { 0 },
        refHz { 440 }, cents { 0 }, harmonics { 0 }, chordFollow { 0 }, gain { 0 }, q { 24 }, dynamics { 0 },
        tilt { 0 }, shift { 0 }, decay { 10 }, inverse { 0 }, soloComb { 0 }, soloRemoved { 0 }, limiter { 1 };
    std::atomic<int> dotCount { 0 }, dotGeneration { 0 };
    // One slot per dot, 64 in all, shared with the engine through bind.
    std::atomic<float> freqHz[64], gainDb[64], dotQ[64], activity[64], gainOffsetDb[64], qScale[64];
    std::atomic<bool> dirty { true };
    dsp::CombEngine engine;

    explicit CombHost (double sampleRate = 48000, int block = 512)
    {
        dsp::CombParameters p;
        p.key = &key;
        p.scale = &scale;
        for (int i = 0; i < 12; ++i)
        {
            // All twelve degrees start on, the equivalent of an all-ones 4095 mask.
            deg[i] = 1.0f;
            p.degree[i] = &deg[i];
        }
        p.rangeLow = &rangeLow;
        p.rangeHigh = &rangeHigh;
        p.taper = &taper;
        p.refMode = &refMode;
        p.refHz = &refHz;
        p.cents = &cents;
        p.harmonics = &harmonics;
        p.chordFollow = &chordFollow;
        p.gain = &gain;
        p.q = &q;
        p.dynamics = &dynamics;
        p.tilt = &tilt;
        p.shift = &shift;
        p.decay = &decay;
        p.inverse = &inverse;
        p.soloComb = &soloComb;
        p.soloRemoved = &soloRemoved;
        p.limiter = &limiter;
        for (int i = 0; i < 64; ++i)
        {
            freqHz[i] = gainDb[i] = dotQ[i] = activity[i] = gainOffsetDb[i] = 0.0f;
            // qScale starts at 1 because it multiplies the dot's Q; every other per-dot value
            // starts at 0.
            qScale[i] = 1.0f;
        }
        engine.bind (p, { &dotCount, &dotGeneration, freqHz, gainDb, dotQ, activity, gainOffsetDb, qScale, &dirty });
        engine.prepare (sampleRate, block);
    }

    CombHost (const CombHost&) = delete;
    CombHost& operator= (const CombHost&) = delete;
};
} // namespace talwick::test
