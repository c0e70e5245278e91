/*
 * Builds standard MIDI files byte by byte and checks that the reader places their events at sample
 * positions through the tempo map, in time order, and refuses malformed files with a reason. vlq
 * encodes delta times, be writes big-endian fields, track wraps (delta, bytes) pairs into an MTrk
 * chunk, and header writes MThd. parse feeds the buffer to parseMidiFile under the name test.mid,
 * which must begin every error message.
 */
#include "tools/talwick/common/MidiFileReader.h"

#include <gtest/gtest.h>

using talwick::cli::MidiError;
using talwick::cli::MidiEvent;
using Bytes = std::vector<std::uint8_t>;

namespace
{
// Encodes n as a MIDI variable-length quantity. The low seven bits go last with the top bit clear,
// and each higher group is put in front with 0x80 set to mark that more follows. 480 (0x1E0)
// becomes {0x83, 0x60}, and zero becomes {0x00}.
Bytes vlq(std::uint32_t n)
{
    Bytes out{static_cast<std::uint8_t>(n & 0x7f)};
    while (n >>= 7)
        out.insert(out.begin(), static_cast<std::uint8_t>((n & 0x7f) | 0x80));
    return out;
}

void put(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Writes the low `bytes` bytes of v, most significant first, and drops higher bits, so be(6, 2) is
// {0x00, 0x06}.
Bytes be(std::uint32_t v, int bytes)
{
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

// A track chunk from (delta, raw event bytes) pairs.
Bytes track(const std::vector<std::pair<std::uint32_t, Bytes>>& events)
{
    Bytes body;
    for (const auto& [delta, bytes] : events)
    {
        put(body, vlq(delta));
        put(body, bytes);
    }
    Bytes out{'M', 'T', 'r', 'k'};
    put(out, be(static_cast<std::uint32_t>(body.size()), 4));
    put(out, body);
    return out;
}

Bytes header(int format, int tracks, std::uint16_t division)
{
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    put(out, be(static_cast<std::uint32_t>(format), 2));
    put(out, be(static_cast<std::uint32_t>(tracks), 2));
    put(out, be(division, 2));
    return out;
}

const Bytes kEnd{0xff, 0x2f, 0x00};

std::vector<MidiEvent> parse(const Bytes& file, double rate = 48000.0)
{
    return talwick::cli::parseMidiFile(file.data(), file.size(), rate, "test.mid");
}
} // namespace

TEST(MidiFile, PlacesEventsThroughTheTempoMapInTimeOrder)
{
    // 480 ticks per quarter; 120 bpm, then 240 bpm from tick 960.
    Bytes file = header(1, 2, 480);
    // Tempo meta events carry microseconds per quarter note: 0x07A120 is 500000 and 0x03D090 is
    // 250000, the second one at tick 960.
    put(file, track({{0, {0xff, 0x51, 0x03, 0x07, 0xa1, 0x20}},
                     {480, {0x91, 0x40, 0x50}},
                     {480, {0xff, 0x51, 0x03, 0x03, 0xd0, 0x90}},
                     {0, kEnd}}));
    // At tick 480 this track has no status byte, so the reader must reuse 0x90 and report the full
    // three-byte message. The system exclusive event is dropped, and the note-off and the two-byte
    // program change both fall on tick 1440.
    put(file, track({{0, {0x90, 0x3c, 0x64}},
                     {480, {0x43, 0x64}},               // running status
                     {0, {0xf0, 0x03, 0x7e, 0x01, 0xf7}}, // system exclusive: left out
                     {960, {0x80, 0x3c, 0x00}},
                     {0, {0xc2, 0x05}},
                     {0, kEnd}}));
    const auto events = parse(file);
    struct Expected
    {
        std::int64_t sample;
        Bytes bytes;
    };
    // Tick 480 is 0.5 s; tick 1440 is 1.0 s plus 480 ticks at 0.25 s each quarter.
    const std::vector<Expected> expected = {{0, {0x90, 0x3c, 0x64}},
                                            {24000, {0x91, 0x40, 0x50}}, // first track first at equal times
                                            {24000, {0x90, 0x43, 0x64}},
                                            {60000, {0x80, 0x3c, 0x00}},
                                            {60000, {0xc2, 0x05}}};
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].sample, expected[i].sample);
        EXPECT_EQ(Bytes(events[i].bytes, events[i].bytes + events[i].size), expected[i].bytes);
    }
}

TEST(MidiFile, SmpteTimeIgnoresTempo)
{
    // 25 frames of 40 ticks: 1000 ticks a second.
    Bytes file = header(0, 1, static_cast<std::uint16_t>(((256 - 25) << 8) | 40));
    // The tempo event at tick 0 must change nothing: 1500 ticks at 1000 a second is 1.5 s, and 1.5
    // s times 44100 is 66150.
    put(file, track({{0, {0xff, 0x51, 0x03, 0x01, 0x00, 0x00}}, {1500, {0x90, 0x3c, 0x64}}, {0, kEnd}}));
    const auto events = parse(file, 44100.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sample, 66150);
}

TEST(MidiFile, RefusesMalformedFilesSayingWhy)
{
    const Bytes good = [] {
        Bytes f = header(0, 1, 96);
        put(f, track({{0, {0x90, 0x3c, 0x64}}, {96, {0x80, 0x3c, 0x00}}, {0, kEnd}}));
        return f;
    }();
    auto withTrack = [](const std::vector<std::pair<std::uint32_t, Bytes>>& events) {
        Bytes f = header(0, 1, 96);
        put(f, track(events));
        return f;
    };
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // Each case alters one thing, so the reason in the message shows which check fired. Cutting
    // four bytes makes the chunk length overrun the file. The five-byte delta has four
    // continuation bytes. The meta event declares 0x7f bytes with one present. The last case stops
    // after the note number.
    const std::vector<Case> cases = {
        {"empty", {}, "not a standard MIDI file"},
        {"cut short", Bytes(good.begin(), good.end() - 4), "file is truncated"},
        {"no track", header(0, 1, 96), "no track chunk"},
        {"division 0", [] { Bytes f = header(0, 1, 0); put(f, track({{0, {0x90, 1, 2}}})); return f; }(),
         "time division"},
        {"data without status", withTrack({{0, {0x3c, 0x64}}}), "data byte without a status"},
        {"status inside message", withTrack({{0, {0x90, 0x3c, 0x90}}}), "status byte where a data byte belongs"},
        {"undefined status", withTrack({{0, {0xf4}}}), "undefined status byte 0xF4"},
        {"five-byte delta", [] { Bytes f = header(0, 1, 96); put(f, {'M', 'T', 'r', 'k', 0, 0, 0, 5, 0x81, 0x81, 0x81, 0x81, 0x01}); return f; }(),
         "longer than four bytes"},
        {"meta past track end", withTrack({{0, {0xff, 0x01, 0x7f, 'a'}}}), "past the end of its track"},
        {"message cut by track end", withTrack({{0, {0x90, 0x3c}}}), "ends inside a message"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            parse(c.bytes);
            ADD_FAILURE() << "accepted";
        }
        catch (const MidiError& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            // rfind at position 0 is a starts-with test: the reason may sit anywhere, but the file
            // name must lead.
            EXPECT_EQ(std::string(e.what()).rfind("test.mid: ", 0), 0u) << e.what();
        }
    }
    // The unaltered file yields its note-on and note-off, so the refusals above come from the
    // alterations alone.
    EXPECT_EQ(parse(good).size(), 2u);
}
