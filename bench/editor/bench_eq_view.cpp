// What the comb view costs on the message thread in a 1240 x 660 editor
// (the view itself is 1044 x 450 there) with 64 dots over a live chord
// spectrum: one 16 ms tick (draining 16 ms of 48 kHz audio and analysing
// it) and one full paint, each with HARMONICS off (cool palette, arg 0) and
// on (warm palette, arg 1). "budget" is the share of one 16 ms period.
#include "tools/talwick/gui/GuiSession.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSamplesPerTick = 768; // 16 ms at 48 kHz

std::unique_ptr<talwick::cli::GuiSession> openWith64Dots (bool harmonics)
{
    talwick::cli::GuiOptions o;
    o.size = juce::Point<int> (1240, 660);
    o.plugin.sets = { { "harmonics", harmonics ? "1" : "0" } };
    auto s = std::make_unique<talwick::cli::GuiSession> (o);
    // Published by hand (no audio runs here): 64 dots from 60 Hz to 16 kHz,
    // boosted, half active, so halos, rings and the curve all have work.
    auto& p = s->getProcessor();
    for (size_t i = 0; i < 64; ++i)
    {
        p.dotFreqHz[i] = static_cast<float> (60.0 * std::pow (16000.0 / 60.0, static_cast<double> (i) / 63.0));
        p.dotGainDb[i] = 9.0f;
        p.dotQ[i] = 24.0f;
        p.dotActivity[i] = 0.5f;
    }
    p.dotCount = 64;
    s->getEditor().getEqView().setSelection ({ 10, 11, 12, 13 });
    return s;
}

// A held C major chord with overtones, as the output scope would carry it.
struct Chord
{
    std::vector<float> samples;
    size_t pos = 0;

    Chord() : samples (static_cast<size_t> (kRate))
    {
        const double notes[] = { 130.81, 164.81, 196.0, 261.63, 329.63 };
        for (size_t i = 0; i < samples.size(); ++i)
        {
            double v = 0.0;
            for (double f : notes)
                for (int h = 1; h <= 6; ++h)
                    v += std::sin (2.0 * 3.14159265358979323846 * f * h * static_cast<double> (i) / kRate) / h;
            samples[i] = static_cast<float> (0.05 * v);
        }
    }

    void feed (talwick::ScopeFifo& scope)
    {
        if (pos + kSamplesPerTick > samples.size())
            pos = 0;
        scope.push (samples.data() + pos, kSamplesPerTick);
        pos += kSamplesPerTick;
    }
};

benchmark::Counter budgetShare (benchmark::State& state, double budgetSeconds)
{
    return benchmark::Counter (static_cast<double> (state.iterations()) * budgetSeconds,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void warmUp (talwick::cli::GuiSession& s, Chord& chord)
{
    auto& view = s.getEditor().getEqView();
    for (int i = 0; i < 60; ++i)
    {
        chord.feed (s.getProcessor().outputScope);
        view.timerCallback();
    }
}

void BM_CombViewTick (benchmark::State& state)
{
    auto s = openWith64Dots (state.range (0) != 0);
    auto& view = s->getEditor().getEqView();
    Chord chord;
    warmUp (*s, chord);
    for (auto _ : state)
    {
        chord.feed (s->getProcessor().outputScope);
        view.timerCallback();
        benchmark::ClobberMemory();
    }
    state.counters["budget"] = budgetShare (state, 0.016);
}
BENCHMARK (BM_CombViewTick)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

void BM_CombViewPaint (benchmark::State& state)
{
    auto s = openWith64Dots (state.range (0) != 0);
    auto& view = s->getEditor().getEqView();
    Chord chord;
    warmUp (*s, chord);
    juce::Image frame (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        view.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
    state.counters["budget"] = budgetShare (state, 0.016);
    state.counters["width"] = view.getWidth();
    state.counters["height"] = view.getHeight();
}
BENCHMARK (BM_CombViewPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
