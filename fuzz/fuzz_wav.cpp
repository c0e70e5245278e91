// libFuzzer target: arbitrary bytes through the command line's WAV reader.
// Refusing them with a WavError is the contract; it must never crash, hang,
// read out of bounds or allocate more than the bytes can describe.

#include <cstddef>
#include <cstdint>

#include "tools/talwick/common/WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    try
    {
        const auto wav = talwick::cli::parseWav(data, size, "fuzz.wav");
        // Every channel holds the same number of frames.
        for (const auto& channel : wav.channels)
            if (channel.size() != wav.numFrames())
                __builtin_trap();
    }
    catch (const talwick::cli::WavError&)
    {
    }
    return 0;
}
