#include "plugin/PluginProcessor.h"

#include "plugin/PluginEditor.h"

#include "plugin/Parameters.h"
#include "plugin/Presets.h"
#include "plugin/StateFormat.h"

#include <cmath>

namespace talwick
{
namespace
{
// Parameters whose change asks for a new placement of the comb's bands.
const char* const kPlacementIds[] = { params::id::key, params::id::scale, params::id::rangeLow,
                                      params::id::rangeHigh, params::id::taper, params::id::refMode,
                                      params::id::refHz, params::id::cents, params::id::harmonics,
                                      params::id::chordFollow };

// Projects saved before the HEAT stage existed carry none of these.
const char* const kHeatPrefixes[] = { "heat", "tape", "tube", "cass", "vinyl", "amp" };

constexpr int kMaxLatency = 8191;
constexpr int kHalfBandLatency = 21;

enum HeatModeIndex { kHeatOff = 0, kHeatAmp, kHeatTape, kHeatTube, kHeatCassette, kHeatVinyl };

int choiceIndex (const std::atomic<float>* raw) { return static_cast<int> (raw->load (std::memory_order_relaxed)); }
} // namespace

TalwickProcessor::TalwickProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "TALWICK", params::createLayout())
{
    auto raw = [this] (const juce::String& id) {
        auto* p = parameters.getRawParameterValue (id);
        jassert (p != nullptr);
        return p;
    };
    namespace id = params::id;
    handles.gain = raw (id::gain);
    handles.q = raw (id::q);
    handles.dynamics = raw (id::dynamics);
    handles.tilt = raw (id::tilt);
    for (int d = 0; d < params::kNumDegrees; ++d)
        handles.degrees[(size_t) d] = raw (params::degreeId (d + 1));
    handles.inverse = raw (id::inverse);
    handles.soloComb = raw (id::soloComb);
    handles.soloRemoved = raw (id::soloRemoved);
    handles.chordFollow = raw (id::chordFollow);
    handles.shift = raw (id::shift);
    handles.decay = raw (id::decay);
    handles.limiter = raw (id::limiter);
    handles.heatMode = raw (id::heatMode);
    handles.heat = raw (id::heat);
    handles.heatColor = raw (id::heatColor);
    handles.heatGain = raw (id::heatGain);
    handles.heatMatch = raw (id::heatMatch);
    handles.tapeWow = raw (id::tapeWow);
    handles.tapeCross = raw (id::tapeCross);
    handles.tubeBias = raw (id::tubeBias);
    handles.tubeSag = raw (id::tubeSag);
    handles.cassAge = raw (id::cassAge);
    handles.cassHiss = raw (id::cassHiss);
    handles.vinylWear = raw (id::vinylWear);
    handles.vinylCrackle = raw (id::vinylCrackle);
    handles.ampType = raw (id::ampType);
    handles.ampDrive = raw (id::ampDrive);

    // COMB: the engine reads the raw parameter values itself (the placement
    // inputs only when a placement is due).
    {
        dsp::CombParameters cp;
        cp.key = raw (id::key);
        cp.scale = raw (id::scale);
        for (int d = 0; d < params::kNumDegrees; ++d)
            cp.degree[d] = handles.degrees[(size_t) d];
        cp.rangeLow = raw (id::rangeLow);
        cp.rangeHigh = raw (id::rangeHigh);
        cp.taper = raw (id::taper);
        cp.refMode = raw (id::refMode);
        cp.refHz = raw (id::refHz);
        cp.cents = raw (id::cents);
        cp.harmonics = raw (id::harmonics);
        cp.chordFollow = handles.chordFollow;
        cp.gain = handles.gain;
        cp.q = handles.q;
        cp.dynamics = handles.dynamics;
        cp.tilt = handles.tilt;
        cp.shift = handles.shift;
        cp.decay = handles.decay;
        cp.inverse = handles.inverse;
        cp.soloComb = handles.soloComb;
        cp.soloRemoved = handles.soloRemoved;
        cp.limiter = handles.limiter;
        comb.bind (cp, { &dotCount, &dotGeneration, dotFreqHz.data(), dotGainDb.data(), dotQ.data(),
                         dotActivity.data(), dotGainOffsetDb.data(), dotQScale.data(), &placementDirty,
                         &keepTweaksOnNextPlacement });
    }

    for (auto* id : kPlacementIds)
        parameters.addParameterListener (id, this);
    for (int d = 0; d < params::kNumDegrees; ++d)
        parameters.addParameterListener (params::degreeId (d + 1), this);
    parameters.addParameterListener (id::heatMode, this);

    outputScope.clear();
    heatScope.clear();
    for (int i = 0; i < kMaxDots; ++i)
    {
        dotFreqHz[(size_t) i] = 0.0f;
        dotGainDb[(size_t) i] = 0.0f;
        dotQ[(size_t) i] = 0.0f;
        dotActivity[(size_t) i] = 0.0f;
    }
    placementDirty = true;
    resetDots();
    startTimer (kLatencyPollMs);
}

