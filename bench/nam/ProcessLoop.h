#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "nam/dsp.h"

namespace talwick::bench
{
// Runs a prepared model over one block per iteration, in place, and reports
// how many seconds of audio at `rate` it processes per second (RTF). Returns
// the frames processed, for counters of the caller's own.
inline double runProcessLoop (benchmark::State& state, nam::DSP& dsp, int block, double rate)
{
    std::vector<float> buffer (static_cast<size_t> (block));
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = 0.3f * static_cast<float> (std::sin (0.01 * static_cast<double> (i)));
    float* ptr = buffer.data();
    for (auto _ : state)
    {
        dsp.process (&ptr, &ptr, block);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
        // Keep the signal alive (the output is fed back in place).
        buffer[0] = 0.3f;
    }
    const double frames = static_cast<double> (state.iterations()) * block;
    state.counters["RTF"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
    return frames;
}
} // namespace talwick::bench
