#pragma once

#include "plugin/ScopeFifo.h"
#include "plugin/comb/CombEngine.h"
#include "plugin/heat/HeatStage.h"
#include "plugin/heat/NamBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <memory>

namespace talwick
{
// The object the host talks to. It owns the parameters, the comb, the HEAT
// stage and the few lock-free values the editor reads to draw the dots and
// the scopes. Everything the audio thread needs is sized in prepareToPlay.
class TalwickProcessor : public juce::AudioProcessor,
                         public juce::AudioProcessorValueTreeState::Listener,
                         private juce::Timer
{
public:
    static constexpr int kMaxDots = 64;

    TalwickProcessor();
    ~TalwickProcessor() override;

    const juce::String getName() const override { return "TALWICK"; }

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 15; }
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Clears every per-dot tweak (gain offset 0 dB, Q scale x1).
    void resetDots();

    // The latency the current HEAT mode implies, in samples.
    int latencyForCurrentMode() const;

    // For tools that run the plug-in outside a host: search only these
    // folders for amp models (before the first prepare), and report what the
    // amp bridge loaded.
    void setModelFolders (std::vector<std::filesystem::path> folders) { ampBridge.setSearchFolders (std::move (folders)); }
    const NamBridge& getAmpBridge() const { return ampBridge; }

    juce::AudioProcessorValueTreeState parameters;
    double currentSampleRate = 0.0;

    // Published by the audio thread at the end of every block.
    std::atomic<int> dotCount { 0 };
    std::atomic<int> dotGeneration { 0 };
    std::array<std::atomic<float>, kMaxDots> dotFreqHz {}, dotGainDb {}, dotQ {}, dotActivity {};
    // Written by the editor, read by the audio thread every control step.
    std::array<std::atomic<float>, kMaxDots> dotGainOffsetDb {}, dotQScale {};

    ScopeFifo outputScope, heatScope;

private:
    // Message thread: reports the latency once a HEAT mode change was flagged.
    void timerCallback() override;
    // Everything a block does after MIDI: the comb, HEAT, limiter, scopes and
    // dots, on host blocks of any length (cut into prepared-size slices).
    void processAudio (juce::AudioBuffer<float>& buffer);
    void processSlice (juce::AudioBuffer<float>& buffer);
    void trackMidi (const juce::MidiBuffer& midi);
    void applyFactoryPreset (int bankIndex);
    void setParameterPlain (const juce::String& id, float plainValue);
    void snapDiscreteParameters();

    // Raw parameter values, looked up once; the audio thread reads them
    // without touching the value tree.
    struct Handles
    {
        std::atomic<float>* gain {};
        std::atomic<float>* q {};
        std::atomic<float>* dynamics {};
        std::atomic<float>* tilt {};
        std::array<std::atomic<float>*, 12> degrees {};
        std::atomic<float>* inverse {};
        std::atomic<float>* soloComb {};
        std::atomic<float>* soloRemoved {};
        std::atomic<float>* chordFollow {};
        std::atomic<float>* shift {};
        std::atomic<float>* decay {};
        std::atomic<float>* limiter {};
        std::atomic<float>* heatMode {};
        std::atomic<float>* heat {};
        std::atomic<float>* heatColor {};
        std::atomic<float>* heatGain {};
        std::atomic<float>* heatMatch {};
        std::atomic<float>* tapeWow {};
        std::atomic<float>* tapeCross {};
        std::atomic<float>* tubeBias {};
        std::atomic<float>* tubeSag {};
        std::atomic<float>* cassAge {};
        std::atomic<float>* cassHiss {};
        std::atomic<float>* vinylWear {};
        std::atomic<float>* vinylCrackle {};
        std::atomic<float>* ampType {};
        std::atomic<float>* ampDrive {};
    } handles;

    // Set when a placement input or the chord changed; the audio thread
    // computes a new placement when no cross-fade is running.
    std::atomic<bool> placementDirty { true };
    // Set by setStateInformation: the restored tweaks belong to the placement
    // the restored parameters produce, so the next placement keeps them at
    // their indices instead of remapping them against the dots published
    // before the load (a fresh instance has none, which would drop them all).
    std::atomic<bool> keepTweaksOnNextPlacement { false };
    // Set when heatMode changed (host automation calls from the audio
    // thread, where posting to the message queue would lock); the timer
    // reports the new latency on the message thread.
    std::atomic<bool> latencyDirty { false };
    static constexpr int kLatencyPollMs = 10;

    // The comb: both band banks and their cross-fade, chord follow, inverse
    // make-up and solo, and the safety limiter. It reads the raw parameter
    // values and shares the dot arrays and the two flags above through
    // pointers bound in the constructor.
    dsp::CombEngine comb;

    int currentProgram = 0;

    juce::AudioBuffer<float> dryBuffer, monoBuffer, floatCopy;
    // Block size of the latest prepare (0 before the first): host blocks are
    // cut to it, because that is what HEAT and the amp models are sized for
    // now, even when buffers kept a larger size from an earlier prepare.
    int preparedBlock = 0;
    // Mono mix of the final output or of the HEAT output, for the scopes.
    juce::AudioBuffer<float> scopeScratch;
    // Pushes the mono mix of the first n samples, made in scopeScratch.
    void pushMonoMix (const juce::AudioBuffer<float>& buffer, int n, ScopeFifo& scope);

    // Amp model latency, stored at prepare (0 ... 8191); ampLoaded tells
    // whether a model stands behind it.
    int ampLatency = 0;
    bool ampLoaded = false;

    // The HEAT stage keeps about 130 KB of delay lines, so it lives on the heap.
    std::unique_ptr<dsp::HeatStage> heatStage = std::make_unique<dsp::HeatStage>();
    NamBridge ampBridge;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalwickProcessor)
};
} // namespace talwick
