// The detector kernel with eight lanes, compiled for 512-bit vectors and
// used only where the processor has them (BandBank asks the cascade's
// run-time check).
#include "plugin/comb/DetectorKernel.h"

// Only this file's own functions below get the wider instruction set.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__)
#define TALWICK_DETECT_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
#endif

namespace talwick::dsp::detect
{
#if defined(TALWICK_DETECT_WIDE)
namespace wide
{
typedef double V __attribute__ ((vector_size (64)));
constexpr int W = 8;
// Thirty-two bands per pass, sixteen while the fast envelopes are followed
// too: as many as the 32 registers hold.
constexpr int kGroups = 4;
constexpr int kGroupsFast = 2;

#include "plugin/comb/DetectorKernel.inc"
} // namespace wide

void runWide (const View& v, const Rates& r, int numBands, const double* xs, const bool* bad, int m, bool anyBad,
              bool fast)
{
    wide::runAll (v, r, numBands, xs, bad, m, anyBad, fast);
}
#pragma GCC pop_options
#else
void runWide (const View& v, const Rates& r, int numBands, const double* xs, const bool* bad, int m, bool anyBad,
              bool fast)
{
    runNarrow (v, r, numBands, xs, bad, m, anyBad, fast);
}
#endif
} // namespace talwick::dsp::detect
