/*
 * Reads a Standard MIDI File into channel-voice events whose `sample` fields are offsets in
 * samples at a given rate. Parser checks the MThd header and time division, walks every chunk, and
 * turns each MTrk into tick-stamped events plus tempo changes. It then merges the tracks with a
 * stable sort and converts ticks to samples in place(). Meta and system-exclusive data are
 * skipped, except that tempo meta events are kept. readMidiFile loads the bytes and hands them to
 * parseMidiFile, and every error message it produces starts with the file's name.
 */
#include "tools/talwick/common/MidiFileReader.h"

#include "tools/talwick/common/SafeFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace talwick::cli
{
namespace
{
constexpr double kDefaultMicrosecondsPerQuarter = 500000.0; // 120 bpm until a tempo event says otherwise

struct Tempo
{
    std::uint64_t tick;
    double microsecondsPerQuarter;
};

// Holds `what` by reference, so a Parser must not outlive the name string it was built with;
// parseMidiFile only uses it as a temporary.
class Parser
{
public:
    Parser(const std::uint8_t* d, std::size_t n, const std::string& w) : data(d), size(n), what(w) {}

    std::vector<MidiEvent> run(double sampleRate)
    {
        // Fourteen bytes is the 8-byte chunk header plus the 6-byte minimum header body.
        if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
            throw fail("not a standard MIDI file (no MThd header)");
        const std::uint32_t headerLength = u32(data + 4);
        // Since size is at least 14 here, `size - 8` cannot wrap.
        if (headerLength < 6 || headerLength > size - 8)
            throw fail("malformed header chunk");
        const std::uint16_t division = u16(data + 12);
        if (division & 0x8000u)
        {
            // SMPTE: frames per second (as a negative byte) times ticks per frame.
            const int framesPerSecond = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
            const int ticksPerFrame = division & 0xff;
            if (framesPerSecond <= 0 || ticksPerFrame == 0)
                throw fail("invalid SMPTE time division");
            smpteSecondsPerTick = 1.0 / (framesPerSecond * ticksPerFrame);
        }
        else
        {
            if (division == 0)
                throw fail("invalid time division 0");
            ticksPerQuarter = division;
        }

        // Chunks follow the header body; a chunk that is not MTrk is skipped by its declared
        // length.
        std::size_t pos = 8 + static_cast<std::size_t>(headerLength);
        int track = 0;
        // Trailing bytes too short to hold a chunk header are ignored.
        while (pos + 8 <= size)
        {
            const std::uint32_t length = u32(data + pos + 4);
            if (length > size - pos - 8)
                throw fail("file is truncated (chunk at byte " + std::to_string(pos) + " declares "
                           + std::to_string(length) + " bytes, " + std::to_string(size - pos - 8) + " present)");
            if (std::memcmp(data + pos, "MTrk", 4) == 0)
                readTrack(pos + 8, pos + 8 + length, ++track);
            pos += 8 + static_cast<std::size_t>(length);
        }
        if (track == 0)
            throw fail("no track chunk");

        // Tracks are each in time order; one stable sort merges them and
        // keeps the order of equal times.
        auto byTick = [](const auto& a, const auto& b) { return a.sample < b.sample; };
        // At this point `sample` still holds ticks. The stable sort keeps events with equal ticks
        // in track order, earliest track first.
        std::stable_sort(events.begin(), events.end(), byTick);
        std::stable_sort(tempos.begin(), tempos.end(), [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
        place(sampleRate);
        return std::move(events);
    }

private:
    static std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
    static std::uint32_t u32(const std::uint8_t* p)
    {
        return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16)
               | (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
    }

    MidiError fail(const std::string& message) const { return MidiError(what + ": " + message); }

    MidiError failAt(std::size_t pos, int track, const std::string& message) const
    {
        return fail(message + " (track " + std::to_string(track) + ", byte " + std::to_string(pos) + ")");
    }

    // A variable-length quantity: at most four bytes.
    std::uint32_t vlq(std::size_t& pos, std::size_t end, int track) const
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (pos >= end)
                throw failAt(pos, track, "track ends inside a length or time");
            const std::uint8_t b = data[pos++];
            value = (value << 7) | (b & 0x7fu);
            if ((b & 0x80u) == 0)
                return value;
        }
        throw failAt(pos, track, "variable-length number longer than four bytes");
    }

    // Program change (0xC0) and channel pressure (0xD0) carry one data byte; every other channel
    // message carries two.
    static int dataBytesFor(std::uint8_t status)
    {
        const std::uint8_t kind = status & 0xf0u;
        return kind == 0xc0 || kind == 0xd0 ? 1 : 2;
    }

    void readTrack(std::size_t pos, std::size_t end, int track)
    {
        std::uint64_t tick = 0;
        std::uint8_t runningStatus = 0;
        while (pos < end)
        {
            tick += vlq(pos, end, track);
            if (pos >= end)
                throw failAt(pos, track, "track ends after a delta time");
            std::uint8_t status = data[pos];
            // Running status: a data byte here reuses the last channel status. pos is not
            // advanced, so the same byte is read again as the first data byte.
            if (status < 0x80)
            {
                if (runningStatus == 0)
                    throw failAt(pos, track, "data byte without a status");
                status = runningStatus;
            }
            else
                ++pos;

            // Only channel messages update runningStatus; meta and system-exclusive events leave
            // it as it was.
            if (status < 0xf0)
            {
                runningStatus = status;
                MidiEvent e;
                // Ticks are summed in 64 bits and clamped so that they fit the signed field.
                e.sample = static_cast<std::int64_t>(std::min<std::uint64_t>(tick, INT64_MAX));
                e.bytes[0] = status;
                e.size = static_cast<std::uint8_t>(1 + dataBytesFor(status));
                for (int i = 1; i < e.size; ++i)
                {
                    if (pos >= end)
                        throw failAt(pos, track, "track ends inside a message");
                    if (data[pos] & 0x80u)
                        throw failAt(pos, track, "status byte where a data byte belongs");
                    e.bytes[i] = data[pos++];
                }
                events.push_back(e);
            }
            else if (status == 0xff)
            {
                if (pos >= end)
                    throw failAt(pos, track, "track ends inside a meta event");
                const std::uint8_t type = data[pos++];
                const std::uint32_t length = vlq(pos, end, track);
                if (length > end - pos)
                    throw failAt(pos, track, "meta event runs past the end of its track");
                // A tempo meta event with three bytes gives microseconds per quarter note; a tempo
                // event of any other length is ignored.
                if (type == 0x51 && length == 3)
                    tempos.push_back({tick, static_cast<double>((data[pos] << 16) | (data[pos + 1] << 8) | data[pos + 2])});
                pos += length;
                if (type == 0x2f)
                    return; // end of track: anything after it is not part of the track
            }
            else if (status == 0xf0 || status == 0xf7)
            {
                // System-exclusive data is a length followed by that many bytes, all skipped.
                const std::uint32_t length = vlq(pos, end, track);
                if (length > end - pos)
                    throw failAt(pos, track, "system-exclusive data runs past the end of its track");
                pos += length;
            }
            else
            {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", status);
                // This branch catches statuses 0xF1 to 0xF6 and 0xF8 to 0xFE; pos - 1 points back
                // at the status byte itself.
                throw failAt(pos - 1, track, std::string("undefined status byte ") + hex);
            }
        }
    }

    // Ticks to samples, in one pass over events and tempo changes, both in
    // time order.
    void place(double sampleRate)
    {
        constexpr double kLast = 4.0e18; // far beyond any audio, still inside int64
        double segmentSeconds = 0.0;
        std::uint64_t segmentTick = 0;
        // Without a tempo event the rate is 120 bpm. Example: at 480 ticks per quarter, 500000 µs
        // / 480 gives 1/960 s per tick, so tick 960 at 48000 Hz lands on sample 48000.
        double secondsPerTick = smpteSecondsPerTick > 0.0 ? smpteSecondsPerTick
                                                          : kDefaultMicrosecondsPerQuarter * 1.0e-6 / ticksPerQuarter;
        std::size_t next = 0;
        for (auto& e : events)
        {
            const auto tick = static_cast<std::uint64_t>(e.sample);
            // SMPTE time ignores tempo changes.
            while (smpteSecondsPerTick == 0.0 && next < tempos.size() && tempos[next].tick <= tick)
            {
                // segmentSeconds is the elapsed time at segmentTick, so each event costs only its
                // distance from the last tempo change.
                segmentSeconds += static_cast<double>(tempos[next].tick - segmentTick) * secondsPerTick;
                segmentTick = tempos[next].tick;
                secondsPerTick = tempos[next].microsecondsPerQuarter * 1.0e-6 / ticksPerQuarter;
                ++next;
            }
            const double seconds = segmentSeconds + static_cast<double>(tick - segmentTick) * secondsPerTick;
            // The clamp keeps llround within int64 for huge tick counts or sample rates.
            e.sample = static_cast<std::int64_t>(std::llround(std::min(seconds * sampleRate, kLast)));
        }
    }

    const std::uint8_t* data;
    std::size_t size;
    const std::string& what;
    // Stays 0 for SMPTE files, where only smpteSecondsPerTick is used.
    double ticksPerQuarter = 0.0;
    double smpteSecondsPerTick = 0.0;
    std::vector<MidiEvent> events; // positions in ticks until place()
    std::vector<Tempo> tempos;
};
} // namespace

std::vector<MidiEvent> parseMidiFile(const std::uint8_t* bytes, std::size_t size, double sampleRate,
                                     const std::string& what)
{
    // Written as a negated comparison so that NaN is rejected as well.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        throw MidiError(what + ": invalid sample rate");
    try
    {
        return Parser(bytes, size, what).run(sampleRate);
    }
    catch (const std::bad_alloc&)
    {
        // A huge event count can exhaust memory; it is reported as a MidiError carrying the file's
        // name.
        throw MidiError(what + ": not enough memory for its events");
    }
}

std::vector<MidiEvent> readMidiFile(const std::filesystem::path& file, double sampleRate)
{
    std::vector<std::uint8_t> bytes;
    try
    {
        // A FileError is rethrown as a MidiError, so callers only need to catch one error type.
        bytes = readRegularFile(file);
    }
    catch (const FileError& e)
    {
        throw MidiError(e.what());
    }
    return parseMidiFile(bytes.data(), bytes.size(), sampleRate, file.string());
}
} // namespace talwick::cli
