#pragma once

#include <cstddef>
#include <optional>

namespace talwick
{
// True when the bytes hold one complete value tree in JUCE's binary format,
// with every count and length inside the data. JUCE's reader trusts the
// counts it finds (it reserves storage for them) and returns a partial tree
// for truncated data, so a damaged state block must be checked before it is
// handed over: otherwise it could exhaust memory or silently reset the
// parameters it no longer mentions.
bool isCompleteValueTree (const void* data, std::size_t size);

// True when the bytes are well-formed UTF-8: every lead byte followed by as
// many continuation bytes as it announces. JUCE's string and XML code trusts
// lead bytes and can read past the end of a broken sequence.
bool isValidUtf8 (const void* data, std::size_t size);

// Per-dot tweaks as the editor lets a user set them. A damaged project can
// hold anything (a 200 dB offset or a fifty-fold Q on every dot would
// silence the comb for good), so restored tweaks are limited to these
// ranges, and a value that is not a number restores nothing.
constexpr double kMaxDotGainOffsetDb = 24.0;
constexpr double kMinDotQScale = 0.1;
constexpr double kMaxDotQScale = 8.0;
std::optional<float> restoredDotGainOffsetDb (double savedValue);
std::optional<float> restoredDotQScale (double savedValue);
} // namespace talwick
