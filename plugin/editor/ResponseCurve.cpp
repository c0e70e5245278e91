/*
 * Evaluates the comb's peaking bands as biquads on the unit circle so they can be drawn. setBands
 * designs and stores the coefficients, and gainDbAt adds up every stored band's dB gain at one
 * frequency. Until setBands runs, count is 0 and every frequency reads 0 dB.
 */
#include "plugin/editor/ResponseCurve.h"

#include <algorithm>
#include <cmath>

namespace talwick
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// (c0 + c1 + c2)^2 (1 - phi) + (c0 - c1 + c2)^2 phi - 16 c0 c2 phi (1 - phi):
// the squared magnitude of c0 + c1 z^-1 + c2 z^-2 on the unit circle.
double polySquared (double c0, double c1, double c2, double phi)
{
    const double s0 = c0 + c1 + c2;
    const double s1 = c0 - c1 + c2;
    return s0 * s0 * (1.0 - phi) + s1 * s1 * phi - 16.0 * c0 * c2 * phi * (1.0 - phi);
}
} // namespace

double ResponseCurve::magnitudeSquared (const dsp::BandBank::Coeffs& c, double phi)
{
    const double num = polySquared (c.b0, c.b1, c.b2, phi);
    // The floor keeps a zero denominator from dividing by zero.
    const double den = std::max (polySquared (1.0, c.a1, c.a2, phi), 1e-30);
    return num / den;
}

void ResponseCurve::setBands (const float* freqHz, const float* gainDb, const float* q, int n, double sampleRate)
{
    sr = sampleRate > 0.0 ? sampleRate : 48000.0;
    count = 0;
    // Clamping n means a negative count designs no bands and never reads past coeffs.
    for (int i = 0; i < std::clamp (n, 0, kMaxBands); ++i)
    {
        const double f = freqHz[i];
        const double g = gainDb[i];
        // The test is negated so that a NaN frequency or gain also fails and is skipped.
        if (! (f < 0.499 * sr && f > 0.0 && std::fabs (g) >= 1e-6))
            continue;
        coeffs[(size_t) count++] = dsp::BandBank::designPeak (f, g, std::max (static_cast<double> (q[i]), 0.5), sr);
    }
}

double ResponseCurve::gainDbAt (double hz) const
{
    // phi = sin^2(pi f / rate); at a quarter of the rate, phi is 0.5.
    const double sn = std::sin (kPi * hz / sr);
    const double phi = sn * sn;
    double g = 0.0;
    for (int i = 0; i < count; ++i)
        g += 20.0 * std::log10 (std::sqrt (magnitudeSquared (coeffs[(size_t) i], phi)) + 1e-12);
    return g;
}
} // namespace talwick
