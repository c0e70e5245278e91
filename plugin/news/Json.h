#pragma once

#include <juce_core/juce_core.h>

namespace talwick::news
{
// True for a JSON object (a juce::var array also counts as isObject()).
inline bool isJsonObject (const juce::var& v) { return v.getDynamicObject() != nullptr; }

// Parses UTF-8 JSON text into a juce::var (objects keep their key order),
// or a void var when the text is not valid UTF-8 JSON or nests deeper than
// maxDepth. Numbers too large for 64 bits become doubles. Used instead of
// juce::JSON::parse for everything read from the network or from disk,
// because that parser overflows signed integers on long digit runs.
juce::var parseJson (const char* data, size_t size, int maxDepth);

// Highest bracket depth of the bytes, counting brackets inside strings too.
int maxBracketDepth (const char* data, size_t size);
} // namespace talwick::news
