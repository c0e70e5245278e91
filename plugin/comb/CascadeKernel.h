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
// The coefficient paths of the running sections over one pass, arrays
// indexed by section: the first run's start (the coefficients b0, b1, b2,
// a1, a2 and the Decay damping, with their velocity and acceleration per
// sample) and the runs after it, run r starting at step runStart[r]: every
// lane then takes from row r of the tables the coefficients of its first
// sample in the run, their first step and the step's change per sample, and
// under Decay the damping of that sample and its change per sample. Rows
// are `runStride` (runK, runU, runE) or `runMStride` (runM, runDM) doubles
// apart.
struct Paths
{
    double* cur[5] {};
    double* vel[5] {};
    double* acc[5] {};
    double* mulFrom = nullptr;
    double* mulStep = nullptr;
    int numRuns = 1;
    const int* runStart = nullptr;
    double* runK[5] {};
    double* runU[5] {};
    double* runE[5] {};
    double* runM = nullptr;
    double* runDM = nullptr;
    int runStride = 0;
    int runMStride = 0;
};

// The most runs one pass of the kernel takes.
constexpr int kMaxRuns = 16;

// The glides of the running sections over one pass, to be laid out as
// paths for the kernel. The paths' cur, vel and mulFrom come in as where the
// sections are; everything else in them is written.
struct GlidePlan
{
    Paths paths;
    const double* target[kMaxRuns][5]; // each run's targets
    const double* decay[kMaxRuns];      // each run's Decay damping
    double* endCur[5];           // out: where the pass leaves each coefficient
    double* endVel[5];
    const int* lengths = nullptr; // of the runs
    int slots = 0;                // sections, a multiple of the lanes
    double glideW = 0.0; // 1 / the glide's time constant, per sample
    bool decaying = false;
};

// Everything the kernel reads and writes, laid out by the band bank. The
// kernel only reads the paths.
struct View
{
    Paths paths;
    // The glides to lay out as paths, group by group as the kernel comes to
    // them; null when nothing glides or decays.
    const GlidePlan* plan = nullptr;
    double* hist1[2];      // output history y(n-1) per channel
    double* hist2[2];      // y(n-2)
    const double* inHist1; // the cascade input's history, per channel
    const double* inHist2;
    double* work[2];   // the input, n samples plus padding
    float* out[2];     // where the output goes (may be where the input came from)
    double* laneLog;   // scratch: [2 buffers][channel][step + 2][lanes], n + 2 lanes + 2 rows
    int logChannelStride;
    int logBufferStride;
    double* coeffPath; // scratch: [step / 2][5][lanes], (n + 2 lanes) / 2 rows
};

// Whether any coefficient in the plan moves, at the kernel of the same
// width (the sections are grouped by its lanes).
bool anyGlidesNarrow (const GlidePlan& plan);
bool anyGlidesWide (const GlidePlan& plan);

// Runs numGroups groups of four sections over n samples of 1 or 2
// channels, from view.work into view.out. The first run's path comes from cur, vel
// and acc (and mulFrom, mulStep), the others' from the run tables.
void runNarrow (const View& view, int numGroups, int n, int numChannels, bool glide, bool decay);

// The same with groups of eight; only when wideAvailable().
bool wideAvailable();
void runWide (const View& view, int numGroups, int n, int numChannels, bool glide, bool decay);
} // namespace talwick::dsp::cascade
