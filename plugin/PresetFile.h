#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

namespace talwick::presets
{
// A user preset file: an XML element "TALWICKPreset" whose attributes carry
// the comb settings. Everything is resolved at read time (defaults for
// absent attributes, non-finite numbers replaced, values clamped), so that
// applying it can never leave a parameter half-set.
struct UserPreset
{
    std::optional<int> key;   // absent: the key is left as it is
    std::optional<int> scale; // absent: the scale is left as it is
    int degreeMask = 127;
    float low = 60.0f, high = 16000.0f, taper = 0.0f;
    bool harmonics = false;
    float gain = 0.0f, q = 24.0f, dynamics = 0.0f, decay = 10.0f, tilt = 0.0f;
    bool inverse = false;
};

// Nothing is returned for text that is not XML or whose root element is not
// "TALWICKPreset" (compared ignoring case).
std::optional<UserPreset> parseUserPreset (const juce::String& xmlText);
std::optional<UserPreset> readUserPresetFile (const juce::File& file);

// Sets the named parameters (normalised value, listeners notified) in the
// file's order. The caller clears the per-dot tweaks afterwards.
void applyUserPreset (const UserPreset& preset, juce::AudioProcessorValueTreeState& state);
} // namespace talwick::presets
