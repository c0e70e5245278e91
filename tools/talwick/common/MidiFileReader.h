#pragma once

// Standard MIDI files for the command line, without JUCE: the channel
// messages of every track, placed in samples through the file's tempo map.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace talwick::cli
{
class MidiError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct MidiEvent
{
    std::int64_t sample = 0; // position at the rate asked for, from the file's start
    std::uint8_t size = 0;   // 2 or 3 bytes: status and data
    std::uint8_t bytes[3] = {};
};

// Reads format 0, 1 and 2 files (ticks per quarter note or SMPTE time).
// Events come back ordered by position; events at the same position keep the
// order of their tracks, then of the file. Meta events (apart from tempo
// changes, which place the others) and system-exclusive data are left out.
// Time is linear in the file's size apart from one sort. Anything malformed
// (a chunk or event cut short, a data byte without a status, an undefined
// status) is refused with a MidiError that says what and where.
std::vector<MidiEvent> parseMidiFile(const std::uint8_t* bytes, std::size_t size, double sampleRate,
                                     const std::string& what = "MIDI data");
// The same for a regular file (FIFOs and devices are refused).
std::vector<MidiEvent> readMidiFile(const std::filesystem::path& file, double sampleRate);
} // namespace talwick::cli