TalwickProcessor::~TalwickProcessor()
{
    stopTimer();
    for (auto* id : kPlacementIds)
        parameters.removeParameterListener (id, this);
    for (int d = 0; d < params::kNumDegrees; ++d)
        parameters.removeParameterListener (params::degreeId (d + 1), this);
    parameters.removeParameterListener (params::id::heatMode, this);
}

bool TalwickProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

double TalwickProcessor::getTailLengthSeconds() const
{
    const float decay = handles.decay->load();
    return decay >= 9.995f ? 12.0 : static_cast<double> (decay);
}

juce::AudioProcessorEditor* TalwickProcessor::createEditor()
{
    return new TalwickEditor (*this);
}

//==============================================================================
void TalwickProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = sampleRate;
    const int block = juce::jmax (1, samplesPerBlock);

    // COMB: both band banks, the limiter coefficients and the fade scratch;
    // also back to bank A with no fade, no chord, the inverse make-up at its
    // target (no glide after a prepare) and a placement due.
    comb.prepare (sampleRate, block);

    // Buffers only ever grow, so a host that prepares again with a smaller
    // block does not cost an allocation.
    auto ensure = [block] (juce::AudioBuffer<float>& b, int channels) {
        if (b.getNumChannels() < channels || b.getNumSamples() < block)
            b.setSize (juce::jmax (channels, b.getNumChannels()), juce::jmax (block, b.getNumSamples()), false, true, true);
    };
    ensure (dryBuffer, 2);
    ensure (floatCopy, 2);
    ensure (monoBuffer, 1);
    ensure (scopeScratch, 1);

    // HEAT: the bridge reads the model files on its first prepare only; it is
    // handed to the stage (and its latency reported) only when a model is ready,
    // otherwise Amp runs the built-in shaper.
    heatStage->prepare (sampleRate, block);
    ampBridge.prepare (sampleRate, block);
    ampLoaded = ampBridge.isReady();
    ampLatency = ampLoaded ? juce::jlimit (0, kMaxLatency, ampBridge.getLatency()) : 0;
    heatStage->setAmp (ampLoaded ? &ampBridge : nullptr, ampLatency);

    latencyDirty = false;
    setLatencySamples (latencyForCurrentMode());

    // COMB: banks, fade, chord and make-up were reset by comb.prepare above.
    placementDirty = true;
    preparedBlock = block;
}

int TalwickProcessor::latencyForCurrentMode() const
{
    const int tapeDelay = juce::jmin (kMaxLatency, static_cast<int> (std::lround (0.003 * currentSampleRate)));
    switch (choiceIndex (handles.heatMode))
    {
        case kHeatAmp: return ampLoaded ? ampLatency : kHalfBandLatency;
        case kHeatTape:
        case kHeatCassette:
        case kHeatVinyl: return kHalfBandLatency + tapeDelay;
        case kHeatTube: return kHalfBandLatency;
        default: return 0;
    }
}

namespace
{
// The mean of the first two channels (the only one, in mono) of the first n
// samples: what the band detectors and both scopes see.
void mixToMono (const juce::AudioBuffer<float>& buffer, int n, float* out)
{
    const float* l = buffer.getReadPointer (0);
    const float* r = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);
    for (int i = 0; i < n; ++i)
        out[i] = (l[i] + r[i]) * 0.5f;
}
} // namespace

void TalwickProcessor::pushMonoMix (const juce::AudioBuffer<float>& buffer, int n, ScopeFifo& scope)
{
    float* m = scopeScratch.getWritePointer (0);
    mixToMono (buffer, n, m);
    scope.push (m, n);
}

