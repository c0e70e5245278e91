#pragma once

// The per-band maths of a control step, run across bands: the peaking
// designs of the bands that need one and the dynamics value of every band.
// Four lanes everywhere; eight where the processor has 512-bit vectors (the
// same run-time choice as the cascade's and the detectors').

#include <cstdint>

namespace talwick::dsp::control
{
// One control step's smoothing of every band and what it leaves to do.
// Arrays are indexed by band; the targets hold whole vectors (a multiple of
// 8 entries from band 0), the states at least as many; bands from `count`
// on are read but never written.
struct Smoothing
{
    const double* targetGain;
    const double* targetQ;
    const double* baseFreq;
    double* gain; // smoothed gain, dB
    double* q;    // smoothed Q
    double* freq; // current (shifted, clamped) frequency
    // What the coefficients were last computed from.
    double* lastF;
    double* lastG;
    double* lastQ;
    double* lastQd;
    double alpha, ratio, fMax, fDesignMax;
    int count;
    int phase; // which eighth of the creeping bands is redesigned
    bool snap; // the first step: every band that moves is redesigned
    // The Shift ratio and the bands are those of the last step: the
    // frequencies are where they were.
    bool sameFreq;
};

// One bit per band, band b in bit b.
struct Work
{
    std::uint64_t newFreq;     // the frequency moved: new trigonometry
    std::uint64_t newPeak;     // the peak is redesigned (or becomes a wire)
    std::uint64_t newDetector; // the detector band-pass is redesigned
    std::uint64_t designable;  // a peak at this frequency and gain is not a wire
};

Work smoothNarrow (const Smoothing& s);
Work smoothWide (const Smoothing& s);

// Arrays indexed by band.
struct DesignIn
{
    const double* gainDb;
    const double* q;
    const double* w;      // 2 pi f / sr
    const double* s;      // sin^2 (w / 2)
    const double* inv4s2; // 1 / (4 s^2)
};

struct DesignOut
{
    double* b0;
    double* b1;
    double* b2;
    double* a1;
    double* a2;
};

// The matched peaking design of the n bands listed in `bands`.
void designNarrow (const DesignIn& in, const int* bands, int n, const DesignOut& out);
void designWide (const DesignIn& in, const int* bands, int n, const DesignOut& out);

// The level of each band's note against its own 1.5 s average, as the
// dynamics value: 0 at -6 dB or below, 1 at +12 dB or above. n a multiple
// of 8.
void dynamicsNarrow (const double* slowEnv, const double* slowAvg, double* value, int n);
void dynamicsWide (const double* slowEnv, const double* slowAvg, double* value, int n);
} // namespace talwick::dsp::control
