// Reading user files whose size grows: a MIDI file through `talwick render`
// (reading, placing and handing the events to the blocks) and a preset
// with many attributes. Each runs at n and 8n; with linear reading the 8n
// time is about eight times the n time (the reported complexity is O(N)).
#include "plugin/PresetXml.h"
#include "tools/talwick/PluginCommands.h"
#include "tools/talwick/common/WavFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
void ensureJuce()
{
    static juce::ScopedJuceInitialiser_GUI juce;
}

void putBigEndian (std::string& out, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char> ((v >> (8 * i)) & 0xff);
}

// One track of `count` note events, all inside the first 512-sample block
// (the hardest case for a buffer that is searched on every insertion), with
// a tempo change every 64 events.
std::string midiFile (int count)
{
    std::string track;
    for (int i = 0; i < count; ++i)
    {
        track += '\0'; // delta 0
        if (i % 64 == 0)
        {
            track += "\xff\x51\x03";
            putBigEndian (track, 400000u + (unsigned) i % 1000u, 3);
            track += '\0';
        }
        track += static_cast<char> (i % 2 == 0 ? 0x90 : 0x80);
        track += static_cast<char> (40 + i % 40);
        track += static_cast<char> (i % 2 == 0 ? 100 : 0);
    }
    track += std::string ("\0\xff\x2f\0", 4);
    std::string file = "MThd";
    putBigEndian (file, 6, 4);
    putBigEndian (file, 0, 2);
    putBigEndian (file, 1, 2);
    putBigEndian (file, 480, 2);
    file += "MTrk";
    putBigEndian (file, (std::uint32_t) track.size(), 4);
    return file + track;
}

void renderWithMidi (benchmark::State& state)
{
    ensureJuce();
    const auto dir = std::filesystem::temp_directory_path() / "talwick-bench-midi";
    std::filesystem::create_directories (dir);
    talwick::cli::writeWavFloat32 (dir / "in.wav", { std::vector<float> (512, 0.1f) }, 48000.0);
    std::ofstream (dir / "events.mid", std::ios::binary) << midiFile ((int) state.range (0));
    const std::vector<std::string> args { (dir / "in.wav").string(), (dir / "out.wav").string(), "--midi",
                                          (dir / "events.mid").string(), "--set", "chordFollow=1" };
    for (auto _ : state)
    {
        std::ostringstream out, err;
        if (talwick::cli::runRenderCommand (args, out, err) != 0)
            state.SkipWithError (err.str().c_str());
    }
    state.SetComplexityN (state.range (0));
}
BENCHMARK (renderWithMidi)->Arg (80000)->Arg (640000)->Complexity (benchmark::oN)->Unit (benchmark::kMillisecond);

void presetWithManyAttributes (benchmark::State& state)
{
    std::string text = "<TALWICKPreset";
    for (int i = 0; i < state.range (0); ++i)
        text += " a" + std::to_string (i) + "='1'";
    text += "/>";
    for (auto _ : state)
        benchmark::DoNotOptimize (talwick::presets::readXmlRootElement (text));
    state.SetComplexityN (state.range (0));
}
BENCHMARK (presetWithManyAttributes)->Arg (18750)->Arg (150000)->Complexity (benchmark::oN)->Unit (benchmark::kMillisecond);
} // namespace
