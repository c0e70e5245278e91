#include "plugin/heat/FastTanh.h"
#include "plugin/heat/HalfBand.h"
#include "plugin/heat/HeatStage.h"
#include "plugin/heat/NamBridge.h"
#include "plugin/heat/ResamplingContainer.h"
#include "tools/talwick/model/WaveNetGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

using namespace talwick::dsp;

namespace
{
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

struct StereoBlock
{
    std::vector<float> l, r, srcL, srcR;
    StereoBlock() : l (kBlock), r (kBlock), srcL (kBlock), srcR (kBlock)
    {
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> d (-0.3f, 0.3f);
        for (int i = 0; i < kBlock; ++i)
        {
            srcL[static_cast<std::size_t> (i)] = d (rng);
            srcR[static_cast<std::size_t> (i)] = d (rng);
        }
    }
    // Fresh input each block, so nothing settles into a trivial state.
    void refill()
    {
        l = srcL;
        r = srcR;
    }
};

// The least any 2x machine can cost: interpolate, one tanh per 2x sample,
// decimate, for two channels. Batched = the four tanh of a frame in one
// vector call, as the machines do it; otherwise four scalar std::tanh.
template <bool Batched>
struct Floor
{
    HalfBand hb[2];
    void process (StereoBlock& s) noexcept
    {
        float* ch[2] = { s.l.data(), s.r.data() };
        for (int i = 0; i < kBlock; ++i)
        {
            double v[4];
            hb[0].interpolate (ch[0][i], v[0], v[1]);
            hb[1].interpolate (ch[1][i], v[2], v[3]);
            if constexpr (Batched)
                tanh4 (v);
            else
                for (double& x : v)
                    x = std::tanh (x);
            ch[0][i] = static_cast<float> (hb[0].decimate (v[0], v[1]));
            ch[1][i] = static_cast<float> (hb[1].decimate (v[2], v[3]));
        }
    }
};

// Thread CPU time: the build machine is shared, and wall time would charge
// other processes' work to the code under test.
double cpuNs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1e9 + static_cast<double> (t.tv_nsec);
}

template <typename Body>
double nsPerFrame (benchmark::State& state, Body&& body)
{
    std::int64_t frames = 0;
    const double t0 = cpuNs();
    for (auto _ : state)
    {
        body();
        frames += kBlock;
    }
    const double t1 = cpuNs();
    state.SetItemsProcessed (frames);
    return frames > 0 ? (t1 - t0) / static_cast<double> (frames) : 0.0;
}

// Timed once per run, outside the framework, so every machine can report
// its ratio to the floor even when run on its own with a filter.
template <bool Batched>
double floorNsPerFrame()
{
    static const double ns = [] {
        Floor<Batched> f;
        StereoBlock s;
        for (int k = 0; k < 200; ++k)
        {
            s.refill();
            f.process (s);
        }
        double best = 1e30;
        for (int rep = 0; rep < 5; ++rep)
        {
            const double t0 = cpuNs();
            for (int k = 0; k < 400; ++k)
            {
                s.refill();
                f.process (s);
                benchmark::DoNotOptimize (s.l.data());
            }
            best = std::min (best, (cpuNs() - t0) / (400.0 * kBlock));
        }
        return best;
    }();
    return ns;
}

template <bool Batched>
void BM_HeatFloor (benchmark::State& state)
{
    Floor<Batched> f;
    StereoBlock s;
    const double ns = nsPerFrame (state, [&] {
        s.refill();
        f.process (s);
        benchmark::DoNotOptimize (s.l.data());
    });
    state.counters["ns_per_frame"] = ns;
}
BENCHMARK_TEMPLATE (BM_HeatFloor, false)->Name ("BM_HeatFloor/std_tanh");
BENCHMARK_TEMPLATE (BM_HeatFloor, true)->Name ("BM_HeatFloor/tanh4");

class WireAmp : public ExternalAmp
{
public:
    void setType (int) override {}
    void processMono (float*, int) override {}
};

// Default control values of each machine (Heat 100).
HeatParams machineParams (int mode)
{
    HeatParams p;
    p.mode = mode;
    p.heat = 100.0;
    switch (static_cast<HeatMode> (mode))
    {
        case HeatMode::Amp: p.a = 3.0; p.b = 45.0; break;
        case HeatMode::Tape: p.a = 20.0; p.b = 15.0; break;
        case HeatMode::Tube: p.a = 30.0; p.b = 25.0; break;
        case HeatMode::Cassette: p.a = 40.0; p.b = 10.0; break;
        case HeatMode::Vinyl: p.a = 35.0; p.b = 12.0; break;
        case HeatMode::Off: break;
    }
    return p;
}

