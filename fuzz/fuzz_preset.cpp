// Arbitrary bytes as a user preset file: the reader must never crash, and a
// preset it accepts must only set values inside the parameters' ranges.
#include "plugin/PluginProcessor.h"
#include "plugin/PresetFile.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Kept alive to the end of the process: tearing JUCE down from a static
    // destructor, after libFuzzer's own exit handling, double-frees.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    static auto* proc = new talwick::TalwickProcessor();

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size));
    if (const auto preset = talwick::presets::parseUserPreset (text))
    {
        talwick::presets::applyUserPreset (*preset, proc->parameters);
        for (auto* p : proc->getParameters())
            if (! std::isfinite (p->getValue()) || p->getValue() < 0.0f || p->getValue() > 1.0f)
                __builtin_trap();
    }
    return 0;
}
