/*
 * Builds the shared half-band kernel once and clears a filter's histories.
 */
#include "plugin/heat/HalfBand.h"

#include <cmath>

namespace talwick::dsp
{
namespace
{
HalfBand::Coeffs makeCoeffs()
{
    HalfBand::Coeffs k {};
    const double pi = 3.14159265358979323846;
    int i = 0;
    // The 22 odd offsets from -21 to 21 are weighted with a Blackman window over m = 0 ... 42; j =
    // 1 gives 0.5 x w x sin(pi/2)/(pi/2).
    for (int j = -21; j <= 21; ++j)
    {
        if ((j & 1) == 0)
            continue; // even offsets are zero, the centre tap is the implicit 0.5
        const int m = j + 21;
        const double x = j * pi / 2.0;
        const double w = 0.42 - 0.5 * std::cos (2.0 * pi * m / 42.0) + 0.08 * std::cos (4.0 * pi * m / 42.0);
        k.c[i++] = std::sin (x) / x * 0.5 * w;
    }
    // dot reads its history oldest first, so it needs the taps in reverse.
    for (int t = 0; t < HalfBand::kTaps; ++t)
        k.reversed[t] = k.c[HalfBand::kTaps - 1 - t];
    return k;
}
} // namespace

const HalfBand::Coeffs& HalfBand::coeffs()
{
    static const Coeffs k = makeCoeffs();
    return k;
}

void HalfBand::reset()
{
    // Both copies of each history are zeroed, so a reset filter starts from silence.
    for (double& v : in)
        v = 0.0;
    for (double& v : histA)
        v = 0.0;
    for (double& v : histB)
        v = 0.0;
    inIndex = 0;
    outIndex = 0;
}
} // namespace talwick::dsp
