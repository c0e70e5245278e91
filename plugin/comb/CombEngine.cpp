#include "plugin/comb/CombEngine.h"

#include "plugin/comb/Scales.h"
#include "plugin/comb/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talwick::dsp
{
namespace
{
float load (const std::atomic<float>* p, float fallback)
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
}

bool isOn (const std::atomic<float>* p, bool fallback) { return load (p, fallback ? 1.0f : 0.0f) > 0.5f; }

// The band width the filters take; a NaN (or a tweak array gone bad) must
// not reach the filter design, so it reads as the lower bound.
constexpr double kMinQ = 0.5, kMaxQ = 400.0;

double clampQ (double q) { return q >= kMinQ ? std::min (q, kMaxQ) : kMinQ; }

// Tweaks come from the editor; anything non-finite counts as untouched.
double offsetAt (const DotArrays& d, int b)
{
    if (d.gainOffsetDb == nullptr)
        return 0.0;
    const double v = d.gainOffsetDb[b].load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : 0.0;
}

double qScaleAt (const DotArrays& d, int b)
{
    if (d.qScale == nullptr)
        return 1.0;
    const double v = d.qScale[b].load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : 1.0;
}
} // namespace

void CombEngine::bind (const CombParameters& p, const DotArrays& d)
{
    params = p;
    dots = d;
}

void CombEngine::prepare (double sampleRate, int maxBlockSize)
{
    sr = sampleRate;
    for (auto& bank : banks)
        bank.prepare (sampleRate);

    // Whole control steps, so a long host block cut into pieces of this size
    // keeps the same 32-sample grid as one uncut block.
    // Scratch only grows, so preparing again with a smaller block costs
    // nothing and keeps any larger capacity.
    capacity = std::max ({ capacity, kControlStep, (maxBlockSize + kControlStep - 1) / kControlStep * kControlStep });
    for (int c = 0; c < 2; ++c)
    {
        dryBuf[c].resize (static_cast<size_t> (capacity), 0.0f);
        fadeBuf[c].resize (static_cast<size_t> (capacity), 0.0f);
    }
    monoBuf.resize (static_cast<size_t> (capacity), 0.0f);

    limiter.prepare (sampleRate);

    // Both banks start empty (a pass-through), so the first placement after
    // a prepare is always installed and faded in from the dry signal.
    for (auto& bank : banks)
        bank.install (nullptr, nullptr, 0);
    active = &banks[0];
    fading = nullptr;
    xfPos = 1.0;
    dotsChanged = false;
    if (dots.placementDirty != nullptr)
        dots.placementDirty->store (true);
    chordTracker.reset();

    inverseSolo.reset (load (params.gain, 0.0f), isOn (params.inverse, false));
    makeup = makeupFrom = inverseSolo.makeupGain();
}

void CombEngine::endMidi()
{
    if (chordTracker.update() && isOn (params.chordFollow, false) && dots.placementDirty != nullptr)
        dots.placementDirty->store (true);
}

PlacementSettings CombEngine::placementSettings() const
{
    PlacementSettings s;
    s.key = std::clamp (static_cast<int> (load (params.key, 0.0f)), 0, 11);
    s.scale = std::clamp (static_cast<int> (load (params.scale, 0.0f)), 0, kNumScales - 1);
    s.degreeMask = 0;
    for (int i = 0; i < 12; ++i)
        if (isOn (params.degree[i], true))
            s.degreeMask |= 1u << i;
    s.lowHz = load (params.rangeLow, 60.0f);
    s.highHz = load (params.rangeHigh, 16000.0f);
    s.taper = load (params.taper, 0.0f) * 0.01;
    s.referenceHz = referenceHz (static_cast<int> (load (params.refMode, 0.0f)), load (params.refHz, 440.0f));
    s.cents = load (params.cents, 0.0f);
    s.harmonics = load (params.harmonics, 0.0f);
    if (isOn (params.chordFollow, false) && chordTracker.mask() != 0 && chordTracker.root() >= 0)
    {
        s.chordMask = chordTracker.mask();
        s.chordRoot = chordTracker.root();
    }
    s.sampleRate = sr;
    return s;
}

