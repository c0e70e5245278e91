/*
 * Checks the WAV reader and writer from both ends: parseWav gets byte buffers assembled here by
 * makeWav, while readWav and writeWavFloat32 go through real files in a temporary folder. makeWav
 * writes a RIFF header, an optional padded LIST chunk ahead of the format chunk, a plain or
 * extensible format chunk and a data chunk. withDataSize and withBits then patch fixed offsets of
 * a plain file to fake bad headers. The tests compare decoded samples per format and demand a
 * bit-exact float round trip. They expect every failure to be a WavError whose text starts with
 * the file name, and they try every prefix of a valid file.
 */
#include "tools/talwick/common/WavFile.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

using talwick::cli::WavData;
using talwick::cli::WavError;

namespace
{
// Appends x little-endian and keeps only its low 16 bits, so 0xFFFE becomes FE FF and larger
// values wrap.
void put16(std::vector<std::uint8_t>& v, unsigned x)
{
    v.push_back(static_cast<std::uint8_t>(x & 0xFF));
    v.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
}
// Appends x as four bytes, least significant first, as RIFF requires.
void put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>((x >> (8 * i)) & 0xFF));
}
// Copies exactly four characters with no terminator, so every tag passed must be four characters
// long, as in "fmt ".
void tag(std::vector<std::uint8_t>& v, const char* t)
{
    v.insert(v.end(), t, t + 4);
}

// A WAV file built by hand, independent of the writer under test.
std::vector<std::uint8_t> makeWav(unsigned format, unsigned channels, unsigned rate, unsigned bits,
                                  const std::vector<std::uint8_t>& payload, bool extensible = false,
                                  bool oddChunkFirst = false)
{
    // Everything after the RIFF size field goes here first, so that size can be taken from
    // body.size() once the chunks are done.
    std::vector<std::uint8_t> body;
    tag(body, "WAVE");
    if (oddChunkFirst)
    {
        // Declares 3 bytes but writes 4: RIFF pads odd chunks to an even length, so a reader must
        // skip the pad byte to reach the format chunk.
        tag(body, "LIST");
        put32(body, 3);
        body.insert(body.end(), {'a', 'b', 'c', 0}); // 3 bytes + pad
    }
    tag(body, "fmt ");
    // An extensible format chunk is 40 bytes: the 16 common ones plus a 2-byte extension size and
    // a 22-byte extension.
    put32(body, extensible ? 40 : 16);
    // 0xFFFE marks the extensible form; the real format then sits in the sub-format below.
    put16(body, extensible ? 0xFFFE : format);
    put16(body, channels);
    put32(body, rate);
    // Byte rate, for example 44100 * 2 * 16 / 8 = 176400 for 16-bit stereo.
    put32(body, rate * channels * bits / 8);
    // Block align, the bytes per frame: 2 * 16 / 8 = 4 for 16-bit stereo.
    put16(body, channels * bits / 8);
    put16(body, bits);
    if (extensible)
    {
        // 22 = valid bits (2) + channel mask (4) + sub-format GUID (16).
        put16(body, 22);
        put16(body, bits);
        put32(body, 0);
        put16(body, format); // sub-format GUID, first two bytes
        for (int i = 0; i < 14; ++i)
            body.push_back(0);
    }
    tag(body, "data");
    // No pad byte is added after an odd payload.
    put32(body, static_cast<std::uint32_t>(payload.size()));
    body.insert(body.end(), payload.begin(), payload.end());
    std::vector<std::uint8_t> file;
    tag(file, "RIFF");
    put32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// A file from makeWav (no extra chunk, plain format chunk) with another
// data-chunk size or bit depth written into its header.
std::vector<std::uint8_t> withDataSize(std::vector<std::uint8_t> wav, std::uint32_t declared)
{
    // In the plain layout the data size sits at byte 40: 12 bytes of RIFF header, 24 of format
    // chunk, then the 4-byte "data" tag. With a LIST chunk or an extensible format this offset
    // would be wrong.
    for (int i = 0; i < 4; ++i)
        wav[40 + static_cast<size_t>(i)] = static_cast<std::uint8_t>(declared >> (8 * i));
    return wav;
}

std::vector<std::uint8_t> withBits(std::vector<std::uint8_t> wav, std::uint8_t bits)
{
    // Bits per sample is at byte 34 (12 + 8 + 14). Only its low byte is set, and byte rate and
    // block align keep the values of the original depth, so the sample container stays as wide as
    // before.
    wav[34] = bits;
    return wav;
}

// Names the buffer test.wav, the prefix every error message is checked for.
WavData parse(const std::vector<std::uint8_t>& bytes)
{
    return talwick::cli::parseWav(bytes.data(), bytes.size(), "test.wav");
}
} // namespace