void TalwickProcessor::trackMidi (const juce::MidiBuffer& midi)
{
    // COMB step 2: MIDI chord tracking, all channels merged. Positions inside
    // the block do not matter: the whole block counts as one moment.
    for (const auto event : midi)
    {
        if (event.numBytes < 3)
            continue;
        const auto* d = event.data;
        const int type = d[0] & 0xF0;
        const int channel = (d[0] & 0x0F) + 1;
        if (type == 0x90)
            comb.noteOn (channel, d[1], d[2]); // velocity 0 counts as a note-off
        else if (type == 0x80)
            comb.noteOff (channel, d[1]);
        else if (type == 0xB0)
            comb.controller (channel, d[1], d[2]); // 120 / 123 release every note
    }
    comb.endMidi();
}

void TalwickProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    // MIDI counts whenever it arrives, even in a block without audio: a lost
    // note-off would leave a chord stuck on the comb.
    trackMidi (midi);
    processAudio (buffer);
}

void TalwickProcessor::processAudio (juce::AudioBuffer<float>& buffer)
{
    const int nCh = juce::jmin (buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();
    // Before the first prepare nothing is sized: the audio passes untouched.
    if (n == 0 || nCh == 0 || preparedBlock < 1)
        return;
    if (n <= preparedBlock)
    {
        processSlice (buffer);
        return;
    }
    // A host that sends more samples than it prepared for gets them processed
    // in slices of the latest prepared size rather than an allocation on the
    // audio thread or a fallback in HEAT.
    for (int start = 0; start < n; start += preparedBlock)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                       juce::jmin (preparedBlock, n - start));
        processSlice (view);
    }
}

void TalwickProcessor::processSlice (juce::AudioBuffer<float>& buffer)
{
    const int nCh = juce::jmin (buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();

    // COMB step 3: a new placement when one is due and no bank is fading,
    // installed into the idle bank and faded in over 80 ms. Tweaks follow
    // their notes, unless a restored state asked to keep them in place.
    comb.updatePlacement();

    // Step 4: the dry copy of the block's input.
    for (int c = 0; c < nCh; ++c)
    {
        if (buffer.hasBeenCleared())
            dryBuffer.clear (c, 0, n);
        else
            dryBuffer.copyFrom (c, 0, buffer, c, 0, n);
    }

    // Step 5: the mono sum that drives the band detectors.
    mixToMono (buffer, n, monoBuffer.getWritePointer (0));

    // COMB steps 6-8: band banks in 32-sample control steps with the
    // cross-fade, then inverse make-up and solo.
    {
        const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1) };
        comb.processBands (buffer.getArrayOfWritePointers(), nCh, n, dry, monoBuffer.getReadPointer (0));
    }

    // HEAT step 9: the HEAT stage unless heatMode is Off; push the mono mean
    // of its output into heatScope.
    if (const int heatMode = choiceIndex (handles.heatMode); heatMode != kHeatOff)
    {
        auto value = [] (const std::atomic<float>* p) { return static_cast<double> (p->load (std::memory_order_relaxed)); };
        dsp::HeatParams hp;
        hp.mode = heatMode;
        hp.heat = value (handles.heat);
        hp.color = value (handles.heatColor);
        hp.heatGain = value (handles.heatGain);
        hp.match = value (handles.heatMatch) > 0.5;
        // Each machine's two controls.
        const std::atomic<float>* machine[6][2] = { { nullptr, nullptr },
                                                    { handles.ampType, handles.ampDrive },
                                                    { handles.tapeWow, handles.tapeCross },
                                                    { handles.tubeBias, handles.tubeSag },
                                                    { handles.cassAge, handles.cassHiss },
                                                    { handles.vinylWear, handles.vinylCrackle } };
        if (heatMode > kHeatOff && heatMode <= kHeatVinyl)
        {
            hp.a = value (machine[heatMode][0]);
            hp.b = value (machine[heatMode][1]);
            heatStage->process (buffer.getArrayOfWritePointers(), nCh, n, hp);
            pushMonoMix (buffer, n, heatScope);
        }
        else
        {
            heatStage->bypass();
        }
    }
    else
    {
        // The stage is skipped, but must know the machine went off, so the
        // next one to run does not pick up where it left.
        heatStage->bypass();
    }

    // COMB step 10: the safety limiter, after HEAT, linked over both channels.
    comb.applyLimiter (buffer.getArrayOfWritePointers(), nCh, n);

    // Step 11: the final output for the spectrum display.
    pushMonoMix (buffer, n, outputScope);

    // COMB step 12: publish the dots from the active bank.
    comb.publishDots();
}

void TalwickProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    trackMidi (midi);
    // Only the channels the float path processes make the round trip; any
    // others stay as they came.
    const int nCh = juce::jmin (buffer.getNumChannels(), floatCopy.getNumChannels(), 2);
    const int n = buffer.getNumSamples();
    if (n == 0 || nCh == 0 || preparedBlock < 1)
        return;

    // Through the float copy (sized at prepare) in slices of the prepared size.
    for (int start = 0; start < n; start += preparedBlock)
    {
        const int len = juce::jmin (preparedBlock, n - start);
        for (int c = 0; c < nCh; ++c)
        {
            const double* src = buffer.getReadPointer (c, start);
            float* dst = floatCopy.getWritePointer (c);
            for (int i = 0; i < len; ++i)
                dst[i] = static_cast<float> (src[i]);
        }
        juce::AudioBuffer<float> view (floatCopy.getArrayOfWritePointers(), nCh, len);
        processSlice (view);
        for (int c = 0; c < nCh; ++c)
        {
            const float* src = floatCopy.getReadPointer (c);
            double* dst = buffer.getWritePointer (c, start);
            for (int i = 0; i < len; ++i)
                dst[i] = static_cast<double> (src[i]);
        }
    }
}

//==============================================================================
void TalwickProcessor::parameterChanged (const juce::String& parameterID, float)
{
    // Host automation calls this on the audio thread: only atomic flags here.
    if (parameterID == params::id::heatMode)
        latencyDirty = true;
    else
        placementDirty = true;
}

void TalwickProcessor::timerCallback()
{
    if (latencyDirty.exchange (false))
        setLatencySamples (latencyForCurrentMode());
}

void TalwickProcessor::resetDots()
{
    for (int i = 0; i < kMaxDots; ++i)
    {
        dotGainOffsetDb[(size_t) i].store (0.0f);
        dotQScale[(size_t) i].store (1.0f);
    }
}

//==============================================================================
const juce::String TalwickProcessor::getProgramName (int index)
{
    if (index <= 0)
        return "Default";
    return presets::bank[(size_t) juce::jmin (index - 1, presets::kBankSize - 1)].name;
}

void TalwickProcessor::setCurrentProgram (int index)
{
    currentProgram = juce::jlimit (0, getNumPrograms() - 1, index);
    if (currentProgram <= 0)
    {
        for (auto* p : getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged == nullptr || ranged->getParameterID() == params::id::key || ranged->getParameterID() == params::id::scale)
                continue;
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
        }
    }
    else
    {
        applyFactoryPreset (juce::jmin (currentProgram - 1, presets::kBankSize - 1));
    }
    resetDots();
}

