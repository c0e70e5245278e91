// What an amp type change costs on the audio thread, against a block without
// a change: both models run for the one-block cross-fade, and the outgoing
// model is wiped afterwards (run on silence for its prewarm length) one block
// at a time while idle. Switching back before that ends finishes the wipe in
// the switching block: the worst case.
#include "plugin/heat/NamBridge.h"
#include "tools/talwick/model/WaveNetGenerator.h"

#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

namespace
{
// Two A2-shaped WaveNets (8 channels) trained at 48 kHz, with different weights.
std::filesystem::path twoModelFolder()
{
    static const auto dir = [] {
        auto d = std::filesystem::temp_directory_path() / "talwick-bench-amp-switch";
        std::filesystem::create_directories (d);
        talwick::cli::writeModelFile (d / "1 Clean.nam", talwick::cli::makeWaveNetModel (talwick::cli::a2WaveNetConfig (8), { 5 }));
        talwick::cli::writeModelFile (d / "2 Edge.nam", talwick::cli::makeWaveNetModel (talwick::cli::a2WaveNetConfig (8), { 6 }));
        return d;
    }();
    return dir;
}

enum class Switch { never, afterTheWipe, everyBlock };

void runBridge (benchmark::State& state, Switch mode)
{
    const int block = static_cast<int> (state.range (0));
    talwick::NamBridge bridge ({ twoModelFolder() });
    bridge.prepare (48000.0, block);
    if (! bridge.isReady() || bridge.getNumSlots() < 2)
    {
        state.SkipWithError ("models did not load");
        return;
    }
    std::vector<float> buffer (static_cast<std::size_t> (block), 0.1f);
    int type = 0;
    for (auto _ : state)
    {
        if (mode == Switch::afterTheWipe)
        {
            // Long enough on one type for the other's wipe to be worked off.
            state.PauseTiming();
            for (int k = 0; k < 16384 / block + 1; ++k)
                bridge.processMono (buffer.data(), block);
            state.ResumeTiming();
        }
        if (mode != Switch::never)
            bridge.setType (type ^= 1);
        bridge.processMono (buffer.data(), block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * block);
}

void BM_AmpBlock (benchmark::State& s) { runBridge (s, Switch::never); }
void BM_AmpTypeChange (benchmark::State& s) { runBridge (s, Switch::afterTheWipe); }
void BM_AmpTypeChangeBackAtOnce (benchmark::State& s) { runBridge (s, Switch::everyBlock); }
} // namespace

BENCHMARK (BM_AmpBlock)->Arg (64)->Arg (512);
BENCHMARK (BM_AmpTypeChange)->Arg (64)->Arg (512);
BENCHMARK (BM_AmpTypeChangeBackAtOnce)->Arg (64)->Arg (512);
