#pragma once

// The band bank's peak cascade, run as a wavefront: W consecutive sections
// sit in the W lanes of a vector, lane j one sample behind lane j - 1, so
// every lane does useful work on every step although the cascade is
// sequential. Each section is a direct-form-I biquad whose only memory is
// its own output history (its input history is its predecessor's output).
//
// The kernel comes in two widths: four lanes (any target with 256-bit
// vectors, or the compiler's generic vectors elsewhere) and, where the
// processor has 512-bit vectors, eight lanes, chosen once at run time.

namespace talwick::dsp::cascade
{
// Everything the kernel reads and writes, laid out by the band bank. Arrays
// indexed by section are `stride` doubles apart per row.
struct View
{
    const double* cur[5];  // coefficients b0, b1, b2, a1, a2 at the run's start
    const double* vel[5];  // their velocity per sample (gliding)
    const double* acc[5];  // their acceleration per sample (gliding)
    double* hist1[2];      // output history y(n-1) per channel
    double* hist2[2];      // y(n-2)
    const double* mulFrom; // Decay damping at the run's start
    const double* mulStep; // its change per sample
    const double* inHist1; // the cascade input's history, per channel
    const double* inHist2;
    double* work[2];   // the input, n samples plus padding
    float* out[2];     // where the output goes (may be where the input came from)
    double* laneLog;   // scratch: [2 buffers][channel][step + 2][lanes], n + 2 lanes + 2 rows
    int logChannelStride;
    int logBufferStride;
    double* coeffPath; // scratch: [step / 2][5][lanes], (n + 2 lanes) / 2 rows

    // Runs after the first: run r (1 <= r < numRuns) starts at step
    // runStart[r], and every lane then takes its path from the tables
    // (row r, `runStride` doubles per row): the coefficients of its first
    // sample in the run, their first step and the step's change per sample,
    // and under Decay the damping of that sample and its change per sample.
    int numRuns = 1;
    const int* runStart = nullptr;
    const double* runK[5] {};
    const double* runU[5] {};
    const double* runE[5] {};
    const double* runM = nullptr;
    const double* runDM = nullptr;
    int runStride = 0;  // of runK, runU, runE
    int runMStride = 0; // of runM, runDM
};

// The most runs one pass of the kernel takes.
constexpr int kMaxRuns = 8;

// The glides of the running sections over one pass, laid out for the kernel.
// Arrays are indexed by section (a multiple of the lanes, `slots` of them).
struct GlidePlan
{
    double* cur[5];              // in: where each coefficient is; out: the first run's start
    double* vel[5];              // in: its velocity per sample; out: the first run's
    double* acc[5];              // out: the first run's acceleration
    const double* target[kMaxRuns][5]; // each run's targets
    const double* decay[kMaxRuns];      // each run's Decay damping
    double* mulFrom;             // in: the damping the pass starts from; out: the first run's
    double* mulStep;             // out: the first run's change per sample
    double* runK[5];             // out: runs 1..: see View (rows runStride apart)
    double* runU[5];
    double* runE[5];
    double* runM;                // rows runMStride apart
    double* runDM;
    int runStride = 0, runMStride = 0;
    double* endCur[5];           // out: where the pass leaves each coefficient
    double* endVel[5];
    const int* lengths = nullptr; // of the runs
    int numRuns = 1;
    int slots = 0;
    double glideW = 0.0; // 1 / the glide's time constant, per sample
    bool decaying = false;
};

// Lays out the plan for the kernel of the same width; false (with nothing
// laid out) when no coefficient moves and nothing decays.
bool layOutNarrow (const GlidePlan& plan);
bool layOutWide (const GlidePlan& plan);

// Runs numGroups groups of four sections over n samples of 1 or 2
// channels, from view.work into view.out. The first run's path comes from cur, vel
// and acc (and mulFrom, mulStep), the others' from the run tables.
void runNarrow (const View& view, int numGroups, int n, int numChannels, bool glide, bool decay);

// The same with groups of eight; only when wideAvailable().
bool wideAvailable();
void runWide (const View& view, int numGroups, int n, int numChannels, bool glide, bool decay);
} // namespace talwick::dsp::cascade
