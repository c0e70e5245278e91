/*
 * Runs a stereo saturation stage block by block. process() loads the block's controls into
 * smoothers, clears every machine's histories when the mode changes, and then either feeds a mono
 * mix to the external amp model (processAmp) or runs one runMachine<Mode> instance per block. That
 * instance delays the input for wow, oversamples it 2x through each channel's half-band filter,
 * splits each shaper around one shared tanh4 call, and decimates. finishSampleInline then adds
 * colour and noise, gain-matches against a dry copy delayed by the same latency, mixes and bounds
 * the output. prepare() must run first: it sets the rate-dependent coefficients and sizes the amp
 * buffers.
 */
#include "plugin/heat/HeatStage.h"

#include "plugin/heat/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace talwick::dsp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// A NaN or infinity from upstream would otherwise settle in the IIR states and
// the power followers and silence the stage until the next reset, so bad
// samples are turned into silence on the way in.
inline double sanitise (float x) noexcept
{
    return std::isfinite (x) ? static_cast<double> (x) : 0.0;
}

inline double smoothingCoeff (double seconds, double rate)
{
    // One-pole smoothing coefficient for a time constant in seconds. For example, 0.03 s at 48000
    // Hz gives 1 - exp(-1/1440), about 0.000694, so a step is about 63% done after 1440 samples.
    return 1.0 - std::exp (-1.0 / (seconds * rate));
}

// Indexed by ampType, which is clamped to 0..3, so the index always stays inside the table.
constexpr double kAmpPreGain[4] = { 1.0, 1.5, 2.2, 4.0 };
} // namespace

// Small per-sample helpers that GCC otherwise leaves as calls inside the
// machine loops; they are only used in this file.
#define TALWICK_HOT __attribute__ ((always_inline))

void HeatStage::OnePole::setCutoff (double hz, double rate)
{
    // Cutoff-matched one-pole low-pass. For example, 4500 Hz at a 96000 Hz filter rate gives
    // exp(-0.2945) = 0.745, so k is about 0.255.
    k = 1.0 - std::exp (-kTwoPi * hz / rate);
}

//==============================================================================
void HeatStage::Channel::setCoefficients (double sr)
{
    // Filters used inside the 2x shapers (tape, tone, amp, tube envelope) take twice the host
    // rate. The colour, hiss and crackle filters run once per host sample and take sr.
    const double sr2 = 2.0 * sr;
    tapeSplit.setCutoff (4500.0, sr2);
    tapeDeEmphasis.setCutoff (4500.0, sr2);
    tone.setCutoff (16000.0, sr2);
    // Kept equal to the cutoff just given to tone, so toneLowPass's cache test starts consistent.
    toneCutoff = 16000.0;
    ampLp1.setCutoff (5200.0, sr2);
    ampLp2.setCutoff (6800.0, sr2);
    ampSplit.setCutoff (900.0, sr2);
    colourSplit.setCutoff (3000.0, sr);
    colourWarm.setCutoff (250.0, sr);
    colourSmooth.setCutoff (9000.0, sr);
    hiss.setCutoff (9000.0, sr);
    crackle.setCutoff (6500.0, sr);
    // Attack of 5 ms and release of 220 ms, computed at 2x because tubeEnv updates in shapeIn on
    // each oversampled sample.
    tubeAttack = 1.0 - std::exp (-1.0 / (sr2 * 0.005));
    tubeRelease = 1.0 - std::exp (-1.0 / (sr2 * 0.22));
}

// Clears all audio history but leaves rng alone; prepare reseeds it separately.
void HeatStage::Channel::reset (double sr)
{
    halfBand.reset();
    std::fill (std::begin (modLine), std::end (modLine), 0.0);
    modWrite = 0;
    slowPhase = fastPhase = 0.0;
    drift = 0.0;
    crackleAmp = 0.0;
    crackleCount = 0;
    tubeEnv = 0.0;
    // Only the histories are zeroed here; setCoefficients below recomputes every k.
    for (OnePole* f : { &tapeSplit, &tapeDeEmphasis, &tone, &ampLp1, &ampLp2, &ampSplit, &colourSplit, &colourWarm,
                        &colourSmooth, &hiss, &crackle })
        f->y = 0.0;
    setCoefficients (sr);
}

