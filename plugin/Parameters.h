#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace talwick::params
{
// The parameter IDs are also the keys of saved state and presets: never
// rename or reorder them (the order is the host's parameter order).
namespace id
{
inline constexpr const char* key = "key";
inline constexpr const char* scale = "scale";
inline constexpr const char* rangeLow = "rangeLow";
inline constexpr const char* rangeHigh = "rangeHigh";
inline constexpr const char* taper = "taper";
inline constexpr const char* refMode = "refMode";
inline constexpr const char* refHz = "refHz";
inline constexpr const char* cents = "cents";
inline constexpr const char* harmonics = "harmonics";
inline constexpr const char* limiter = "limiter";
inline constexpr const char* gain = "gain";
inline constexpr const char* q = "q";
inline constexpr const char* decay = "decay";
inline constexpr const char* dynamics = "dynamics";
inline constexpr const char* tilt = "tilt";
inline constexpr const char* shift = "shift";
inline constexpr const char* inverse = "inverse";
inline constexpr const char* soloComb = "soloComb";
inline constexpr const char* soloRemoved = "soloRemoved";
inline constexpr const char* chordFollow = "chordFollow";
inline constexpr const char* heatMode = "heatMode";
inline constexpr const char* heat = "heat";
inline constexpr const char* heatColor = "heatColor";
inline constexpr const char* heatGain = "heatGain";
inline constexpr const char* heatMatch = "heatMatch";
inline constexpr const char* tapeWow = "tapeWow";
inline constexpr const char* tapeCross = "tapeCross";
inline constexpr const char* tubeBias = "tubeBias";
inline constexpr const char* tubeSag = "tubeSag";
inline constexpr const char* cassAge = "cassAge";
inline constexpr const char* cassHiss = "cassHiss";
inline constexpr const char* vinylWear = "vinylWear";
inline constexpr const char* vinylCrackle = "vinylCrackle";
inline constexpr const char* ampType = "ampType";
inline constexpr const char* ampDrive = "ampDrive";
} // namespace id

inline constexpr int kNumParameters = 47;
inline constexpr int kNumDegrees = 12;

// "deg1" ... "deg12"
juce::String degreeId (int degreeNumber);

// The 47 parameters in host order.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Shared by rangeLow and rangeHigh: 20 Hz ... 20 kHz, equal steps per octave.
juce::NormalisableRange<float> frequencyRange();

juce::String decayToText (float value, int maximumLength);
float decayFromText (const juce::String& text);
} // namespace talwick::params
