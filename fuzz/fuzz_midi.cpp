// libFuzzer target: arbitrary bytes through the command line's MIDI file
// reader. Refusing them with a MidiError is the contract; it must never
// crash, hang or read out of bounds, and what it returns is in time order.

#include <cstddef>
#include <cstdint>

#include "tools/talwick/common/MidiFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    try
    {
        const auto events = talwick::cli::parseMidiFile(data, size, 48000.0, "fuzz.mid");
        for (size_t i = 1; i < events.size(); ++i)
            if (events[i].sample < events[i - 1].sample || events[i].size < 2 || events[i].size > 3)
                __builtin_trap();
    }
    catch (const talwick::cli::MidiError&)
    {
    }
    return 0;
}