TALWICK_HOT double HeatStage::Channel::toneLowPass (double y, double cutoff, double sr) noexcept
{
    // The cutoff follows the smoothed Age/Wear control; the exp is only worth
    // paying while that control is still gliding.
    if (cutoff != toneCutoff)
    {
        toneCutoff = cutoff;
        tone.setCutoff (cutoff, 2.0 * sr);
    }
    return tone.process (y);
}

// Caches tanh(0.7071 g). Dividing the tanh output by it and scaling by 0.7071 sends an input of
// 0.7071 back out at 0.7071, whatever the gain.
TALWICK_HOT double HeatStage::Channel::driveNorm (double g) noexcept
{
    if (g != normDriveG)
    {
        normDriveG = g;
        normValue = std::tanh (0.7071 * g);
    }
    return normValue;
}

// Each shaper is split around its tanh so that the four tanh calls of a
// stereo frame (two channels, two 2x phases) can be evaluated together.

template <int Mode>
double HeatStage::Channel::shapeIn (double x, double drive, double a, double b) noexcept
{
    if constexpr (Mode == static_cast<int> (HeatMode::Amp))
    {
        const double lp = ampSplit.process (x);
        // Rounds a to the nearest integer and clamps it to 0..3; for example, a = 2.4 gives type
        // 2.
        const int type = ampType (a);
        const double e = type == 3 ? 0.8 : 0.4;
        // When this runs through runMachine<1>, drive is 0, so the gain is (0.06 b + 1) times the
        // pre-gain. For example, b = 50 and type 2 give 4 × 2.2 = 8.8. The (x - lp) term boosts
        // content above 900 Hz by e.
        return (8.0 * drive + 1.0) * (0.06 * b + 1.0) * kAmpPreGain[type] * (x + (x - lp) * e);
    }
    else if constexpr (Mode == static_cast<int> (HeatMode::Tape))
    {
        const double lp = tapeSplit.process (x);
        // Adds 0.6 of the part above 4500 Hz before the tanh; shapeOut takes 0.3 of the high band
        // back out.
        return ((x - lp) * 0.6 + x) * (9.0 * drive + 1.0);
    }
    else if constexpr (Mode == static_cast<int> (HeatMode::Tube))
    {
        const double ax = std::abs (x);
        // Envelope of |x| with fast attack and slow release; it drives the sag below.
        tubeEnv += (ax - tubeEnv) * (ax > tubeEnv ? tubeAttack : tubeRelease);
        // Sag lowers the gain by at most 60%. For example, b = 100 and tubeEnv = 0.5 give 0.75,
        // which is clamped to 0.6.
        const double sag = std::min (b * 0.01 * tubeEnv * 1.5, 0.6);
        // a adds a fixed offset of a × 0.0035 to the tanh argument (0.175 at a = 50), which makes
        // the clipping asymmetric. shapeOut removes tanh of the same offset.
        return (1.0 - sag) * x * (14.0 * drive + 1.0) + a * 0.01 * 0.35;
    }
    else if constexpr (Mode == static_cast<int> (HeatMode::Cassette))
    {
        // The drive term is capped at 1. At drive 0.45 the factor is 0.585 × 9 + 1 = 6.265, then
        // multiplied by 1.6.
        return 1.6 * x * (std::min (1.3 * drive, 1.0) * 9.0 + 1.0);
    }
    else if constexpr (Mode == static_cast<int> (HeatMode::Vinyl))
    {
        return x * (5.0 * drive + 1.0);
    }
    else
    {
        (void) drive, (void) a, (void) b;
        return x;
    }
}

