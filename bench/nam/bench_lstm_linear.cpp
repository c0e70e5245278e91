// Real-time factor (seconds of 48 kHz mono audio processed per second of CPU
// time) of the LSTM and Linear models at host block sizes of 64 and 512.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "nam/linear.h"
#include "nam/lstm.h"
#include "tools/talwick/model/WaveNetGenerator.h"

namespace
{
constexpr double kRate = 48000.0;


// Prewarm is switched off before Reset so setup runs nothing on silence. The one buffer is both
// input and output, so from the second iteration on each block processes the previous block's
// output.
void runModel(benchmark::State& state, nam::DSP& model, int block)
{
    model.SetPrewarmOnReset(false);
    model.Reset(kRate, block);
    std::vector<float> buffer = talwick::cli::seededWeights(block, 1, 0.5f);
    float* io[] = {buffer.data()};
    for (auto _ : state)
    {
        model.process(io, io, block);
        // Both calls keep the compiler from dropping the in-place writes as unused.
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    // kIsRate divides by the elapsed time: 1000 iterations of 512 frames are 512000 / 48000 ≈
    // 10.67 s of audio, and doing that in 0.1 s gives an rtf of about 107.
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * block / kRate,
                                               benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * block);
}

// args: hidden size, block size
void BM_Lstm(benchmark::State& state)
{
    const int hidden = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    // The weight count passed to the constructor; for hidden 16 it is 4·16·17 + 6·16 + 16 + 1 =
    // 1088 + 96 + 16 + 1 = 1201 floats.
    const long count = 4L * hidden * (1 + hidden) + 6L * hidden + hidden + 1;
    nam::lstm::LSTM model(1, 1, 1, 1, hidden, talwick::cli::seededWeights(count, 2, 0.3f), kRate);
    runModel(state, model, block);
}
BENCHMARK(BM_Lstm)->ArgNames({"hidden", "block"})->Args({16, 64})->Args({16, 512})->Args({32, 64})->Args({32, 512});

// args: taps, block size, implementation (1 direct, 2 partitioned FFT)
void BM_Linear(benchmark::State& state)
{
    const int taps = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    // range(2) is cast straight to the enum, so the 1 and 2 in the argument lists must match its
    // values.
    const auto impl = static_cast<nam::LinearImplementation>(state.range(2));
    std::vector<float> h = talwick::cli::seededWeights(taps, 3, 1.0f);
    for (int m = 0; m < taps; ++m)
        h[static_cast<size_t>(m)] *= static_cast<float>(std::exp(-6.0 * m / taps));
    nam::Linear model(1, 1, taps, false, h, kRate, impl);
    runModel(state, model, block);
    // Any value other than DIRECT is labelled fft.
    state.SetLabel(impl == nam::LinearImplementation::DIRECT ? "direct" : "fft");
}
// Every pairing of two tap counts, two block sizes and both implementations: eight runs.
BENCHMARK(BM_Linear)
    ->ArgNames({"taps", "block", "impl"})
    ->Args({2048, 64, 1})
    ->Args({2048, 64, 2})
    ->Args({2048, 512, 1})
    ->Args({2048, 512, 2})
    ->Args({8192, 64, 1})
    ->Args({8192, 64, 2})
    ->Args({8192, 512, 1})
    ->Args({8192, 512, 2});
} // namespace
