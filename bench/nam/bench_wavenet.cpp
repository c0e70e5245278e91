// WaveNet real-time factor at 48 kHz mono: seconds of audio processed per
// second of one core. Also reported: floating-point operations per sample
// (two per multiply-add of every matrix product, the model's weight count
// being its multiply-add count per sample) and the fraction of the core's
// peak that this reaches.

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/nam/ProcessLoop.h"
#include "nam/get_dsp.h"
#include "nam/wavenet_fast_layer.h"
#include "tools/talwick/model/WaveNetGenerator.h"

namespace
{
constexpr double kRate = 48000.0;

double cpuMHz()
{
    std::ifstream in ("/proc/cpuinfo");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind ("cpu MHz", 0) == 0)
            return std::stod (line.substr (line.find (':') + 1));
    return 0.0;
}

using nam::wavenet::detail::FusedKernelSet;
using nam::wavenet::detail::FusedLayer;

// Whether plain layers run AVX-512 kernels picked at run time (the build
// itself targets less).
bool runTimeAvx512()
{
#if defined(__AVX512F__)
    return false;
#else
    return FusedLayer::available (FusedKernelSet::Avx512);
#endif
}

// Single-precision flops per cycle of one core for the widest vector unit
// the engine uses: two FMA ports of 16 lanes (AVX-512, from a native build
// or the run-time layer kernels on a server core), 8 lanes (AVX2) or 4
// lanes (SSE).
double peakFlopsPerCycle (bool avx512)
{
#if defined(__AVX512F__)
    avx512 = true;
#endif
    if (avx512)
        return 2 * 16 * 2;
    const std::string isa = TALWICK_ARCH_NAME;
    return isa == "baseline" ? 2 * 4 * 2 : 2 * 8 * 2;
}

std::string target (bool avx512)
{
    return std::string (TALWICK_ARCH_NAME) + (avx512 && runTimeAvx512() ? " + AVX-512 layer kernels" : "");
}

void registerContext()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    benchmark::AddCustomContext ("talwick_isa", target (true));
    benchmark::AddCustomContext ("talwick_peak_gflops",
                                 std::to_string (cpuMHz() * 1e-3 * peakFlopsPerCycle (runTimeAvx512())) + " (cpu MHz x "
                                     + std::to_string (static_cast<int> (peakFlopsPerCycle (runTimeAvx512())))
                                     + " flop/cycle)");
}

// buildKernelsOnly: the layers use the kernels of the build's own target
// even where the CPU has AVX-512, for comparison.
void runModel (benchmark::State& state, const nlohmann::json& config, bool buildKernelsOnly = false)
{
    registerContext();
    const int block = static_cast<int> (state.range (0));
    const long weights = talwick::cli::waveNetWeightCount (config);
    const bool avx512 = runTimeAvx512() && ! buildKernelsOnly;
    std::unique_ptr<nam::DSP> dsp;
    {
        const nam::wavenet::detail::ScopedFusedKernelSet kernels (avx512 ? FusedKernelSet::Avx512 : FusedKernelSet::Build);
        dsp = nam::get_dsp (talwick::cli::makeWaveNetModel (config));
    }
    dsp->Reset (kRate, block);

    const double frames = talwick::bench::runProcessLoop (state, *dsp, block, kRate);
    const double flopsPerSample = 2.0 * static_cast<double> (weights);
    state.counters["flop_per_sample"] = flopsPerSample;
    const double peak = cpuMHz() * 1e6 * peakFlopsPerCycle (avx512);
    if (peak > 0)
        state.counters["peak_frac"] = benchmark::Counter (frames * flopsPerSample / peak, benchmark::Counter::kIsRate);
    state.SetLabel (target (avx512));
}

void BM_WaveNetStandard (benchmark::State& state) { runModel (state, talwick::cli::standardWaveNetConfig()); }
void BM_WaveNetLite (benchmark::State& state) { runModel (state, talwick::cli::liteWaveNetConfig()); }
void BM_WaveNetStandardBuildKernels (benchmark::State& state)
{
    runModel (state, talwick::cli::standardWaveNetConfig(), true);
}
} // namespace

BENCHMARK (BM_WaveNetStandard)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_WaveNetLite)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_WaveNetStandardBuildKernels)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