TEST(WavFile, ReadsEveryIntegerAndFloatFormat)
{
    // Each payload holds two stereo frames interleaved as L0 R0 L1 R1.
    struct Case
    {
        const char* name;
        unsigned format, bits;
        std::vector<std::uint8_t> payload; // two stereo frames
        std::vector<float> left, right;
        bool extensible;
    };
    // Writes the float's bit pattern little-endian; memcpy copies the bits without a pointer cast.
    auto f32 = [](float x) {
        std::uint32_t r;
        std::memcpy(&r, &x, 4);
        std::vector<std::uint8_t> v;
        put32(v, r);
        return v;
    };
    // Writes the low 32 bits first, then the high ones, giving the double's eight bytes in
    // little-endian order.
    auto f64 = [](double x) {
        std::uint64_t r;
        std::memcpy(&r, &x, 8);
        std::vector<std::uint8_t> v;
        put32(v, static_cast<std::uint32_t>(r));
        put32(v, static_cast<std::uint32_t>(r >> 32));
        return v;
    };
    auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> v;
        for (const auto& p : parts)
            v.insert(v.end(), p.begin(), p.end());
        return v;
    };

    // The expected values trace the payloads. 8-bit is unsigned around 128, so 255 gives 127/128
    // and 192 gives 64/128 = 0.5. For 24-bit, 00 00 C0 is 0xC00000 = -4194304, and dividing by
    // 8388608 gives -0.5. Float values outside ±1, such as -2.0 and 3.0, must come back unclipped.
    const std::vector<Case> cases = {
        {"pcm8", 1, 8, {128, 255, 0, 192}, {0.0f, -1.0f}, {127.0f / 128.0f, 0.5f}, false},
        {"pcm16", 1, 16, {0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00}, {0.5f, 32767.0f / 32768.0f}, {-1.0f, 0.0f}, false},
        {"pcm24", 1, 24, {0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00},
         {0.5f, -0.5f}, {-1.0f, 1.0f / 8388608.0f}, false},
        {"pcm32", 1, 32, {0, 0, 0, 0x40, 0, 0, 0, 0x80, 0, 0, 0, 0xC0, 0, 0, 0, 0}, {0.5f, -0.5f}, {-1.0f, 0.0f}, false},
        {"float32", 3, 32, cat({f32(0.25f), f32(-2.0f), f32(1.5f), f32(0.0f)}), {0.25f, 1.5f}, {-2.0f, 0.0f}, false},
        {"float64", 3, 64, cat({f64(0.125), f64(-0.75), f64(3.0), f64(1e-3)}), {0.125f, 3.0f}, {-0.75f, 1e-3f}, false},
        {"extensible pcm16", 1, 16, {0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00}, {0.5f, 32767.0f / 32768.0f},
         {-1.0f, 0.0f}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case puts the padded LIST chunk first, so skipping an unknown chunk is tested for
        // each format.
        const WavData wav = parse(makeWav(c.format, 2, 44100, c.bits, c.payload, c.extensible, true));
        EXPECT_EQ(wav.sampleRate, 44100.0);
        ASSERT_EQ(wav.numChannels(), 2);
        ASSERT_EQ(wav.numFrames(), 2u);
        for (size_t f = 0; f < 2; ++f)
        {
            EXPECT_FLOAT_EQ(wav.channels[0][f], c.left[f]) << f;
            EXPECT_FLOAT_EQ(wav.channels[1][f], c.right[f]) << f;
        }
    }
}

