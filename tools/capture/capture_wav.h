#pragma once

// Mono WAV reading and writing for the capture host: just enough of the
// format for the files the capture scripts exchange.

#include <string>
#include <vector>

namespace talwick::capture
{
// Reads a mono 16-, 24- or 32-bit PCM or 32-bit float WAV; throws with a clear
// message on anything else.
std::vector<float> readMonoWav(const std::string& path);

// Writes 32-bit float mono.
void writeFloatWav(const std::string& path, const std::vector<float>& samples, int sampleRate);
} // namespace talwick::capture