CombEngine::BlockValues CombEngine::readBlockValues() const
{
    BlockValues v;
    v.inverse = isOn (params.inverse, false);
    v.soloComb = isOn (params.soloComb, false);
    v.soloRemoved = isOn (params.soloRemoved, false);
    v.gain = load (params.gain, 0.0f);
    v.tilt = load (params.tilt, 0.0f);
    v.q = load (params.q, 24.0f);
    v.dynamics = load (params.dynamics, 0.0f);
    v.shift = load (params.shift, 0.0f);
    v.decay = load (params.decay, 10.0f);
    return v;
}

void CombEngine::remapTweaks (const Placement& placement)
{
    if (dots.gainOffsetDb == nullptr || dots.qScale == nullptr)
        return;

    float newOffset[kMaxBands];
    float newScale[kMaxBands];
    std::fill (newOffset, newOffset + kMaxBands, 0.0f);
    std::fill (newScale, newScale + kMaxBands, 1.0f);

    // A tweak follows its note to the new placement when a band lies within a
    // semitone of where its band was; otherwise it is dropped.
    for (int k = 0; k < tweakCount; ++k)
    {
        const float off = dots.gainOffsetDb[k].load (std::memory_order_relaxed);
        const float qs = dots.qScale[k].load (std::memory_order_relaxed);
        const double fk = tweakFreq[k];
        if ((off == 0.0f && qs == 1.0f) || ! (fk > 0.0))
            continue;
        int best = -1;
        double bestCents = 100.0;
        for (int j = 0; j < placement.count; ++j)
        {
            const double cents = std::fabs (1200.0 * std::log2 (placement.freqHz[j] / fk));
            if (cents < bestCents)
            {
                bestCents = cents;
                best = j;
            }
        }
        if (best >= 0)
        {
            newOffset[best] = off;
            newScale[best] = qs;
        }
    }

    for (int j = 0; j < kMaxBands; ++j)
    {
        dots.gainOffsetDb[j].store (newOffset[j], std::memory_order_relaxed);
        dots.qScale[j].store (newScale[j], std::memory_order_relaxed);
    }
}

bool CombEngine::sameBandsAsActive (const Placement& placement) const
{
    if (active->bandCount() != placement.count)
        return false;
    for (int b = 0; b < placement.count; ++b)
        if (active->baseFrequency (b) != placement.freqHz[b])
            return false;
    return true;
}

void CombEngine::installPlacement()
{
    const PlacementSettings s = placementSettings();
    const Placement placement = computePlacement (s);

    double low, high;
    effectiveRange (s, low, high);
    double positions[kMaxBands];
    for (int b = 0; b < placement.count; ++b)
        positions[b] = bandPosition (placement.freqHz[b], low, high);

    const bool keep = dots.keepTweaksOnce != nullptr && dots.keepTweaksOnce->exchange (false);
    if (sameBandsAsActive (placement))
    {
        // Nothing to fade: the tweaks stay on their bands, and a moved range
        // edge only changes the Tilt positions, which the gains glide to.
        active->setPositions (positions, placement.count);
        return;
    }

    BandBank* next = (active == &banks[0]) ? &banks[1] : &banks[0];
    if (! keep)
        remapTweaks (placement);
    next->install (placement, positions);
    tweakCount = placement.count;
    std::copy (placement.freqHz, placement.freqHz + placement.count, tweakFreq);

    fading = active;
    active = next;
    dotsChanged = true;
    if (dots.generation != nullptr)
        dots.generation->fetch_add (1);
    xfPos = 0.0;
    xfStep = 1.0 / (sr * 80.0 * 0.001); // 80 ms
}