void TalwickProcessor::setParameterPlain (const juce::String& id, float plainValue)
{
    if (auto* p = parameters.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

void TalwickProcessor::applyFactoryPreset (int bankIndex)
{
    const auto& preset = presets::bank[(size_t) bankIndex];
    namespace id = params::id;

    int current = 0;
    for (int d = 0; d < params::kNumDegrees; ++d)
        if (handles.degrees[(size_t) d]->load() > 0.5f)
            current |= 1 << d;
    const int mask = presets::adjustedMask (preset.mask, choiceIndex (parameters.getRawParameterValue (id::scale)), current);
    if (mask >= 0)
        for (int d = 0; d < params::kNumDegrees; ++d)
            setParameterPlain (params::degreeId (d + 1), (mask >> d) & 1 ? 1.0f : 0.0f);

    setParameterPlain (id::rangeLow, preset.low);
    setParameterPlain (id::rangeHigh, preset.high);
    setParameterPlain (id::taper, preset.taper);
    setParameterPlain (id::gain, preset.gain);
    setParameterPlain (id::q, preset.q);
    setParameterPlain (id::decay, preset.decay);
    setParameterPlain (id::dynamics, preset.dynamics);
    setParameterPlain (id::tilt, preset.tilt);
    setParameterPlain (id::harmonics, preset.harmonics ? 1.0f : 0.0f);
    setParameterPlain (id::inverse, preset.inverse ? 1.0f : 0.0f);
    setParameterPlain (id::shift, 0.0f);
    setParameterPlain (id::soloComb, 0.0f);
    setParameterPlain (id::soloRemoved, 0.0f);
}

//==============================================================================
void TalwickProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState flushes the parameters into the tree under the state's lock.
    auto tree = parameters.copyState();

    juce::ValueTree dots ("DOTS");
    for (int i = 0; i < kMaxDots; ++i)
    {
        const float g = dotGainOffsetDb[(size_t) i].load();
        const float q = dotQScale[(size_t) i].load();
        if (g == 0.0f && q == 1.0f)
            continue;
        juce::ValueTree d ("D");
        d.setProperty ("i", i, nullptr);
        d.setProperty ("g", static_cast<double> (g), nullptr);
        d.setProperty ("q", static_cast<double> (q), nullptr);
        dots.appendChild (d, nullptr);
    }
    tree.appendChild (dots, nullptr);
    tree.setProperty ("program", currentProgram, nullptr);

    juce::MemoryOutputStream out (destData, false);
    tree.writeToStream (out);
}

void TalwickProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || ! isCompleteValueTree (data, static_cast<size_t> (sizeInBytes)))
        return;
    auto tree = juce::ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
    // Anything but our own tree (garbage, another plug-in's state) is
    // ignored: replacing the parameter tree with it would reset every value.
    if (! tree.isValid() || ! tree.hasType (parameters.state.getType()))
        return;

    // A damaged project may hold values that are not numbers; such entries
    // fall back to the parameter's default rather than poisoning the DSP.
    for (auto child : tree)
    {
        if (! child.hasType ("PARAM") || ! child.hasProperty ("value"))
            continue;
        const auto& v = child.getProperty ("value");
        const bool numeric = v.isDouble() || v.isInt() || v.isInt64() || v.isBool() || v.isString();
        if (! numeric || ! std::isfinite (static_cast<double> (v)))
            child.removeProperty ("value", nullptr);
    }

    resetDots();
    const auto dots = tree.getChildWithName ("DOTS");
    for (auto d : dots)
    {
        // Read as double: converting an out-of-range number to int is undefined.
        const double index = d.getProperty ("i", -1.0);
        if (! (index >= 0.0 && index < kMaxDots))
            continue;
        const int i = static_cast<int> (index);
        const double g = d.getProperty ("g", 0.0);
        const double q = d.getProperty ("q", 1.0);
        dotGainOffsetDb[(size_t) i].store (restoredDotGainOffsetDb (g).value_or (0.0f));
        dotQScale[(size_t) i].store (restoredDotQScale (q).value_or (1.0f));
    }
    tree.removeChild (dots, nullptr);

    const double program = tree.getProperty ("program", 0.0);
    currentProgram = std::isfinite (program) ? static_cast<int> (juce::jlimit (0.0, (double) getNumPrograms() - 1, program)) : 0;

    bool hasHeat = false;
    for (auto child : tree)
        if (child.getProperty ("id").toString() == params::id::heatMode)
            hasHeat = true;
    if (! hasHeat)
    {
        for (auto* p : getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                for (auto* prefix : kHeatPrefixes)
                    if (ranged->getParameterID().startsWithIgnoreCase (prefix))
                        ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }

    parameters.replaceState (tree);
    snapDiscreteParameters();
    keepTweaksOnNextPlacement = true;
    placementDirty = true;
}

void TalwickProcessor::snapDiscreteParameters()
{
    for (auto* p : getParameters())
    {
        if (! p->isDiscrete())
            continue;
        const int steps = p->getNumSteps();
        if (steps < 2)
            continue;
        const float v = p->getValue();
        const float snapped = static_cast<float> (std::round (v * (steps - 1))) / static_cast<float> (steps - 1);
        if (snapped != v)
            p->setValueNotifyingHost (snapped);
    }
}
} // namespace talwick

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new talwick::TalwickProcessor();
}