template <int Mode>
double HeatStage::Channel::shapeOut (double t, double drive, double a, double sr) noexcept
{
    if constexpr (Mode == static_cast<int> (HeatMode::Amp))
    {
        // t already holds the second tanh stage for Crunch and Lead.
        const double y = ampLp2.process (ampLp1.process (t));
        // Type 0 passes unchanged; types 1 to 3 are scaled by 0.9.
        return ampType (a) == 0 ? y : y * 0.9;
    }
    else if constexpr (Mode == static_cast<int> (HeatMode::Tape))
    {
        const double y = t / driveNorm (9.0 * drive + 1.0) * 0.7071;
        const double s = tapeDeEmphasis.process (y);
        // Equal to 0.7 y plus 0.3 of y low-passed at 4500 Hz, which softens the emphasis added in
        // shapeIn.
        return y - 0.3 * (y - s);
    }
    else if constexpr (Mode == static_cast<int> (HeatMode::Tube))
    {
        const double g = 14.0 * drive + 1.0;
        const double bias = a * 0.01 * 0.35;
        // tanh1 of the bias is only recomputed when a has moved.
        if (bias != biasValue)
        {
            biasValue = bias;
            tanhBias = tanh1 (bias);
        }
        // Subtracting tanh(bias) makes silence come out at zero. For example, at drive 0.5 the
        // input gain g is 8 and the output factor is 4, so small signals leave at half level.
        return (t - tanhBias) / g * (6.0 * drive + 1.0);
    }
    else if constexpr (Mode == static_cast<int> (HeatMode::Cassette))
    {
        const double y = t / driveNorm (std::min (1.3 * drive, 1.0) * 9.0 + 1.0) * 0.7071;
        // The cutoff falls as a rises; a = 100 gives 3500 Hz.
        return toneLowPass (y, 16000.0 - 125.0 * a, sr);
    }
    else if constexpr (Mode == static_cast<int> (HeatMode::Vinyl))
    {
        // Scaled by 1/(1.2 drive + 1) rather than by driveNorm. The tone cutoff at a = 100 is 5000
        // Hz.
        const double y = t / (1.2 * drive + 1.0);
        return toneLowPass (y, 18000.0 - 130.0 * a, sr);
    }
    else
    {
        (void) drive, (void) a, (void) sr;
        return t;
    }
}

template <int Mode>
double HeatStage::Channel::shape (double x, double drive, double a, double b, double sr) noexcept
{
    // Scalar form of the same shaper that runMachine evaluates in four lanes. Amp types 2 and 3
    // get the second 1.5× tanh stage in both places.
    double t = tanh1 (shapeIn<Mode> (x, drive, a, b));
    if constexpr (Mode == static_cast<int> (HeatMode::Amp))
        if (ampType (a) >= 2)
            t = tanh1 (1.5 * t);
    return shapeOut<Mode> (t, drive, a, sr);
}

double HeatStage::Channel::shapeAt2x (double x, int mode, double drive, double a, double b, double sr) noexcept
{
    // The template arguments match the HeatMode values; Off or any unknown value returns x
    // unchanged.
    switch (static_cast<HeatMode> (mode))
    {
        case HeatMode::Amp: return shape<1> (x, drive, a, b, sr);
        case HeatMode::Tape: return shape<2> (x, drive, a, b, sr);
        case HeatMode::Tube: return shape<3> (x, drive, a, b, sr);
        case HeatMode::Cassette: return shape<4> (x, drive, a, b, sr);
        case HeatMode::Vinyl: return shape<5> (x, drive, a, b, sr);
        case HeatMode::Off: break;
    }
    return x;
}

//==============================================================================
HeatStage::HeatStage()
{
    // Clears the histories at the default rate. Before prepare, ampInput is empty, so process
    // never takes the amp path.
    for (auto& line : dryLine)
        std::fill (std::begin (line), std::end (line), 0.0f);
    for (auto& c : channels)
        c.reset (sampleRate);
}

int HeatStage::tapeDelayFor (double sr)
{
    // 3 ms rounded to samples: 144 at 48000 Hz and 132 at 44100 Hz, clamped to kMaxDelay.
    return static_cast<int> (std::clamp (std::round (0.003 * sr), 0.0, static_cast<double> (kMaxDelay)));
}

int HeatStage::latencyFor (int mode, double sr, bool ampLoaded, int ampLatencySamples)
{
    switch (static_cast<HeatMode> (mode))
    {
        case HeatMode::Off:
            return 0;
        case HeatMode::Tube:
            // Tube has no wow delay line, so only the half-band delay remains.
            return HalfBand::kLatency;
        case HeatMode::Tape:
        case HeatMode::Cassette:
        case HeatMode::Vinyl:
            // The wow delay swings around this base delay, and the dry line is read after the wow
            // delay, so the base delay adds to the latency.
            return HalfBand::kLatency + tapeDelayFor (sr);
        case HeatMode::Amp:
            // Matches the ampLatency offset that processAmp applies to the dry line.
            return ampLoaded ? std::clamp (ampLatencySamples, 0, kMaxDelay) : HalfBand::kLatency;
    }
    return 0;
}

