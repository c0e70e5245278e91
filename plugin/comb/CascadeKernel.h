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
    double* work[2];   // the signal, in and out, n samples plus padding
    double* laneLog;   // scratch: [2 buffers][channel][step + 2][lanes], n + 2 lanes + 2 rows
    int logChannelStride;
    int logBufferStride;
    double* coeffPath; // scratch: [step][5][lanes]
};

// Runs numGroups groups of four sections over n samples of 1 or 2
// channels, in place in view.work.
void runNarrow (const View& view, int numGroups, int n, int numChannels, bool glide, bool decay);

// The same with groups of eight; only when wideAvailable().
bool wideAvailable();
void runWide (const View& view, int numGroups, int n, int numChannels, bool glide, bool decay);
} // namespace talwick::dsp::cascade
