/*
 * Decodes WAV bytes into one float vector per channel, and encodes float channels back into a
 * 32-bit float WAV. parseWav checks the RIFF/WAVE header, walks the chunks as far as the data
 * chunk, checks the format against the frame size, and decodes each interleaved frame through
 * decodeSample. encodeWavFloat32 builds the whole file in memory with the little-endian put
 * helpers, and writeWavFloat32 passes it to writeFileSafely. A FileError from reading or writing
 * is rethrown as a WavError with the same message, and running out of memory while encoding
 * becomes a WavError too.
 */
#include "tools/talwick/common/WavFile.h"

#include "tools/talwick/common/SafeFile.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace talwick::cli
{
namespace
{
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Far beyond any real audio file; keeps a garbage header from asking for an
// absurd channel count.
constexpr std::uint16_t kMaxChannels = 1024;

// Little-endian, as are all RIFF fields, whatever the host's byte order.
std::uint16_t u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Compares exactly four bytes; callers check first that four are there (size ≥ 12, or pos + 8 ≤
// size).
bool tagIs(const std::uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

// `bits` is the container size (8, 16, 24 or 32 for integers): narrower
// samples sit left-justified in it, so they decode the same way.
float decodeSample(const std::uint8_t* p, std::uint16_t format, std::uint16_t bits)
{
    // Float samples are returned as stored, without clamping; 64-bit values are narrowed to float.
    if (format == kFormatFloat)
    {
        if (bits == 32)
        {
            const std::uint32_t raw = u32(p);
            float value;
            std::memcpy(&value, &raw, sizeof value);
            return value;
        }
        const std::uint64_t raw = static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
        double value;
        std::memcpy(&value, &raw, sizeof value);
        return static_cast<float>(value);
    }
    switch (bits)
    {
    case 8: // unsigned, centred on 128
        // 8-bit WAV is unsigned: byte 0 gives -1, 128 gives 0, and 255 gives 127/128.
        return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
    case 16:
        return static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
    case 24:
    {
        std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
                                                   | (static_cast<std::uint32_t>(p[2]) << 16));
        // Sign extension by hand. Bytes 00 00 80 give 0x800000, and subtracting 0x1000000 gives
        // -8388608, so -1.0; 0x7FFFFF gives just under 1.
        if (v & 0x800000)
            v -= 0x1000000;
        return static_cast<float>(v) / 8388608.0f;
    }
    default: // 32
        // Divided in double, because float cannot hold every 32-bit integer; int to double is
        // exact, so the value is rounded only once.
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
    }
}

// Used only in refusal messages; an unnamed code is shown as its number.
std::string formatName(std::uint16_t format)
{
    switch (format)
    {
    case kFormatPcm: return "PCM";
    case 2: return "ADPCM";
    case kFormatFloat: return "IEEE float";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x55: return "MPEG layer 3";
    default: return "format code " + std::to_string(format);
    }
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}
} // namespace

WavData parseWav(const std::uint8_t* bytes, size_t size, const std::string& what)
{
    // Every message starts with `what`: the file name from readWav, or the caller's label.
    auto fail = [&what](const std::string& message) -> WavError { return WavError(what + ": " + message); };

    if (size < 12 || !tagIs(bytes, "RIFF") || !tagIs(bytes + 8, "WAVE"))
        throw fail("not a RIFF/WAVE file");

    // Walk the chunks; the RIFF size field is not trusted (some writers leave
    // it wrong), the actual byte count is.
    bool haveFormat = false;
    std::uint16_t format = 0, channels = 0, blockAlign = 0, bits = 0;
    std::uint32_t rate = 0;
    const std::uint8_t* data = nullptr;
    size_t dataSize = 0;

    size_t pos = 12;
    // Each chunk needs its 8-byte header inside the buffer. A shorter tail ends the walk, and
    // missing chunks are then reported below.
    while (pos + 8 <= size)
    {
        const std::uint8_t* header = bytes + pos;
        const std::uint32_t declared = u32(header + 4);
        // Bytes after this header. Checking declared sizes against it, rather than adding them to
        // pos first, keeps a huge declared size from wrapping pos.
        const size_t available = size - pos - 8;
        const std::uint8_t* body = header + 8;

        if (tagIs(header, "fmt "))
        {
            // 16 bytes cover the fields read below: format at 0, channels at 2, rate at 4, block
            // align at 12 and bits at 14. The byte rate at 8 is ignored.
            if (declared < 16 || declared > available)
                throw fail("truncated or malformed format chunk");
            format = u16(body);
            channels = u16(body + 2);
            rate = u32(body + 4);
            blockAlign = u16(body + 12);
            bits = u16(body + 14);
            // Extensible headers need 40 bytes to reach the sub-format at offset 24. The bits at
            // offset 14 stay the container size.
            if (format == kFormatExtensible)
            {
                if (declared < 40)
                    throw fail("truncated extensible format chunk");
                // The sub-format GUID starts with the plain format code.
                format = u16(body + 24);
            }
            haveFormat = true;
        }
        else if (tagIs(header, "data"))
        {
            // The data chunk is decoded with a format already read, so a format chunk after the
            // data is refused as out of order.
            if (!haveFormat)
                throw fail("data chunk before the format chunk");
            data = body;
            // Streaming writers leave the size at its maximum; take the rest.
            if (declared == 0xFFFFFFFFu)
                dataSize = available;
            else if (declared > available)
                throw fail("file is truncated (data chunk declares " + std::to_string(declared) + " bytes, "
                           + std::to_string(available) + " present)");
            else
                dataSize = declared;
            // Chunks after the data chunk are never looked at.
            break;
        }

        if (declared > available)
            throw fail("file is truncated inside a chunk");
        // A chunk body of odd size is followed by a pad byte: a 3-byte chunk advances pos by 8 + 3
        // + 1 = 12.
        pos += 8 + static_cast<size_t>(declared) + (declared & 1u);
    }

    if (!haveFormat)
        throw fail("no format chunk");
    if (data == nullptr)
        throw fail("no data chunk");
    if (channels == 0 || channels > kMaxChannels)
        throw fail("invalid channel count " + std::to_string(channels) + " (1 to " + std::to_string(kMaxChannels)
                   + " are read)");
    if (rate == 0)
        throw fail("invalid sample rate 0");

    // Integer samples narrower than their container (12-bit in 16, 20-bit in
    // 24) are stored left-justified and read as the container size.
    const bool pcm = format == kFormatPcm && bits >= 1 && bits <= 32;
    const bool fp = format == kFormatFloat && (bits == 32 || bits == 64);
    if (!pcm && !fp)
        throw fail("unsupported sample format: " + std::to_string(bits) + "-bit " + formatName(format)
                   + " (expected PCM up to 32-bit or IEEE float 32/64-bit)");
    // Rounds up to whole bytes: 12 bits give 16, 20 give 24 and 1 gives 8; floats keep 32 or 64.
    const std::uint16_t containerBits = static_cast<std::uint16_t>((bits + 7u) / 8u * 8u);

    const size_t bytesPerSample = containerBits / 8u;
    // For narrow samples a mismatch means some other packing, so it is reported as unsupported
    // rather than as inconsistent. Two channels of 24-bit need a block align of 6.
    if (blockAlign != bytesPerSample * channels && bits % 8u != 0)
        throw fail("unsupported sample format: " + std::to_string(bits) + "-bit PCM in frames of "
                   + std::to_string(blockAlign) + " bytes (narrow samples are read from " + std::to_string(containerBits)
                   + "-bit containers)");
    if (blockAlign != bytesPerSample * channels)
        throw fail("inconsistent block alignment " + std::to_string(blockAlign) + " for " + std::to_string(channels)
                   + " channels of " + std::to_string(containerBits) + " bits");

    // blockAlign is at least 1 here, because it equals bytesPerSample × channels; a partial frame
    // at the end is dropped.
    const size_t frames = dataSize / blockAlign;
    WavData result;
    result.sampleRate = static_cast<double>(rate);
    try
    {
        // bad_alloc from a huge frame count becomes a WavError that states the size asked for.
        result.channels.assign(channels, std::vector<float>(frames));
    }
    catch (const std::bad_alloc&)
    {
        throw fail("not enough memory for " + std::to_string(frames) + " frames of " + std::to_string(channels)
                   + " channels");
    }
    for (size_t f = 0; f < frames; ++f)
    {
        // Channel c of frame f starts at f × blockAlign + c × bytesPerSample.
        const std::uint8_t* frame = data + f * blockAlign;
        for (size_t c = 0; c < channels; ++c)
            result.channels[c][f] = decodeSample(frame + c * bytesPerSample, format, containerBits);
    }
    return result;
}

WavData readWav(const std::filesystem::path& file)
{
    std::vector<std::uint8_t> bytes;
    try
    {
        bytes = readRegularFile(file);
    }
    catch (const FileError& e)
    {
        throw WavError(e.what());
    }
    return parseWav(bytes.data(), bytes.size(), file.string());
}

std::vector<std::uint8_t> encodeWavFloat32(const std::vector<std::vector<float>>& channels, double sampleRate)
{
    // Accepts the same 1 to kMaxChannels that parseWav reads. The rate must fit the 32-bit field,
    // and NaN fails the `> 0.0` test.
    if (channels.empty() || channels.size() > kMaxChannels)
        throw WavError("cannot write WAV with " + std::to_string(channels.size()) + " channels");
    const size_t frames = channels.front().size();
    for (const auto& ch : channels)
        if (ch.size() != frames)
            throw WavError("cannot write WAV: channels differ in length");
    if (!(sampleRate > 0.0) || sampleRate > 4294967295.0)
        throw WavError("cannot write WAV with sample rate " + std::to_string(sampleRate));

    const auto numChannels = static_cast<std::uint16_t>(channels.size());
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(4u * numChannels);
    // 64-bit, so frames × blockAlign cannot wrap before the 4 GB check.
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames) * blockAlign;
    // RIFF sizes are 32-bit: header chunks (4 + 26 + 12 + 8) plus the data.
    if (dataBytes + 50 > 0xFFFFFFFFull)
        throw WavError("cannot write WAV: more than 4 GB of audio");
    // Rounded to whole Hz: 44100.4 is written as 44100.
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate));

    std::vector<std::uint8_t> out;
    // 58 bytes come before the samples: 12 for the RIFF header, 26 for fmt, 12 for fact and 8 for
    // the data header. 1000 stereo frames give 8000 data bytes, a RIFF size of 8050 and a file of
    // 8058 bytes.
    out.reserve(static_cast<size_t>(58 + dataBytes));
    putTag(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(50 + dataBytes));
    putTag(out, "WAVE");

    putTag(out, "fmt ");
    // 18 = the 16 standard bytes plus the 2-byte extension size, written last as 0.
    put32(out, 18);
    put16(out, kFormatFloat);
    put16(out, numChannels);
    put32(out, rate);
    // Byte rate: 48000 Hz stereo gives 48000 × 8 = 384000.
    put32(out, rate * blockAlign);
    put16(out, blockAlign);
    put16(out, 32);
    put16(out, 0); // no extension

    // Non-PCM formats carry a fact chunk with the frame count.
    putTag(out, "fact");
    put32(out, 4);
    put32(out, static_cast<std::uint32_t>(frames));

    putTag(out, "data");
    put32(out, static_cast<std::uint32_t>(dataBytes));
    // Written frame by frame, interleaved; put32 stores each float's bit pattern little-endian.
    for (size_t f = 0; f < frames; ++f)
        for (const auto& ch : channels)
        {
            std::uint32_t raw;
            std::memcpy(&raw, &ch[f], sizeof raw);
            put32(out, raw);
        }
    return out;
}

void writeWavFloat32(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
                     double sampleRate)
{
    std::vector<std::uint8_t> bytes;
    try
    {
        bytes = encodeWavFloat32(channels, sampleRate);
    }
    catch (const std::bad_alloc&)
    {
        // Only bad_alloc is caught; the WavErrors from the checks in encodeWavFloat32 pass through
        // unchanged.
        throw WavError(file.string() + ": not enough memory to write it");
    }
    try
    {
        writeFileSafely(file, bytes);
    }
    catch (const FileError& e)
    {
        throw WavError(e.what());
    }
}
} // namespace talwick::cli
