#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <random>

namespace talwick::test
{
// Sets a parameter by its plain value, as a host automation would.
inline void setPlain (TalwickProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    jassert (param != nullptr);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The plain value as the audio thread reads it.
inline float getPlain (TalwickProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

inline juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed = 1, float level = 0.25f)
{
    juce::AudioBuffer<float> b (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

// Runs `input` through the processor in host blocks of `block` samples and
// returns the output.
inline juce::AudioBuffer<float> run (TalwickProcessor& p, const juce::AudioBuffer<float>& input, int block)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += block)
    {
        const int n = juce::jmin (block, out.getNumSamples() - start);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        p.processBlock (view, midi);
    }
    return out;
}

// Lets the message thread run for several periods of the processor's 10 ms
// timer, which reports the latency after a HEAT mode change.
inline void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
}

// The same, but on a loaded machine the timer may not get its turn within a
// fixed time: keep the loop running until the expected state shows, or give
// up after a few seconds so a real fault still fails.
template <typename Condition>
bool pumpMessagesUntil (Condition done, int timeoutMs = 5000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}
} // namespace talwick::test