void CombEngine::setTargets (const BandBank& bank, const BlockValues& v, bool withTweaks)
{
    using vec::V4;
    typedef float F4 __attribute__ ((vector_size (16)));
    const int n = bank.bandCount();

    // The tweaks are read every control step (the editor may move them at
    // any time), four at a time straight into vector lanes (a vector
    // loaded from freshly stored scalars would wait for the stores). The
    // tweak arrays hold kMaxBands entries, so a last partial vector reads
    // valid atomics past the count, which nothing uses.
    const std::atomic<float>* offsets = withTweaks ? dots.gainOffsetDb : nullptr;
    const std::atomic<float>* scales = withTweaks ? dots.qScale : nullptr;
    auto four = [] (const std::atomic<float>* a, int b, float none)
    {
        if (a == nullptr)
            return F4 {} + none;
        return F4 { a[b].load (std::memory_order_relaxed), a[b + 1].load (std::memory_order_relaxed),
                    a[b + 2].load (std::memory_order_relaxed), a[b + 3].load (std::memory_order_relaxed) };
    };
    // Both hold whole vectors of bands (zeros past the count).
    const double* pos = bank.positions();
    const double* dyn = bank.dynamicsValues();

    const double d = v.dynamics * 0.01;
    const V4 gain = vec::splat<V4> (v.gain), tiltGain = vec::splat<V4> (v.tilt * 0.01), q = vec::splat<V4> (v.q);
    const V4 zero {}, one = vec::splat<V4> (1.0);
    for (int b = 0; b < n; b += 4)
    {
        // Anything non-finite counts as untouched (x - x is 0 only for
        // finite x).
        const V4 off = __builtin_convertvector (four (offsets, b, 0.0f), V4);
        const V4 qs = __builtin_convertvector (four (scales, b, 1.0f), V4);
        const V4 g = gain * (one + tiltGain * vec::load<V4> (pos + b)) + vec::select<V4> (off - off == zero, off, zero);
        vec::store (targetGain + b, g * ((1.0 - d) + d * vec::load<V4> (dyn + b)));
        // As clampQ, across the lanes.
        const V4 qt = q * vec::select<V4> (qs - qs == zero, qs, one);
        vec::store (targetQ + b, vec::select<V4> (qt >= kMinQ, vec::min<V4> (qt, vec::splat<V4> (kMaxQ)), vec::splat<V4> (kMinQ)));
    }
}

void CombEngine::updatePlacement()
{
    if (capacity == 0)
        return;
    if (fading == nullptr && dots.placementDirty != nullptr && dots.placementDirty->exchange (false))
        installPlacement();
}

void CombEngine::beginBlock (int n)
{
    last = readBlockValues();
    // The make-up glides one step per host block, however the block is cut,
    // and is ramped across the block from where the last one ended.
    makeupFrom = makeup;
    makeup = inverseSolo.advance (last.gain, last.inverse);
    blockLen = n;
    blockPos = 0;
}

void CombEngine::processBands (float* const* channels, int numChannels, int n, const float* const* dry,
                               const float* mono)
{
    if (n <= 0 || capacity == 0)
        return;
    const int nCh = std::min (numChannels, 2);
    beginBlock (n);
    for (int o = 0; o < n; o += capacity)
    {
        float* part[2] = { nullptr, nullptr };
        const float* dryPart[2] = { nullptr, nullptr };
        for (int c = 0; c < nCh; ++c)
        {
            part[c] = channels[c] + o;
            dryPart[c] = dry[c] + o;
        }
        runChunk (part, nCh, std::min (capacity, n - o), dryPart, mono + o);
    }
}

void CombEngine::processComb (float* const* channels, int numChannels, int n)
{
    if (n <= 0 || capacity == 0)
        return;
    const int nCh = std::min (numChannels, 2);
    updatePlacement();
    beginBlock (n);

    for (int o = 0; o < n; o += capacity)
    {
        const int m = std::min (capacity, n - o);
        float* part[2] = { nullptr, nullptr };
        for (int c = 0; c < nCh; ++c)
        {
            part[c] = channels[c] + o;
            std::memcpy (dryBuf[c].data(), part[c], sizeof (float) * static_cast<size_t> (m));
        }
        float* mono = monoBuf.data();
        if (nCh > 0)
        {
            const float* l = part[0];
            const float* r = nCh > 1 ? part[1] : part[0];
            for (int i = 0; i < m; ++i)
                mono[i] = (l[i] + r[i]) * 0.5f;
        }
        else
        {
            std::fill (mono, mono + m, 0.0f);
        }
        const float* dry[2] = { dryBuf[0].data(), dryBuf[1].data() };
        runChunk (part, nCh, m, dry, mono);
    }
}

