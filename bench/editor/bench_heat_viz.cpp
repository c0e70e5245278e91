// The HEAT visualiser's cost on the message thread at its 1240 x 856 size
// (734 x 174): one 40 ms tick that analyses one 1024-sample frame, and one
// paint of the 111 ridge lines. "budget" is the share of the 40 ms period.
#include "tools/talwick/gui/GuiSession.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
std::unique_ptr<talwick::cli::GuiSession> openWithHeat()
{
    talwick::cli::GuiOptions o;
    o.plugin.sets = { { "heatMode", "2" } };
    return std::make_unique<talwick::cli::GuiSession> (o);
}

benchmark::Counter budgetShare (benchmark::State& state)
{
    return benchmark::Counter (static_cast<double> (state.iterations()) * 0.040, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<float> noiseFrame()
{
    std::vector<float> frame (1024);
    juce::Random random (7);
    for (auto& x : frame)
        x = random.nextFloat() * 0.5f - 0.25f;
    return frame;
}

void BM_HeatVizTick (benchmark::State& state)
{
    auto s = openWithHeat();
    auto& viz = s->getEditor().getHeatPanel().getViz();
    viz.stopTimer(); // fired by hand below
    auto& scope = s->getProcessor().heatScope;
    const auto frame = noiseFrame();
    for (auto _ : state)
    {
        state.PauseTiming();
        scope.push (frame.data(), (int) frame.size());
        state.ResumeTiming();
        viz.timerCallback();
    }
    state.counters["budget"] = budgetShare (state);
}
BENCHMARK (BM_HeatVizTick)->Unit (benchmark::kMicrosecond);

void BM_HeatVizPaint (benchmark::State& state)
{
    auto s = openWithHeat();
    auto& viz = s->getEditor().getHeatPanel().getViz();
    viz.stopTimer();
    auto& scope = s->getProcessor().heatScope;
    const auto frame = noiseFrame();
    for (int i = 0; i < 14; ++i) // a full landscape
    {
        scope.push (frame.data(), (int) frame.size());
        viz.timerCallback();
    }
    juce::Image image (juce::Image::ARGB, viz.getWidth(), viz.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        viz.paint (g);
        benchmark::ClobberMemory();
    }
    state.counters["budget"] = budgetShare (state);
}
BENCHMARK (BM_HeatVizPaint)->Unit (benchmark::kMicrosecond);
} // namespace
