#include "plugin/editor/Tuning.h"

#include <cmath>

namespace talwick
{
int nearestTuneIndex (double hz, double startDistance)
{
    int best = 1;
    double bestDistance = startDistance;
    for (size_t i = 0; i < kTuneHz.size(); ++i)
    {
        const double distance = std::abs (hz - kTuneHz[i]);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = static_cast<int> (i);
        }
    }
    return best;
}

int tuneIndexFromText (const juce::String& text)
{
    const auto digits = text.retainCharacters ("0123456789");
    // Very long digit strings would overflow an int; anything that long is
    // far from every pitch anyway.
    const double v = digits.isEmpty() ? 0.0 : (digits.length() > 9 ? 1.0e12 : (double) digits.getLargeIntValue());
    return nearestTuneIndex (v, 10000.0);
}

juce::String tuneTextFromIndex (double value)
{
    const int index = juce::jlimit (0, 3, static_cast<int> (value));
    return "A=" + juce::String (kTuneHz[(size_t) index]);
}
} // namespace talwick