void HeatStage::prepare (double newSampleRate, int blockSize)
{
    // Non-positive rates fall back to 48000 Hz, and negative block sizes to 0.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    preparedBlock = std::max (blockSize, 0);
    tapeBaseDelay = tapeDelayFor (sampleRate);

    envAttack = smoothingCoeff (0.0002, sampleRate);
    envRelease = smoothingCoeff (0.06, sampleRate);
    gateAttack = smoothingCoeff (0.0003, sampleRate);
    gateRelease = smoothingCoeff (0.12, sampleRate);
    ampEnv = ampGate = 0.0;

    // Allocation happens only here; each buffer holds at least 16 samples.
    const auto ampSize = static_cast<std::size_t> (std::max (16, blockSize));
    ampInput.assign (ampSize, 0.0f);
    gateBuffer.assign (ampSize, 1.0f);

    for (auto& c : channels)
    {
        c.reset (sampleRate);
        // Both channels get the same seed, so runMachine can find them in lockstep and compute the
        // wow once.
        c.rng = 0x9E3779B9u;
    }
    for (auto& line : dryLine)
        std::fill (std::begin (line), std::end (line), 0.0f);
    dryWrite = 0;

    // Heat, colour and trim glide with a 30 ms time constant, a and b with 50 ms, and match gain
    // with 400 ms.
    heatS.k = colorS.k = gainS.k = smoothingCoeff (0.03, sampleRate);
    aS.k = bS.k = smoothingCoeff (0.05, sampleRate);
    matchGain.k = smoothingCoeff (0.4, sampleRate);
    matchGain.current = matchGain.target = 1.0;
    // Power followers with a 0.6 s time constant, the same formula as smoothingCoeff.
    powCoeff = 1.0 - std::exp (-1.0 / (0.6 * sampleRate));
    inPow = outPow = 0.0;
    // -1 tells process that this is the first block after prepare. firstUse makes the smoothers
    // jump straight to that block's targets.
    currentMode = -1;
    firstUse = true;
}

void HeatStage::setAmp (ExternalAmp* newAmp, int latencySamples)
{
    amp = newAmp;
    // Clamping keeps the dry-line read offset within the 8192-sample ring.
    ampLatency = std::clamp (latencySamples, 0, kMaxDelay);
}

// Clears the per-channel histories and dry lines only; the smoothers, match followers and amp gate
// keep their state.
void HeatStage::resetMachine()
{
    for (auto& c : channels)
        c.reset (sampleRate);
    for (auto& line : dryLine)
        std::fill (std::begin (line), std::end (line), 0.0f);
    dryWrite = 0;
}

double HeatStage::outputGain (double db) noexcept
{
    if (db != lastGainDb)
    {
        lastGainDb = db;
        // dB to linear, cached while the trim is not gliding; for example, -6 dB gives about
        // 0.501.
        lastOutGain = std::pow (10.0, db / 20.0);
    }
    return lastOutGain;
}

void HeatStage::process (float* const* io, int numChannels, int numSamples, const HeatParams& p) noexcept
{
    // Off and out-of-range modes leave the audio untouched. Setting currentMode to Off makes the
    // next active mode count as a change.
    if (p.mode <= static_cast<int> (HeatMode::Off) || p.mode > static_cast<int> (HeatMode::Vinyl))
    {
        bypass();
        return;
    }
    // Only the first two channels are processed; any further channels pass through untouched.
    numChannels = std::min (numChannels, 2);
    if (numChannels < 1 || numSamples < 1)
        return;

    heat = p.heat;
    color = p.color;
    heatGainDb = p.heatGain;
    match = p.match;
    a = p.a;
    b = p.b;
    heatS.target = heat;
    colorS.target = color;
    gainS.target = heatGainDb;
    aS.target = a;
    bS.target = b;
    if (firstUse)
    {
        firstUse = false;
        for (Smoother* s : { &heatS, &colorS, &gainS, &aS, &bS })
            s->current = s->target;
    }

    // A machine that becomes active (after another one or after Off) starts
    // from silence: its histories may hold audio from long ago. The amp
    // model is told too, except on the first block after a prepare, which
    // its owner prepared (and so cleared) alongside the stage.
    if (p.mode != currentMode)
    {
        // After prepare the model was already cleared by its owner, so only the stage's own
        // histories are reset.
        const bool justPrepared = currentMode < 0;
        currentMode = p.mode;
        resetMachine();
        if (currentMode == static_cast<int> (HeatMode::Amp) && amp != nullptr && ! justPrepared)
            amp->reset();
    }

    // The amp path needs a block that fits the buffers sized in prepare. Otherwise Amp falls back
    // to runMachine<1>, which runs with drive 0.
    const bool ampFits = amp != nullptr && numSamples <= preparedBlock
                         && static_cast<std::size_t> (numSamples) <= ampInput.size();
    if (currentMode == static_cast<int> (HeatMode::Amp) && ampFits)
        processAmp (io, numChannels, numSamples);
    else
        processGeneric (io, numChannels, numSamples);
}