TEST(WavFile, WriteThenReadIsBitExactForEveryChannel)
{
    talwick::test::TempDir dir("wavfile_roundtrip");
    // 1001 frames across three channels, scaled by 1.7 so samples exceed ±1 and must not be
    // clipped.
    std::vector<std::vector<float>> channels(3, std::vector<float>(1001));
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < 1001; ++i)
            channels[c][i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i * (c + 1)))) * 1.7f;
    // Negative zero checks that the sign bit survives; memcmp below tells -0.0 from 0.0 where a
    // float compare would not.
    channels[1][5] = -0.0f;
    talwick::cli::writeWavFloat32(dir / "out.wav", channels, 96000.0);

    const WavData wav = talwick::cli::readWav(dir / "out.wav");
    EXPECT_EQ(wav.sampleRate, 96000.0);
    ASSERT_EQ(wav.numChannels(), 3);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(0, std::memcmp(wav.channels[c].data(), channels[c].data(), 1001 * sizeof(float))) << c;

    // The header is the plain IEEE float form with a fact chunk holding the
    // frame count, as strict readers expect.
    std::ifstream in(dir / "out.wav", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 58 header bytes: 12 for RIFF, 26 for an 18-byte format chunk, 12 for the fact chunk and 8
    // for the data chunk header.
    ASSERT_GE(bytes.size(), 58u);
    // The format tag sits right after the RIFF header and the fmt chunk header, at byte 20.
    EXPECT_EQ(bytes[20], 3); // WAVE_FORMAT_IEEE_FLOAT
    EXPECT_EQ(0, std::memcmp(&bytes[38], "fact", 4));
    // The frame count follows the fact tag and its size, at byte 46. Only its low two bytes are
    // read, which is enough for 1001.
    EXPECT_EQ(bytes[46] | (bytes[47] << 8), 1001);
    // After the header come 3 channels * 4 bytes * 1001 frames of data, with no pad byte since
    // that size is even.
    EXPECT_EQ(bytes.size(), 58u + 3u * 4u * 1001u);
}

TEST(WavFile, RejectsUnreadableInputWithAClearMessage)
{
    // 48 bytes: a 12-byte RIFF header, a 24-byte format chunk, an 8-byte data header and 4 payload
    // bytes; the truncated cases cut into this.
    const std::vector<std::uint8_t> good = makeWav(1, 1, 48000, 16, {1, 0, 2, 0});
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* fragment;
    };
    // 12 bytes stop after the RIFF header, 30 end inside the 16-byte format body, 36 end just
    // after it, and 47 drop the last payload byte. The 2 GB case must report both the declared
    // size 2147483632 (0x7FFFFFF0) and the 4 bytes present.
    std::vector<Case> cases = {
        {"empty", {}, "not a RIFF/WAVE"},
        {"garbage", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, "not a RIFF/WAVE"},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 12), "no format chunk"},
        {"cut in data", std::vector<std::uint8_t>(good.begin(), good.end() - 1), "truncated"},
        {"cut in fmt", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), "truncated"},
        {"adpcm", makeWav(2, 1, 48000, 4, {0, 0}), "unsupported sample format"},
        {"12-bit pcm", makeWav(1, 1, 48000, 12, {0, 0}), "unsupported sample format"},
        {"no channels", makeWav(1, 0, 48000, 16, {}), "invalid channel count"},
        {"zero rate", makeWav(1, 1, 0, 16, {0, 0}), "invalid sample rate"},
        {"no data chunk", std::vector<std::uint8_t>(good.begin(), good.begin() + 36), "no data chunk"},
        {"claims 2 GB of data", withDataSize(good, 0x7FFFFFF0u), "truncated (data chunk declares 2147483632 bytes, 4 present)"},
        {"16-bit float", makeWav(3, 1, 48000, 16, {0, 0}), "unsupported sample format: 16-bit IEEE float"},
        {"65535 channels", makeWav(1, 65535, 48000, 16, {0, 0}), "invalid channel count 65535"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            parse(c.bytes);
            FAIL() << "accepted";
        }
        catch (const WavError& e)
        {
            // Each message must contain its fragment and start with the name given to parseWav.
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("test.wav: ", 0), 0u) << e.what();
        }
    }
    // A missing file also surfaces as WavError rather than as another exception type.
    EXPECT_THROW(talwick::cli::readWav("/nonexistent/dir/x.wav"), WavError);
}

