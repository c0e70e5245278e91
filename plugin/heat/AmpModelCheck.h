#pragma once

// What the amp bridge requires of a model beyond loading: one input and one
// output channel, and a sample rate it can convert to and from. Header-only,
// so the command line's "model info" reports the same reason without linking
// the plug-in's DSP.

#include "nam/dsp.h"

#include <sstream>
#include <string>

namespace talwick
{
// Model rates the bridge runs. Real captures are made at 44.1 to 192 kHz.
// Far outside this range the resampler would need gigabytes and seconds per
// block (a rate of 1e9) or give a delay of many seconds and silence (a rate
// of 1). A rate of 0 or below means "unknown" and runs at 48 kHz.
constexpr double kMinModelSampleRate = 8000.0;
constexpr double kMaxModelSampleRate = 384000.0;

// Why the bridge skips the model, or an empty text when it can run it.
inline std::string ampModelSkipReason (const nam::DSP& model)
{
    std::ostringstream reason;
    const int ins = model.NumInputChannels(), outs = model.NumOutputChannels();
    if (ins != 1 || outs != 1)
    {
        reason << "the model has " << ins << " input and " << outs
               << " output channels; the amp runs only models with one of each";
        return reason.str();
    }
    const double rate = model.GetExpectedSampleRate();
    if (! (rate <= 0.0) && ! (rate >= kMinModelSampleRate && rate <= kMaxModelSampleRate))
    {
        reason << "the model's sample rate of " << rate << " Hz is outside the " << kMinModelSampleRate << " to "
               << kMaxModelSampleRate << " Hz the amp runs models at";
        return reason.str();
    }
    return {};
}
} // namespace talwick
