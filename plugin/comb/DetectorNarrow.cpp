// The detector kernel with four lanes, for every target.
#include "plugin/comb/DetectorKernel.h"

namespace talwick::dsp::detect
{
namespace narrow
{
typedef double V __attribute__ ((vector_size (32)));
constexpr int W = 4;
constexpr int kGroups = 4; // sixteen bands per pass
constexpr int kGroupsFast = 4;

#include "plugin/comb/DetectorKernel.inc"
} // namespace narrow

void runNarrow (const View& v, const Rates& r, int numBands, const double* xs, const bool* bad, int m, bool anyBad,
                bool fast)
{
    narrow::runAll (v, r, numBands, xs, bad, m, anyBad, fast);
}
} // namespace talwick::dsp::detect