void CombEngine::runChunk (float* const* ch, int nCh, int n, const float* const* dry, const float* mono)
{
    const BlockValues& v = last;
    float* fade[2] = { fadeBuf[0].data(), fadeBuf[1].data() };

    // 10 ms smoothing of gain, Q and shift, applied once per control step.
    const double a = std::exp (-static_cast<double> (kControlStep) / (sr * 0.01));

    // The control steps run ahead (they read only the input and the
    // controls), their runs are queued, and the cascade then filters up to
    // sixteen of them in one pass, which spares it a wavefront start per step.
    // A cross-fade runs both banks so; a span ends with the fade.
    for (int o = 0; o < n;)
    {
        const int from = o;
        double p = xfPos;
        bool fadeEnds = false;
        while (o < n && ! active->queueFull() && ! fadeEnds)
        {
            const int m = std::min (kControlStep, n - o);

            // A freshly installed bank starts at its targets: it is silent
            // until the cross-fade brings it in, so there is nothing to
            // glide from.
            const double alpha = dotsChanged ? 1.0 : 1.0 - a;
            active->updateDynamics (mono + o, m);
            setTargets (*active, v, true);
            active->updateControls (targetGain, targetQ, v.shift, alpha, v.decay);
            dotsChanged = false;
            active->queueRun (m);

            if (fading != nullptr)
            {
                // The outgoing comb keeps following the controls but no
                // longer the per-dot tweaks, which now belong to the new
                // placement.
                fading->updateDynamics (mono + o, m);
                setTargets (*fading, v, false);
                fading->updateControls (targetGain, targetQ, v.shift, 1.0 - a, v.decay);
                fading->queueRun (m);
                for (int i = 0; i < m; ++i)
                    p += xfStep;
                fadeEnds = p >= 1.0;
            }
            o += m;
        }

        const int len = o - from;
        float* span[2] = { nullptr, nullptr };
        float* fadeSpan[2] = { nullptr, nullptr };
        for (int c = 0; c < nCh; ++c)
        {
            span[c] = ch[c] + from;
            fadeSpan[c] = fade[c] + from;
            if (fading != nullptr)
                std::memcpy (fadeSpan[c], dry[c] + from, sizeof (float) * static_cast<size_t> (len));
        }
        if (fading != nullptr)
            fading->processQueued (fadeSpan, nCh);
        active->processQueued (span, nCh);
        if (fading == nullptr)
            continue;

        // Constant-amplitude (linear) cross-fade: both combs filter the same
        // input, so their outputs are strongly correlated and weights that
        // sum to 1 keep the level; equal-power weights (summing to up to
        // sqrt 2) would swell it by up to 3 dB in mid-fade.
        for (int c = 0; c < nCh; ++c)
        {
            float* y = span[c];
            const float* f = fadeSpan[c];
            double q = xfPos;
            for (int i = 0; i < len; ++i)
            {
                const double wIn = std::min (q, 1.0);
                y[i] = static_cast<float> (wIn * y[i] + (1.0 - wIn) * f[i]);
                q += xfStep;
            }
        }
        xfPos = p;
        if (xfPos >= 1.0)
        {
            fading = nullptr;
            xfPos = 1.0;
        }
    }

    if (nCh > 0)
        InverseSolo::applyRamp (ch, dry, nCh, n, makeupFrom, makeup, blockPos, blockLen, v.soloComb, v.soloRemoved);
    blockPos += n;
}

void CombEngine::applyLimiter (float* const* channels, int numChannels, int n)
{
    limiter.process (channels, numChannels, n, isOn (params.limiter, true));
}

void CombEngine::publishDots()
{
    const BandBank& bank = *active;
    const int n = bank.bandCount();
    if (dots.count != nullptr)
        dots.count->store (n, std::memory_order_relaxed);
    for (int b = 0; b < n; ++b)
    {
        const double g = last.gain * (1.0 + last.tilt * 0.01 * bank.position (b)) + offsetAt (dots, b);
        const double q = clampQ (last.q * qScaleAt (dots, b));
        if (dots.freqHz != nullptr)
            dots.freqHz[b].store (static_cast<float> (bank.currentFrequency (b)), std::memory_order_relaxed);
        if (dots.gainDb != nullptr)
            dots.gainDb[b].store (static_cast<float> (g), std::memory_order_relaxed);
        if (dots.q != nullptr)
            dots.q[b].store (static_cast<float> (q), std::memory_order_relaxed);
        if (dots.activity != nullptr)
            dots.activity[b].store (static_cast<float> (bank.dynamicsValue (b)), std::memory_order_relaxed);
    }
}
} // namespace talwick::dsp
