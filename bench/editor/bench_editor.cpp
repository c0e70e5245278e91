// What the editor costs on the message thread at 1240 x 660: one background
// frame, one whole-editor repaint, and one second of idle timer ticks with
// the repaints they ask for. "budget" is the share of the time available:
// one 41 ms editor period for a frame, one second for the idle second.
#include "tools/talwick/gui/GuiSession.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
std::unique_ptr<talwick::cli::GuiSession> openEditor()
{
    talwick::cli::GuiOptions o;
    o.size = juce::Point<int> (1240, 660);
    return std::make_unique<talwick::cli::GuiSession> (o);
}

// Seconds per iteration divided by the budget.
benchmark::Counter budgetShare (benchmark::State& state, double budgetSeconds)
{
    return benchmark::Counter (static_cast<double> (state.iterations()) * budgetSeconds,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BackgroundFrame (benchmark::State& state)
{
    auto s = openEditor();
    auto& editor = s->getEditor();
    juce::Image frame (juce::Image::ARGB, 1240, 660, true);
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        editor.getBackground().paint (g, 1240, 660);
        benchmark::ClobberMemory();
    }
    state.counters["budget"] = budgetShare (state, 0.041);
}
BENCHMARK (BM_BackgroundFrame)->Unit (benchmark::kMillisecond);

void BM_WholeEditorRepaint (benchmark::State& state)
{
    auto s = openEditor();
    auto& editor = s->getEditor();
    juce::Image frame (juce::Image::ARGB, 1240, 660, true);
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        editor.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
    state.counters["budget"] = budgetShare (state, 0.041);
}
BENCHMARK (BM_WholeEditorRepaint)->Unit (benchmark::kMillisecond);

// 24 editor ticks with no audio and no mouse: each tick's callback plus
// painting exactly the areas it invalidated, as a host would.
void BM_IdleTimersPerSecond (benchmark::State& state)
{
    auto s = openEditor();
    auto& editor = s->getEditor();
    auto& window = s->getWindow();
    juce::Image frame (juce::Image::ARGB, 1240, 660, true);
    window.takeDirtyRegion();
    double paintedPixels = 0.0;
    for (auto _ : state)
    {
        for (int tick = 0; tick < 24; ++tick)
        {
            for (auto& t : editor.steppableTimers())
                if (t.isRunning())
                    t.fire();
            const auto dirty = window.takeDirtyRegion();
            for (const auto& r : dirty)
                paintedPixels += r.getWidth() * (double) r.getHeight();
            juce::Graphics g (frame);
            g.reduceClipRegion (dirty);
            window.paintEntireComponent (g, true);
        }
        benchmark::ClobberMemory();
    }
    state.counters["budget"] = budgetShare (state, 1.0);
    state.counters["painted_share"] = paintedPixels / (static_cast<double> (state.iterations()) * 24.0 * 1240.0 * 660.0);
}
BENCHMARK (BM_IdleTimersPerSecond)->Unit (benchmark::kMillisecond);
} // namespace

// JUCE must shut down before the statics its caches register at run time
// (glyphs, images) go, so it lives in main rather than in a static.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
