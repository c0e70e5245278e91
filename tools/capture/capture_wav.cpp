/*
 * Reads and writes mono RIFF/WAVE files as float samples. readMonoWav loads the whole file into
 * memory, walks its chunks remembering the format found in "fmt ", and converts the first "data"
 * chunk it meets to floats in -1 to 1. writeFloatWav emits a fixed 44-byte header followed by the
 * raw 32-bit floats. The little-endian helpers make the header fields independent of the host's
 * byte order.
 */
#include "capture_wav.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace talwick::capture
{
namespace
{
uint32_t le32(const unsigned char* p)
{
    // Least significant byte first: the bytes 10 00 00 00 give 16.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void put32(std::ofstream& out, uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
}

void put16(std::ofstream& out, uint16_t v)
{
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    out.write(reinterpret_cast<const char*>(b), 2);
}
} // namespace

std::vector<float> readMonoWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error(path + " is not a WAV file");

    int format = 0, channels = 0, bits = 0;
    size_t pos = 12;
    // Each chunk is an 8-byte header (4-byte ID, 32-bit size) followed by its body; fewer than 8
    // bytes left ends the walk.
    while (pos + 8 <= bytes.size())
    {
        const uint32_t size = le32(bytes.data() + pos + 4);
        const size_t body = pos + 8;
        // Compared against the bytes that remain instead of computing body + size, so a huge size
        // cannot wrap around.
        if (size > bytes.size() - body)
            throw std::runtime_error(path + ": truncated chunk");
        if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0 && size >= 16)
        {
            format = le16(bytes.data() + body);
            channels = le16(bytes.data() + body + 2);
            bits = le16(bytes.data() + body + 14);
            // WAVE_FORMAT_EXTENSIBLE keeps the real format code in the first two bytes of its
            // subformat GUID, 24 bytes into the fmt body.
            if (format == 0xFFFE && size >= 26)
                format = le16(bytes.data() + body + 24);
        }
        else if (std::memcmp(bytes.data() + pos, "data", 4) == 0)
        {
            // A data chunk that comes before any fmt chunk still has channels at 0 and is rejected
            // here.
            if (channels != 1)
                throw std::runtime_error(path + ": expected a mono file");
            const unsigned char* p = bytes.data() + body;
            std::vector<float> samples;
            if (format == 3 && bits == 32)
            {
                // A trailing partial sample is dropped by the integer division.
                samples.resize(size / 4);
                std::memcpy(samples.data(), p, samples.size() * 4);
            }
            else if (format == 1 && (bits == 16 || bits == 24 || bits == 32))
            {
                const size_t width = static_cast<size_t>(bits / 8);
                samples.resize(size / width);
                for (size_t i = 0; i < samples.size(); ++i)
                {
                    int32_t v = 0;
                    for (size_t b = 0; b < width; ++b)
                        v |= static_cast<int32_t>(p[i * width + b]) << (8 * (b + 4 - width));
                    samples[i] = static_cast<float>(v / 2147483648.0);
                }
            }
            else
                throw std::runtime_error(path + ": unsupported sample format");
            return samples;
        }
        // Odd-sized chunks are followed by one pad byte, which the skip includes.
        pos = body + size + (size & 1u);
    }
    throw std::runtime_error(path + ": no audio data");
}

void writeFloatWav(const std::string& path, const std::vector<float>& samples, int sampleRate)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: 4 for "WAVE", 24 for the fmt chunk and 8
    // for the data header, hence 36 + dataBytes.
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    // Format code 3 is IEEE float, then one channel.
    put16(out, 3);
    put16(out, 1);
    put32(out, static_cast<uint32_t>(sampleRate));
    // Byte rate is the sample rate times 4 bytes per mono frame; the block align that follows is 4
    // and the bit depth 32.
    put32(out, static_cast<uint32_t>(sampleRate) * 4);
    put16(out, 4);
    put16(out, 32);
    out.write("data", 4);
    put32(out, dataBytes);
    out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
    // A failed write anywhere leaves the stream failed, so one check after the last write catches
    // it.
    if (!out)
        throw std::runtime_error("failed writing " + path);
}
} // namespace talwick::capture
