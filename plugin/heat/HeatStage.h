#pragma once

#include "plugin/heat/ExternalAmp.h"
#include "plugin/heat/HalfBand.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace talwick::dsp
{
// The `heatMode` choice index.
enum class HeatMode : int
{
    Off = 0,
    Amp = 1,
    Tape = 2,
    Tube = 3,
    Cassette = 4,
    Vinyl = 5
};

// Control values for one block, read once at the block start. `a` and `b`
// are the current machine's two controls (Amp: ampType, ampDrive; Tape: wow,
// crosstalk; Tube: bias, sag; Cassette: age, hiss; Vinyl: wear, crackle).
struct HeatParams
{
    int mode = 0;
    double heat = 100.0;     // dry/wet, 0 ... 100
    double color = 0.0;      // -100 (warm) ... +100 (bright)
    double heatGain = 0.0;   // output trim, dB
    bool match = true;       // automatic gain matching
    double a = 0.0;
    double b = 0.0;
};

// The HEAT saturation stage: one of four built-in machines shaped at twice
// the host rate, or an external amp model, mixed in parallel with a dry path
// that is delayed to line up with the wet one. All arithmetic is double; the
// audio path never allocates (buffers are sized in prepare).
class HeatStage
{
public:
    static constexpr double kModeDrive[6] = { 0.0, 0.0, 45.0, 50.0, 45.0, 40.0 };
    static constexpr int kMaxDelay = 8191;
    static constexpr int kDryLineSize = 8192;
    static constexpr int kModLineSize = 4096;

    struct OnePole
    {
        double k = 0.0;
        double y = 0.0;
        void setCutoff (double hz, double rate);
        double process (double x) noexcept { return y += (x - y) * k; }
    };

    struct Smoother
    {
        double current = 0.0, target = 0.0, k = 1.0;
        double next() noexcept { return current += (target - current) * k; }
    };

    struct Channel
    {
        HalfBand halfBand;
        double modLine[kModLineSize];
        int modWrite = 0;
        double slowPhase = 0.0, fastPhase = 0.0;
        double drift = 0.0;
        std::uint32_t rng = 0x9E3779B9u;
        double crackleAmp = 0.0;
        int crackleCount = 0;
        double tubeEnv = 0.0;

        OnePole tapeSplit, tapeDeEmphasis, tone, ampLp1, ampLp2, ampSplit;
        OnePole colourSplit, colourWarm, colourSmooth, hiss, crackle;

        // Constants that depend only on the rate or on a slowly moving
        // control; remembered so the per-sample path skips exp/tanh calls
        // whose result would be the same as last time.
        double tubeAttack = 0.0, tubeRelease = 0.0;
        double toneCutoff = 16000.0;
        double normDriveG = -1.0, normValue = 1.0;
        double biasValue = 0.0, tanhBias = 0.0;

        void reset (double sampleRate);
        void setCoefficients (double sampleRate);

        // 32-bit xorshift; r in [-1, 1).
        double nextSigned() noexcept
        {
            rng ^= rng << 13;
            rng ^= rng >> 17;
            rng ^= rng << 5;
            return static_cast<double> (static_cast<std::int32_t> (rng)) / 2147483648.0;
        }
        double nextUnit() noexcept { return nextSigned() * 0.5 + 0.5; }

        // One 2x sample through the machine's shaper.
        double shapeAt2x (double x, int mode, double drive, double a, double b, double sampleRate) noexcept;
        template <int Mode>
        double shape (double x, double drive, double a, double b, double sampleRate) noexcept;
        // The shaper on either side of its tanh: shapeIn gives the tanh
        // argument, shapeOut turns the tanh value into the output.
        template <int Mode>
        double shapeIn (double x, double drive, double a, double b) noexcept;
        template <int Mode>
        double shapeOut (double t, double drive, double a, double sampleRate) noexcept;
        static int ampType (double a) noexcept
        {
            const double t = std::floor (a + 0.5);
            return ! (t > 0.0) ? 0 : (t >= 3.0 ? 3 : static_cast<int> (t));
        }

        // Advances the wow and flutter LFOs and the drift; returns the tape
        // delay in samples (before clamping).
        inline double advanceWow (double slowStep, double fastStep, double flutterDepth, double depth,
                           double baseDelay) noexcept;

    private:
        inline double toneLowPass (double y, double cutoff, double sampleRate) noexcept;
        inline double driveNorm (double g) noexcept;
    };

    HeatStage();

    void prepare (double sampleRate, int blockSize);

    // The amp model runner for the Amp machine, or null for the built-in
    // shaper. latencySamples is the runner's delay; the dry path follows it.
    void setAmp (ExternalAmp* amp, int latencySamples);
    ExternalAmp* getAmp() const { return amp; }

    // Processes numChannels (1 or 2) channels in place. HeatMode::Off leaves
    // the audio alone; it is remembered, so whichever machine runs next
    // starts from silence instead of replaying what it held before.
    void process (float* const* channels, int numChannels, int numSamples, const HeatParams& params) noexcept;
    // The same as a block with HeatMode::Off, for callers that skip the stage.
    void bypass() noexcept { currentMode = static_cast<int> (HeatMode::Off); }

    // Per-sample tail shared by every machine: Heat Color, noise, gain
    // matching, trim, mix and the output bound.
    void finishSample (float* const* out, int i, int numChannels, double monoDry, double color, double outGain,
                       double mix, const double* wet, const double* dry, const double* add) noexcept;

    // Latency the plug-in reports for a mode at a rate.
    static int latencyFor (int mode, double sampleRate, bool ampLoaded, int ampLatency);
    static int tapeDelayFor (double sampleRate);

    double getSampleRate() const { return sampleRate; }
    int getTapeBaseDelay() const { return tapeBaseDelay; }
    double getMatchGain() const { return matchGain.current; }

private:
    void resetMachine();
    void processGeneric (float* const* ch, int numChannels, int numSamples) noexcept;
    template <int Mode>
    void runMachine (float* const* ch, int numChannels, int numSamples) noexcept;
    void processAmp (float* const* ch, int numChannels, int numSamples) noexcept;
    double outputGain (double db) noexcept;
    inline void finishSampleInline (float* const* out, int i, int numChannels, double monoDry, double color, double outGain,
                             double mix, const double* wet, const double* dry, const double* add) noexcept;

    double sampleRate = 48000.0;
    int preparedBlock = 0;
    int currentMode = -1;
    double heat = 100.0, color = 0.0, heatGainDb = 0.0, a = 0.0, b = 0.0;
    bool match = true;
    bool firstUse = true;
    int tapeBaseDelay = 144;

    Smoother heatS, colorS, gainS, aS, bS, matchGain;
    double lastGainDb = 0.0, lastOutGain = 1.0;

    int ampLatency = 0;
    ExternalAmp* amp = nullptr;
    double ampEnv = 0.0, ampGate = 0.0;
    double envAttack = 0.0, envRelease = 0.0, gateAttack = 0.0, gateRelease = 0.0;
    std::vector<float> ampInput, gateBuffer;

    double inPow = 0.0, outPow = 0.0, powCoeff = 0.0;

    float dryLine[2][kDryLineSize];
    int dryWrite = 0;
    Channel channels[2];
};
} // namespace talwick::dsp