// Runs the stage over fresh stereo blocks and reports ns per frame, also as a
// multiple of the std::tanh floor; returns ns per frame.
double runStage (benchmark::State& state, HeatStage& stage, const HeatParams& p)
{
    StereoBlock s;
    const double ns = nsPerFrame (state, [&] {
        s.refill();
        float* io[2] = { s.l.data(), s.r.data() };
        stage.process (io, 2, kBlock, p);
        benchmark::DoNotOptimize (s.l.data());
    });
    state.counters["ns_per_frame"] = ns;
    state.counters["x_floor"] = ns / floorNsPerFrame<false>();
    return ns;
}

// range(0): mode; range(1): Heat Color; range(2): 1 = Amp through a wire amp.
void BM_HeatMachine (benchmark::State& state)
{
    auto stage = std::make_unique<HeatStage>();
    stage->prepare (kRate, kBlock);
    WireAmp wire;
    if (state.range (2) != 0)
        stage->setAmp (&wire, 0);
    HeatParams p = machineParams (static_cast<int> (state.range (0)));
    p.color = static_cast<double> (state.range (1));
    const double ns = runStage (state, *stage, p);
    state.counters["x_floor_tanh4"] = ns / floorNsPerFrame<true>();
}
BENCHMARK (BM_HeatMachine)
    ->ArgNames ({ "mode", "color", "model" })
    ->Args ({ 1, 0, 0 })  // Amp, built-in shaper
    ->Args ({ 2, 0, 0 })  // Tape
    ->Args ({ 3, 0, 0 })  // Tube
    ->Args ({ 4, 0, 0 })  // Cassette
    ->Args ({ 5, 0, 0 })  // Vinyl
    ->Args ({ 2, 50, 0 }) // Tape with Heat Color
    ->Args ({ 1, 0, 1 }); // Amp path around a wire (envelope, gate, mix)

// The Amp machine with a real model: the lite WaveNet (trained at 48 kHz)
// through the bridge, in a 48 kHz host (direct) and a 44.1 kHz host
// (resampled). The model file goes to a scratch folder under the system's
// temporary directory.
void BM_HeatAmpWaveNet (benchmark::State& state)
{
    const double host = static_cast<double> (state.range (0));
    const auto dir = std::filesystem::temp_directory_path() / "talwick_bench_heat_models";
    std::filesystem::create_directories (dir);
    {
        talwick::cli::WaveNetWeightOptions options;
        options.sampleRate = 48000.0;
        std::ofstream (dir / "lite.nam") << talwick::cli::makeWaveNetModel (talwick::cli::liteWaveNetConfig(), options).dump();
    }
    talwick::NamBridge bridge ({ dir });
    bridge.prepare (host, kBlock);
    std::error_code ec;
    std::filesystem::remove_all (dir, ec);
    if (! bridge.isReady())
    {
        state.SkipWithError ("model did not load");
        return;
    }
    auto stage = std::make_unique<HeatStage>();
    stage->prepare (host, kBlock);
    stage->setAmp (&bridge, bridge.getLatency());
    HeatParams p = machineParams (static_cast<int> (HeatMode::Amp));
    runStage (state, *stage, p);
}
BENCHMARK (BM_HeatAmpWaveNet)->ArgName ("host")->Arg (48000)->Arg (44100);

// Mono pass-through model inside a 44.1 kHz host for a 48 kHz model.
void BM_ResamplingContainerWire (benchmark::State& state)
{
    ResamplingContainer<float, 1, 12> c (48000.0);
    c.Reset (44100.0, kBlock);
    StereoBlock s;
    std::vector<float> out (kBlock);
    const float* in = s.srcL.data();
    float* o = out.data();
    const double ns = nsPerFrame (state, [&] {
        c.ProcessBlock (&in, &o, kBlock, [] (float** i, float** q, int m) {
            for (int k = 0; k < m; ++k)
                q[0][k] = i[0][k];
        });
        benchmark::DoNotOptimize (out.data());
    });
    state.counters["ns_per_frame"] = ns;
}
BENCHMARK (BM_ResamplingContainerWire);
} // namespace
