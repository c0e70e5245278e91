#pragma once

#include "plugin/comb/BandBank.h"

#include <array>

namespace talwick
{
// The summed magnitude of the comb's peaking bands, for drawing. Each band
// is designed once with the band bank's own peaking design and then only
// evaluated, so the curve is the filter the audio runs through.
class ResponseCurve
{
public:
    static constexpr int kMaxBands = dsp::BandBank::kMaxBands;

    // Designs up to 64 bands at the rate (48 kHz when not positive). Q is
    // taken as at least 0.5; a band at or above 0.499 x rate, at a frequency
    // that is not positive, or with less than 1e-6 dB of gain is left out.
    void setBands (const float* freqHz, const float* gainDb, const float* q, int count, double sampleRate);

    // The sum of the bands' gains at hz, in dB (0 with no bands).
    double gainDbAt (double hz) const;

    int bandCount() const { return count; }
    double sampleRate() const { return sr; }

    // |H|^2 of one biquad at phi = sin^2(pi f / rate).
    static double magnitudeSquared (const dsp::BandBank::Coeffs&, double phi);

private:
    std::array<dsp::BandBank::Coeffs, kMaxBands> coeffs {};
    int count = 0;
    double sr = 48000.0;
};
} // namespace talwick
