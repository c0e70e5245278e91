/*
 * Converts between frequency or gain and pixel positions in the comb view. Drawing and mouse hit
 * tests both call these, so the log frequency axis and the linear dB axis match everywhere.
 */
#include "plugin/editor/CombMapping.h"

#include <algorithm>
#include <cmath>

namespace talwick
{
double CombMapping::axisFraction (double hz)
{
    if (! (hz >= kLowHz)) // also sends NaN to the left edge
        return 0.0;
    // This is a ratio of logs. For example, 200 Hz gives log(10) / log(1000) = 1/3, and anything
    // above 20 kHz is cut to 1 by the min.
    return std::log (std::min (hz, kHighHz) / kLowHz) / std::log (kHighHz / kLowHz);
}

float CombMapping::xForFrequency (double hz, float width)
{
    return static_cast<float> (width * axisFraction (hz));
}

double CombMapping::frequencyForX (float x, float width)
{
    // Widths under 2 px divide by 1 instead, so a view that is not laid out yet never divides by
    // zero. Any x past the right edge gives 20 kHz.
    const double n = static_cast<double> (x) / (width < 2.0f ? 1.0 : static_cast<double> (width));
    if (n < 0.0)
        return kLowHz;
    return kLowHz * std::pow (kHighHz / kLowHz, std::min (n, 1.0));
}

float CombMapping::yForGain (double db, float height)
{
    // For example, at height 300, 0 dB lands at 300 * 30 / 60 = 150 (the middle), +30 dB at 0, and
    // -40 dB at 350, below the view.
    return static_cast<float> (height * (kTopDb - db) / kSpanDb);
}

float CombMapping::dotYForGain (double db, float height)
{
    const float y = yForGain (db, height);
    return std::max (kDotMargin, std::min (y, height - kDotMargin));
}
} // namespace talwick
