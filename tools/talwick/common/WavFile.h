#pragma once

// RIFF/WAVE reading and writing for the command line, without JUCE.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace talwick::cli
{
// Anything that keeps a file from being read or written as WAV. The message
// says what and where, e.g. "in.wav: unsupported WAV sample format (ADPCM)".
class WavError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct WavData
{
    double sampleRate = 0.0;
    // One vector per channel, all of the same length, samples in [-1, 1] for
    // integer formats (float formats are passed through unchanged).
    std::vector<std::vector<float>> channels;

    int numChannels() const { return static_cast<int>(channels.size()); }
    size_t numFrames() const { return channels.empty() ? 0 : channels.front().size(); }
};

// Reads PCM integer data up to 32 bits (narrower than 8/16/24/32 bits when
// left-justified in such a container) and IEEE float 32/64-bit data, up to
// 1024 channels, including the WAVE_FORMAT_EXTENSIBLE header. Nothing in the
// header is trusted: a data chunk that claims more bytes than the file holds
// is reported as truncated, and every refusal says why. Only regular files
// are read. Throws WavError.
WavData readWav(const std::filesystem::path& file);
// The same from bytes in memory; `what` names the source in messages.
WavData parseWav(const std::uint8_t* bytes, size_t size, const std::string& what = "WAV data");

// Writes 32-bit IEEE float (WAVE_FORMAT_IEEE_FLOAT with a fact chunk),
// safely: see writeFileSafely (a failed write leaves the old file as it was).
// Throws WavError when the channels differ in length, there are none, the
// rate is not positive, or the file cannot be written.
void writeWavFloat32(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
                     double sampleRate);
std::vector<std::uint8_t> encodeWavFloat32(const std::vector<std::vector<float>>& channels, double sampleRate);
} // namespace talwick::cli