TALWICK_HOT void HeatStage::finishSampleInline (float* const* out, int i, int nCh, double monoDry, double col,
                                                double outGain, double mix, const double* wetIn, const double* dry,
                                                const double* add) noexcept
{
    double wet[2] = { wetIn[0], nCh > 1 ? wetIn[1] : 0.0 };

    const double absColor = std::abs (col);
    // Below 0.5 the colour filters are skipped and their histories freeze. At col = -100, amount
    // is 1 and the warm term adds 0.5 tanh(2.2 × the 250 Hz low-pass).
    if (absColor > 0.5)
    {
        // Both channels' exciter tanh in one call.
        const double amount = absColor * 0.01;
        double t[4] = { 0.0, 0.0, 0.0, 0.0 };
        if (col < 0.0)
        {
            for (int c = 0; c < nCh; ++c)
                t[c] = 2.2 * channels[c].colourWarm.process (wet[c]);
            tanh4 (t);
            for (int c = 0; c < nCh; ++c)
                wet[c] += t[c] * amount * 0.5;
        }
        else
        {
            // sign(h) * tanh(3 |h|) is tanh(3 h).
            for (int c = 0; c < nCh; ++c)
                t[c] = 3.0 * (wet[c] - channels[c].colourSplit.process (wet[c]));
            tanh4 (t);
            for (int c = 0; c < nCh; ++c)
                wet[c] += channels[c].colourSmooth.process (t[c]) * amount * 0.6;
        }
    }

    if (add != nullptr)
        for (int c = 0; c < nCh; ++c)
            wet[c] += add[c];

    // Only channel 0's wet feeds outPow. The ratio is the RMS ratio clamped to ±12 dB; for
    // example, inPow 0.01 and outPow 0.04 give 0.5. The 1e-9 terms hold the ratio near 1 in
    // silence.
    inPow += (monoDry * monoDry - inPow) * powCoeff;
    outPow += (wet[0] * wet[0] - outPow) * powCoeff;
    matchGain.target = std::clamp (std::sqrt ((inPow + 1e-9) / (outPow + 1e-9)), 0.25, 4.0);
    // The followers and matchGain keep tracking even while match is off.
    matchGain.next();

    const double m = match ? matchGain.current : 1.0;
    const double wetMix = std::min (mix, 1.0);
    for (int c = 0; c < nCh; ++c)
    {
        // At zero mix the delayed dry is written out exactly, without trim or match gain.
        if (mix <= 0.0)
        {
            out[c][i] = static_cast<float> (dry[c]);
            continue;
        }
        // Crossfade in which only the wet side gets match and trim. For example, dry 0.2,
        // processed wet 0.6 and mix 0.5 give 0.4.
        double y = dry[c] + (wet[c] * m * outGain - dry[c]) * wetMix;
        if (! std::isfinite (y))
            y = 0.0;
        // Non-finite results become 0, and the output is bounded to ±4.
        out[c][i] = static_cast<float> (std::clamp (y, -4.0, 4.0));
    }
}
void HeatStage::processGeneric (float* const* io, int nCh, int n) noexcept
{
    // One instantiation per machine keeps the per-sample loop free of mode
    // tests and lets the shaper inline.
    switch (static_cast<HeatMode> (currentMode))
    {
        case HeatMode::Amp: runMachine<1> (io, nCh, n); break;
        case HeatMode::Tape: runMachine<2> (io, nCh, n); break;
        case HeatMode::Tube: runMachine<3> (io, nCh, n); break;
        case HeatMode::Cassette: runMachine<4> (io, nCh, n); break;
        case HeatMode::Vinyl: runMachine<5> (io, nCh, n); break;
        case HeatMode::Off: break;
    }
}

