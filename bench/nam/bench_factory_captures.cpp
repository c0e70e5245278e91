// The shipped factory amp captures (resources/models) through the engine:
// real-time factor at 48 kHz, per file and block size.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "bench/nam/ProcessLoop.h"
#include "nam/get_dsp.h"

namespace
{
// Passed both to Reset and to the process loop, so the captures are sized and measured at the same
// rate.
constexpr double kRate = 48000.0;
// Indexed by runCapture; the four wrappers below pass 0 to 3, so this order must match theirs.
const char* const kFiles[] = { "1 Clean.nam", "2 Edge.nam", "3 Crunch.nam", "4 Lead.nam" };

void runCapture (benchmark::State& state, int index)
{
    const int block = static_cast<int> (state.range (0));
    // Read from the checkout that TALWICK_SOURCE_DIR names, on every runCapture call, so the
    // benchmarks need its resources/models folder at run time.
    auto dsp = nam::get_dsp (std::filesystem::path (TALWICK_SOURCE_DIR) / "resources" / "models" / kFiles[index]);
    // Sized for exactly this block before the timed loop starts.
    dsp->Reset (kRate, block);
    talwick::bench::runProcessLoop (state, *dsp, block, kRate);
    state.SetLabel (kFiles[index]);
}

void BM_CaptureClean (benchmark::State& s) { runCapture (s, 0); }
void BM_CaptureEdge (benchmark::State& s) { runCapture (s, 1); }
void BM_CaptureCrunch (benchmark::State& s) { runCapture (s, 2); }
void BM_CaptureLead (benchmark::State& s) { runCapture (s, 3); }
} // namespace

// Each capture runs at a 64- and a 512-frame block, reported in microseconds.
BENCHMARK (BM_CaptureClean)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_CaptureEdge)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_CaptureCrunch)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_CaptureLead)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
