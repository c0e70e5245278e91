#pragma once

// The stages between the band bank and the host's buffer: the Inverse
// make-up gain with the two solo modes, and the linked safety limiter that
// runs last, after HEAT.

namespace talwick::dsp
{
class InverseSolo
{
public:
    // No glide after a prepare: the make-up starts at its target.
    void reset (double gainDb, bool inverse) { state = inverse ? -gainDb : 0.0; }

    // One glide step toward the make-up target (once per host block,
    // whatever its length); returns the linear make-up gain.
    float advance (double gainDb, bool inverse);

    // wet: the band-bank output, replaced in place; dry: the block's input.
    // Channels 0 and, when present, 1.
    static void apply (float* const* wet, const float* const* dry, int numChannels, int n, float makeup,
                       bool soloComb, bool soloRemoved);

    // The same with the make-up moving from g0 (the last block's) to g1
    // (this block's) across the host block, on an S-shaped path whose slope
    // is zero at both ends: the gain neither steps nor kinks at block
    // boundaries. The samples are [offset, offset + n) of a block of `total`.
    static void applyRamp (float* const* wet, const float* const* dry, int numChannels, int n, float g0, float g1,
                           int offset, int total, bool soloComb, bool soloRemoved);

    void process (float* const* wet, const float* const* dry, int numChannels, int n, double gainDb,
                  bool inverse, bool soloComb, bool soloRemoved)
    {
        apply (wet, dry, numChannels, n, advance (gainDb, inverse), soloComb, soloRemoved);
    }

    double makeupDb() const { return state; }
    float makeupGain() const;

private:
    double state = 0.0;
};

class SafetyLimiter
{
public:
    // -0.3 dBFS.
    static constexpr double kCeiling = 0.96605088;

    void prepare (double sampleRate);
    // Linked over the first two channels. Off: the gain returns to 1 so that
    // switching it on again starts unlimited.
    void process (float* const* channels, int numChannels, int n, bool on);

    double gain() const { return g; }

private:
    static constexpr int kRun = 32;

    double g = 1.0;
    double attack = 0.0, release = 0.0;
    double releasePow[kRun] {}; // release^1 ... release^kRun
};
} // namespace talwick::dsp