TALWICK_HOT double HeatStage::Channel::advanceWow (double slowStep, double fastStep, double flutterDepth, double depth,
                                       double baseDelay) noexcept
{
    // The phases wrap once per cycle, so they stay within about 0 to 2π plus one step.
    slowPhase += slowStep;
    if (slowPhase > kTwoPi)
        slowPhase -= kTwoPi;
    fastPhase += fastStep;
    if (fastPhase > kTwoPi)
        fastPhase -= kTwoPi;
    // Leaky random walk: each sample adds up to ±0.0007, then the total decays by 0.9995.
    drift = (nextSigned() * 0.0007 + drift) * 0.9995;
    // Flutter amplitude flutterDepth, slow wow 1.6 and drift doubled, all in units of depth
    // samples, centred on baseDelay.
    return (std::sin (fastPhase) * flutterDepth + std::sin (slowPhase) * 1.6 + 2.0 * drift) * depth + baseDelay;
}

template <int Mode>
void HeatStage::runMachine (float* const* io, int nCh, int n) noexcept
{
    constexpr bool wow = Mode == static_cast<int> (HeatMode::Tape) || Mode == static_cast<int> (HeatMode::Cassette)
                         || Mode == static_cast<int> (HeatMode::Vinyl);
    constexpr bool crosstalk = Mode == static_cast<int> (HeatMode::Tape);
    constexpr bool crackle = Mode == static_cast<int> (HeatMode::Vinyl);
    constexpr bool hiss = Mode == static_cast<int> (HeatMode::Cassette);
    // Slow wow is 0.55 Hz for Vinyl and 0.9 Hz otherwise; flutter is 8 Hz for Cassette and 6 Hz
    // otherwise. Vinyl has no flutter depth.
    const double slowStep = kTwoPi * (Mode == static_cast<int> (HeatMode::Vinyl) ? 0.55 : 0.9) / sampleRate;
    const double fastStep = kTwoPi * (Mode == static_cast<int> (HeatMode::Cassette) ? 8.0 : 6.0) / sampleRate;
    const double flutterDepth = Mode == static_cast<int> (HeatMode::Tape)       ? 0.0875
                                : Mode == static_cast<int> (HeatMode::Cassette) ? 0.21
                                                                                : 0.0;
    // Per-mode drive from kModeDrive: 0 for Amp, 0.45 for Tape, 0.5 for Tube, 0.45 for Cassette
    // and 0.4 for Vinyl.
    const double drive = kModeDrive[Mode] * 0.01;
    const double sr = sampleRate;
    const double base = tapeBaseDelay;

    double moved[2] = { 0.0, 0.0 }, dry[2] = { 0.0, 0.0 }, wet[2] = { 0.0, 0.0 }, add[2] = { 0.0, 0.0 };

    for (int i = 0; i < n; ++i)
    {
        const double h = heatS.next();
        const double col = colorS.next();
        const double outGain = outputGain (gainS.next());
        const double ca = aS.next();
        const double cb = bS.next();
        // Heat in percent becomes the mix, snapped to exactly 0 or 1 near the ends.
        double mix = h * 0.01;
        if (mix < 0.001)
            mix = 0.0;
        else if (mix > 0.999)
            mix = 1.0;

        for (int c = 0; c < nCh; ++c)
            moved[c] = sanitise (io[c][i]);

        if constexpr (wow)
        {
            // Only the modulation scales with the mix, so Heat 0 leaves a
            // plain, fixed delay that the reported latency covers.
            const double depth = ca * 0.01 * mix * 0.001 * sr;
            double delay[2];
            Channel& c0 = channels[0];
            Channel& c1 = channels[1];
            // Both channels start from the same seed and phases, so their
            // wow normally runs in lockstep; work it out once in that case.
            const bool lockstep = nCh == 2 && c0.rng == c1.rng && c0.drift == c1.drift
                                  && c0.slowPhase == c1.slowPhase && c0.fastPhase == c1.fastPhase;
            delay[0] = c0.advanceWow (slowStep, fastStep, flutterDepth, depth, base);
            if (lockstep)
            {
                // Channel 1 copies the state that channel 0 has just advanced, so the lockstep
                // test still holds on the next sample.
                c1.slowPhase = c0.slowPhase;
                c1.fastPhase = c0.fastPhase;
                c1.drift = c0.drift;
                c1.rng = c0.rng;
                delay[1] = delay[0];
            }
            else if (nCh == 2)
            {
                delay[1] = c1.advanceWow (slowStep, fastStep, flutterDepth, depth, base);
            }
            for (int c = 0; c < nCh; ++c)
            {
                Channel& ch = channels[c];
                // Keeps the read at least one sample behind the write and inside the ring. The &
                // masks rely on kModLineSize being a power of two.
                const double d = std::clamp (delay[c], 1.0, static_cast<double> (kModLineSize - 2));
                double readPos = ch.modWrite - d;
                if (readPos < 0.0)
                    readPos += kModLineSize;
                ch.modLine[ch.modWrite] = moved[c];
                ch.modWrite = (ch.modWrite + 1) & (kModLineSize - 1);
                const int i0 = static_cast<int> (readPos);
                const double frac = readPos - i0;
                const int i1 = (i0 + 1) & (kModLineSize - 1);
                moved[c] = ch.modLine[i0] + (ch.modLine[i1] - ch.modLine[i0]) * frac;
            }
        }

        // The dry copy is taken after the wow delay and read HalfBand::kLatency samples late, so
        // it lines up with the oversampled wet path.
        const int dryRead = (dryWrite - HalfBand::kLatency) & (kDryLineSize - 1);
        for (int c = 0; c < nCh; ++c)
        {
            dryLine[c][dryWrite] = static_cast<float> (moved[c]);
            dry[c] = dryLine[c][dryRead];
        }
        dryWrite = (dryWrite + 1) & (kDryLineSize - 1);

        // Lanes: channel 0 phase a, phase b, channel 1 phase a, phase b.
        double lane[4] = { 0.0, 0.0, 0.0, 0.0 };
        for (int c = 0; c < nCh; ++c)
        {
            double s = moved[c];
            if constexpr (crosstalk)
                s += moved[nCh > 1 ? 1 - c : c] * cb * 0.01 * 0.35;
            Channel& ch = channels[c];
            // One host sample becomes two 2x samples, which are shaped as separate lanes.
            ch.halfBand.interpolate (s, lane[2 * c], lane[2 * c + 1]);
            lane[2 * c] = ch.template shapeIn<Mode> (lane[2 * c], drive, ca, cb);
            lane[2 * c + 1] = ch.template shapeIn<Mode> (lane[2 * c + 1], drive, ca, cb);
        }
        // All four lanes go through one tanh4 call; unused lanes stay 0.
        tanh4 (lane);
        if constexpr (Mode == static_cast<int> (HeatMode::Amp))
        {
            if (Channel::ampType (ca) >= 2)
            {
                for (double& v : lane)
                    v *= 1.5;
                tanh4 (lane);
            }
        }
        for (int c = 0; c < nCh; ++c)
        {
            Channel& ch = channels[c];
            const double sa = ch.template shapeOut<Mode> (lane[2 * c], drive, ca, sr);
            const double sb = ch.template shapeOut<Mode> (lane[2 * c + 1], drive, ca, sr);
            // The two shaped 2x samples are filtered back down to one host sample.
            wet[c] = ch.halfBand.decimate (sa, sb);
        }

        const double* noise = nullptr;
        if constexpr (crackle)
        {
            // Per-sample chance of starting a burst; cb = 100 at 48000 Hz averages about 55 per
            // second when idle.
            const double rate = cb * 0.01 * 55.0 / sr;
            for (int c = 0; c < nCh; ++c)
            {
                Channel& ch = channels[c];
                if (ch.crackleCount <= 0 && ch.nextUnit() < rate)
                {
                    // Each burst lasts 12 to 51 samples. Negative bursts are scaled by 0.7, and
                    // the amplitude decays by 0.72 per sample before the 6.5 kHz low-pass.
                    ch.crackleCount = static_cast<int> (std::floor (ch.nextUnit() * 40.0)) + 12;
                    const double sign = ch.nextSigned() > 0.0 ? 1.0 : -0.7;
                    ch.crackleAmp = (ch.nextUnit() * 0.16 + 0.05) * sign * cb * 0.01;
                }
                if (ch.crackleCount > 0)
                {
                    ch.crackleAmp *= 0.72;
                    --ch.crackleCount;
                    add[c] = ch.crackle.process (ch.crackleAmp);
                }
                else
                {
                    add[c] = 0.0;
                }
            }
            noise = add;
        }
        else if constexpr (hiss)
        {
            for (int c = 0; c < nCh; ++c)
            {
                Channel& ch = channels[c];
                // White noise low-passed at 9 kHz, at a level of cb × 0.00006.
                add[c] = ch.hiss.process (ch.nextSigned()) * cb * 0.01 * 0.006;
            }
            noise = add;
        }

        // Only channel 0's dry feeds the input power follower here.
        finishSampleInline (io, i, nCh, dry[0], col, outGain, mix, wet, dry, noise);
    }
}

