// The whole plug-in as a host runs it: processBlock at 48 kHz stereo, in ns
// per stereo frame, for a few representative settings.
#include "plugin/PluginProcessor.h"
#include "tools/talwick/model/WaveNetGenerator.h"

#include <filesystem>

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
// The function-local static builds the initialiser on the first call and keeps it for the rest of
// the process.
void ensureJuce()
{
    static juce::ScopedJuceInitialiser_GUI juce;
}

// Takes a value in the parameter's own range and converts it to the 0..1 form the setter expects;
// id must name an existing parameter, as the result is dereferenced directly.
void setPlain (talwick::TalwickProcessor& p, const char* id, float v)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

// A folder with one A2-shaped WaveNet (8 channels) trained at 48 kHz.
std::filesystem::path a2ModelFolder()
{
    // The static lambda writes the model file only on first use; later calls return the same
    // folder.
    static const auto dir = [] {
        auto d = std::filesystem::temp_directory_path() / "talwick-bench-models";
        std::filesystem::create_directories (d);
        talwick::cli::writeModelFile (d / "a2-8.nam", talwick::cli::makeWaveNetModel (talwick::cli::a2WaveNetConfig (8), { 5 }));
        return d;
    }();
    return dir;
}

// program: host program; heatMode: 0 Off ... 5 Vinyl; Amp (1) runs the A2
// model at hostRate.
void runPlugin (benchmark::State& state, int program, int heatMode, double hostRate = 48000.0)
{
    ensureJuce();
    const int block = static_cast<int> (state.range (0));
    talwick::TalwickProcessor proc;
    // Only the amp mode is given a model folder, and only that mode is checked for a loaded model
    // below.
    if (heatMode == 1)
        proc.setModelFolders ({ a2ModelFolder() });
    proc.setCurrentProgram (program);
    setPlain (proc, "key", 0);
    setPlain (proc, "scale", 9); // chromatic: the most bands
    setPlain (proc, "heatMode", (float) heatMode);
    // Prepared after program and parameters are set, so preparation sees the final settings.
    proc.prepareToPlay (hostRate, block);
    if (heatMode == 1 && ! proc.getAmpBridge().isReady())
        state.SkipWithError ("amp model did not load");

    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (7);
    juce::MidiBuffer midi;
    // Past the first placement's cross-fade.
    for (int i = 0; i < static_cast<int> (hostRate) / block + 1; ++i)
    {
        // Fresh noise in [-0.25, 0.25) for each warm-up block. The loop runs hostRate / block + 1
        // blocks: 48000 / 512 + 1 = 94 blocks, that is 48128 frames, just over a second.
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < block; ++s)
                buffer.setSample (c, s, random.nextFloat() * 0.5f - 0.25f);
        proc.processBlock (buffer, midi);
    }
    for (auto _ : state)
    {
        // The timed loop reprocesses whatever the last block left in the buffer, with an empty
        // MIDI buffer, so no noise generation is measured.
        proc.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }
    state.counters["bands"] = proc.dotCount.load();
    // kIsRate with kInvert turns frames per second into seconds per frame: 10000 iterations of 64
    // frames in 0.2 s give 0.2 / 640000 ≈ 3.1e-7 s.
    state.counters["s_per_frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * block,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed (state.iterations() * block);
}

// Programs 0 and 7 with heatMode 0 compare settings without any heat stage; the next two add modes
// 2 and 3 to program 7.
void BM_PluginDefault (benchmark::State& s) { runPlugin (s, 0, 0); }
void BM_PluginBellCathedral (benchmark::State& s) { runPlugin (s, 7, 0); }
void BM_PluginBellCathedralTape (benchmark::State& s) { runPlugin (s, 7, 2); }
void BM_PluginBellCathedralTube (benchmark::State& s) { runPlugin (s, 7, 3); }
// The two amp cases differ only in host rate, so their gap shows what a 44.1 kHz host adds to the
// same 48 kHz model.
void BM_PluginAmpA2At48k (benchmark::State& s) { runPlugin (s, 7, 1, 48000.0); }
void BM_PluginAmpA2At44k1Resampled (benchmark::State& s) { runPlugin (s, 7, 1, 44100.0); }
} // namespace

BENCHMARK (BM_PluginDefault)->Arg (64)->Arg (512);
BENCHMARK (BM_PluginBellCathedral)->Arg (64)->Arg (512);
BENCHMARK (BM_PluginBellCathedralTape)->Arg (64)->Arg (512);
BENCHMARK (BM_PluginBellCathedralTube)->Arg (64)->Arg (512);
BENCHMARK (BM_PluginAmpA2At48k)->Arg (64)->Arg (512);
BENCHMARK (BM_PluginAmpA2At44k1Resampled)->Arg (64)->Arg (512);
