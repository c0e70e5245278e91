#pragma once

namespace talwick::dsp
{
// What the HEAT stage needs from an amp model runner. Kept to a few calls so the
// stage (plain C++, no file access) never sees how models are found, loaded
// or resampled; the processor hands it a pointer only when a model is ready.
class ExternalAmp
{
public:
    virtual ~ExternalAmp() = default;

    // Amp type index (0 Clean, 1 Edge, 2 Crunch, 3 Lead), sent once per block.
    virtual void setType (int type) = 0;

    // Runs the amp on a mono buffer in place, on the audio thread.
    virtual void processMono (float* buffer, int numSamples) = 0;

    // The Amp machine became active: forget the audio of its last run. On the
    // audio thread, so it must not allocate.
    virtual void reset() {}
};
} // namespace talwick::dsp