void HeatStage::processAmp (float* const* io, int nCh, int n) noexcept
{
    // Two passes: the first builds the model input and the gate for the whole block, and the
    // second mixes the model output. The model type uses aS as it stands at the end of the block.
    float* ampBuf = ampInput.data();
    float* gateBuf = gateBuffer.data();

    for (int i = 0; i < n; ++i)
    {
        aS.next();
        const double cb = bS.next();
        const double mono = nCh > 1 ? (sanitise (io[0][i]) + sanitise (io[1][i])) * 0.5 : sanitise (io[0][i]);
        // Input gain runs from 0.25 at cb = 0 to 2.75 at cb = 100.
        ampBuf[i] = static_cast<float> ((0.25 + 0.025 * cb) * mono);

        // The gate keeps the model's own noise floor out of quiet passages:
        // closed below about -66 dBFS, fully open above -48 dBFS.
        const double am = std::abs (mono);
        ampEnv += (am - ampEnv) * (am > ampEnv ? envAttack : envRelease);
        // Maps -66 dB to 0 and -48 dB to 1; for example, an envelope of 0.001 (-60 dB) gives
        // 0.333. The gate is squared when stored.
        const double level = std::clamp ((20.0 * std::log10 (ampEnv + 1e-9) + 66.0) / 18.0, 0.0, 1.0);
        ampGate += (level - ampGate) * (level > ampGate ? gateAttack : gateRelease);
        gateBuf[i] = static_cast<float> (ampGate * ampGate);
    }

    amp->setType (Channel::ampType (aS.current));
    // The second loop reads ampBuf back as the wet signal.
    amp->processMono (ampBuf, n);

    double dry[2] = { 0.0, 0.0 }, wet[2] = { 0.0, 0.0 };
    for (int i = 0; i < n; ++i)
    {
        const double h = heatS.next();
        const double col = colorS.next();
        const double outGain = outputGain (gainS.next());
        double mix = h * 0.01;
        if (mix < 0.001)
            mix = 0.0;
        else if (mix > 0.999)
            mix = 1.0;

        // The dry path is delayed by the model's reported latency rather than by the half-band
        // latency.
        const int dryRead = (dryWrite - ampLatency) & (kDryLineSize - 1);
        for (int c = 0; c < nCh; ++c)
        {
            dryLine[c][dryWrite] = static_cast<float> (sanitise (io[c][i]));
            dry[c] = dryLine[c][dryRead];
        }
        dryWrite = (dryWrite + 1) & (kDryLineSize - 1);

        double w = static_cast<double> (ampBuf[i]) * gateBuf[i];
        if (! std::isfinite (w))
            w = 0.0; // keeps the gain-matching followers usable after a bad model sample
        // The mono model output feeds both channels.
        wet[0] = wet[1] = w;
        const double monoDry = nCh > 1 ? (dry[0] + dry[1]) * 0.5 : dry[0];
        finishSampleInline (io, i, nCh, monoDry, col, outGain, mix, wet, dry, nullptr);
    }
}

void HeatStage::finishSample (float* const* out, int i, int nCh, double monoDry, double col, double outGain,
                              double mix, const double* wet, const double* dry, const double* add) noexcept
{
    // Out-of-line entry point to the same per-sample tail the machines use.
    finishSampleInline (out, i, nCh, monoDry, col, outGain, mix, wet, dry, add);
}

} // namespace talwick::dsp