TEST(WavFile, EveryTruncationOfAValidFileFailsCleanly)
{
    // No prefix of a valid file may crash the reader or read out of bounds.
    const std::vector<std::uint8_t> good = makeWav(3, 2, 48000, 32, std::vector<std::uint8_t>(64, 0x3F), true, true);
    // Covers every cut point of an extensible float file with the padded LIST chunk first: inside
    // each header, inside the pad byte and inside the 64-byte payload.
    for (size_t n = 0; n < good.size(); ++n)
    {
        std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_THROW(parse(prefix), WavError) << n;
    }
    // The full file must parse, so the throws above come from the cut.
    EXPECT_NO_THROW(parse(good));
}

TEST(WavFile, WriterRejectsWhatItCannotRepresent)
{
    // Refused in turn: no channels, channels of unequal length (2 samples and 1), a zero sample
    // rate, and a path whose folder does not exist.
    EXPECT_THROW(talwick::cli::encodeWavFloat32({}, 48000.0), WavError);
    EXPECT_THROW(talwick::cli::encodeWavFloat32({{0.0f, 1.0f}, {0.0f}}, 48000.0), WavError);
    EXPECT_THROW(talwick::cli::encodeWavFloat32({{0.0f}}, 0.0), WavError);
    EXPECT_THROW(talwick::cli::writeWavFloat32("/nonexistent/dir/x.wav", {{0.0f}}, 48000.0), WavError);
}

TEST(WavFile, NarrowPcmReadsFromItsContainer)
{
    // 12-bit samples sit left-justified in 16-bit containers.
    const WavData wav = parse(withBits(makeWav(1, 1, 48000, 16, {0xF0, 0x7F, 0x00, 0x80, 0x10, 0x00}), 12));
    // The header says 12 bits in a 16-bit container, so the 6 payload bytes are 3 frames. 0x7FF0
    // holds 2047 in its top 12 bits, giving 2047/2048; 0x8000 gives -2048/2048 = -1; 0x0010 gives
    // 1/2048.
    ASSERT_EQ(wav.numFrames(), 3u);
    EXPECT_FLOAT_EQ(wav.channels[0][0], 2047.0f / 2048.0f);
    EXPECT_FLOAT_EQ(wav.channels[0][1], -1.0f);
    EXPECT_FLOAT_EQ(wav.channels[0][2], 1.0f / 2048.0f);
}

TEST(WavFile, OnlyRegularFilesAreRead)
{
    talwick::test::TempDir dir("wavfile_fifo");
    // A named pipe stands at the input path, so the reader has to refuse it by its file type; mode
    // 0600 limits it to the owner.
    ASSERT_EQ(mkfifo((dir / "in.wav").c_str(), 0600), 0);
    try
    {
        talwick::cli::readWav(dir / "in.wav"); // would block in open() if tried
        FAIL() << "accepted";
    }
    catch (const WavError& e)
    {
        EXPECT_NE(std::string(e.what()).find("is a FIFO, not a regular file"), std::string::npos) << e.what();
    }
}
