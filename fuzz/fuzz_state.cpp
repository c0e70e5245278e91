// Arbitrary bytes as a saved host project: setStateInformation must never
// crash, hang or exhaust memory, and whatever it accepts must leave the
// parameters finite and the plug-in able to run.
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Kept alive to the end of the process: tearing JUCE down from a static
    // destructor, after libFuzzer's own exit handling, double-frees.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    static auto* proc = [] {
        auto* p = new talwick::TalwickProcessor();
        p->prepareToPlay (48000.0, 64);
        return p;
    }();
    static juce::AudioBuffer<float> buffer (2, 64);

    proc->setStateInformation (data, static_cast<int> (size));
    for (auto* p : proc->getParameters())
        if (! std::isfinite (p->getValue()))
            __builtin_trap();

    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    proc->processBlock (buffer, midi);

    juce::MemoryBlock saved;
    proc->getStateInformation (saved);
    proc->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    return 0;
}
