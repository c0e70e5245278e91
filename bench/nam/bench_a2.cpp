// A2-shaped WaveNets (3 and 8 channels) through the fast path and through
// the general WaveNet built from the same file: real-time factor at 48 kHz.
// On CPUs with AVX-512 the Portable cases run on the build's own kernels, as
// a CPU without AVX-512 would.

#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <vector>

#include "bench/nam/ProcessLoop.h"
#include "nam/get_dsp.h"
#include "nam/wavenet_config.h"
#include "nam/wavenet_fast_layer.h"
#include "tools/talwick/model/WaveNetGenerator.h"

namespace
{
constexpr double kRate = 48000.0;

// Builds an A2-shaped model with the given channel count from generated weights and times it for
// the block size in range(0). Both paths are built from the same JSON: nam::get_dsp for the fast
// path, or the config parsed and created directly as a general WaveNet at 48 kHz.
void runA2 (benchmark::State& state, int channels, bool fast, bool buildKernels = false)
{
    const int block = static_cast<int> (state.range (0));
    using nam::wavenet::detail::FusedKernelSet;
    // Kept in an optional so the forced kernel set stays in effect until runA2 returns, covering
    // model creation and the timed loop; left empty, the default selection applies.
    std::optional<nam::wavenet::detail::ScopedFusedKernelSet> kernels;
    if (buildKernels)
    {
        // Without AVX-512 the build's kernels are already what the plain cases run, so the
        // Portable case is skipped instead of repeating them.
        if (! nam::wavenet::detail::FusedLayer::available (FusedKernelSet::Avx512))
        {
            state.SkipWithError ("no AVX-512 on this CPU: the build's kernels are what the other cases run");
            return;
        }
        kernels.emplace (FusedKernelSet::Build);
    }
    talwick::cli::WaveNetWeightOptions o;
    o.weightScale = 0.2f;
    const nlohmann::json model = talwick::cli::makeWaveNetModel (talwick::cli::a2WaveNetConfig (channels), o);
    std::unique_ptr<nam::DSP> dsp;
    if (fast)
        dsp = nam::get_dsp (model);
    else
        dsp = nam::wavenet::parse_config_json (model.at ("config"), kRate)
                  ->create (model.at ("weights").get<std::vector<float>>(), kRate);
    // Reset with the same rate and block size that runProcessLoop then uses for every call.
    dsp->Reset (kRate, block);

    talwick::bench::runProcessLoop (state, *dsp, block, kRate);
    // Two operations per weight, so a config of 1000 weights reports 2000.
    state.counters["flop_per_sample"] = 2.0 * static_cast<double> (talwick::cli::waveNetWeightCount (model.at ("config")));
    // The label names the path, whether the build's kernels were forced, and the target
    // architecture.
    state.SetLabel (std::string (fast ? "fast path" : "general WaveNet") + (buildKernels ? " on the build's kernels" : "")
                    + ", " + TALWICK_ARCH_NAME);
}

void BM_A2Fast8 (benchmark::State& s) { runA2 (s, 8, true); }
void BM_A2General8 (benchmark::State& s) { runA2 (s, 8, false); }
void BM_A2Fast3 (benchmark::State& s) { runA2 (s, 3, true); }
void BM_A2General3 (benchmark::State& s) { runA2 (s, 3, false); }
// The fast path as a CPU without AVX-512 runs it.
void BM_A2Fast8Portable (benchmark::State& s) { runA2 (s, 8, true, true); }
void BM_A2Fast3Portable (benchmark::State& s) { runA2 (s, 3, true, true); }
void BM_A2General8Portable (benchmark::State& s) { runA2 (s, 8, false, true); }
void BM_A2General3Portable (benchmark::State& s) { runA2 (s, 3, false, true); }
} // namespace

// Each case runs at blocks of 64 and 512, which runA2 reads back from range(0).
BENCHMARK (BM_A2Fast8)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_A2General8)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_A2Fast3)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_A2General3)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_A2Fast8Portable)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_A2Fast3Portable)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_A2General8Portable)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_A2General3Portable)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
