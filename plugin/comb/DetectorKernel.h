#pragma once

// The band detectors: every band's band-pass on the same mono sample and
// the envelope followers after it, run across bands (structure of arrays),
// several groups of lanes per sample so their independent recurrences keep
// the processor busy. Four lanes everywhere; eight where the processor has
// 512-bit vectors (the same run-time choice as the cascade's).

namespace talwick::dsp::detect
{
struct View
{
    const double* b0; // band-pass b0 (b1 = 0, b2 = -b0)
    const double* a1;
    const double* a2;
    double* y1; // band-pass outputs one and two samples ago
    double* y2;
    double* fastEnv;
    double* slowEnv;
    double* peakHold;
    double* slowAvg;
    double* xHist; // the shared input one and two samples ago
};

// Longest run of samples per call.
constexpr int kMaxRun = 64;

// One-pole coefficients: fast attack/release, slow attack/release, peak
// hold release; the 1.5 s average's decay over the whole run (it moves once
// per run).
struct Rates
{
    double fastAtt, fastRel, slowAtt, slowRel, peakRel, avgRun;
};

// Runs bands [0, numBands) (a multiple of 8) over m <= kMaxRun samples xs; bad[i] marks
// a non-finite sample (all states reset to silence there), anyBad whether
// there is one. fast: follow the fast envelope and peak hold too.
void runNarrow (const View& v, const Rates& r, int numBands, const double* xs, const bool* bad, int m, bool anyBad,
                bool fast);
void runWide (const View& v, const Rates& r, int numBands, const double* xs, const bool* bad, int m, bool anyBad,
              bool fast);
} // namespace talwick::dsp::detect
