#pragma once

#include "plugin/news/Json.h"

#include <juce_core/juce_core.h>

namespace talwick::news
{
// The per-user folder of "settings.json", "news_cache.json" and
// "news_seen.json" (the folders layer's settings folder, overridable for
// tests and portable installs). Reading never creates it.
juce::File stateDir();

// The file's top-level JSON object, or a void var when the file is missing,
// is a directory, does not parse, or holds anything but an object.
juce::var readJson (const juce::File& file);

// Writes the value as one line of JSON. The text goes to a temporary file
// beside the target, is flushed to disk and then renamed over the target, so
// a crash or a full disk leaves either the old file or the new one, never a
// torn mix. Creates the folder on demand. Failures are silent (returns false).
bool writeJson (const juce::File& file, const juce::var& value);

// The two user settings, "news" (default on) and "analytics" (default off),
// read from "settings.json" afresh on every call.
bool settingFlag (const char* name, bool defaultValue);
// Sets one flag and keeps every other key of the file.
void setSettingFlag (const char* name, bool value);

inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kCacheFile = "news_cache.json";
inline constexpr const char* kSeenFile = "news_seen.json";
} // namespace talwick::news
