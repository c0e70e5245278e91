// What the house style costs per paint, in pairs to compare:
// - a knob painted from its cached face against rendering one face (hundreds
//   of spokes), the work the per-size cache saves on every repaint;
// - a frame of glows from the 64 px sprite (at the default and at low
//   resampling quality) against the same glows as radial gradients;
// - one chrome wordmark, the cost its callers cache away.
#include "plugin/style/Ornaments.h"
#include "plugin/style/TalwickLookAndFeel.h"

#include <benchmark/benchmark.h>

namespace
{
struct KnobScene
{
    juce::ScopedJuceInitialiser_GUI juce;
    talwick::TalwickLookAndFeel lnf;
    juce::Slider knob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    juce::Image frame { juce::Image::ARGB, 90, 90, true };

    KnobScene()
    {
        knob.setLookAndFeel (&lnf);
        knob.setBounds (0, 0, 90, 90);
        knob.setValue (knob.getMinimum() + 0.35 * (knob.getMaximum() - knob.getMinimum()));
    }
    ~KnobScene() { knob.setLookAndFeel (nullptr); }

    void paint()
    {
        juce::Graphics g (frame);
        knob.paintEntireComponent (g, false);
    }
};

void BM_KnobPaintCachedFace (benchmark::State& state)
{
    KnobScene scene;
    scene.paint(); // renders and caches the face
    for (auto _ : state)
    {
        scene.paint();
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_KnobPaintCachedFace)->Unit (benchmark::kMicrosecond);

void BM_KnobFaceRender (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state)
        benchmark::DoNotOptimize (talwick::TalwickLookAndFeel::renderKnobFace (156)); // a 90 px knob at 2x
}
BENCHMARK (BM_KnobFaceRender)->Unit (benchmark::kMicrosecond);

constexpr int kGlows = 48; // about as many as the comb view draws per frame

void BM_GlowsFromSprite (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image frame (juce::Image::ARGB, 400, 200, true);
    const auto& sprite = talwick::TalwickLookAndFeel::halo();
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        g.setOpacity (0.6f);
        for (int i = 0; i < kGlows; ++i)
            g.drawImage (sprite, { (float) (i * 8), (float) (i % 5) * 30.0f, 36.0f, 36.0f });
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_GlowsFromSprite)->Unit (benchmark::kMicrosecond);

void BM_GlowsFromSpriteLowQuality (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image frame (juce::Image::ARGB, 400, 200, true);
    const auto& sprite = talwick::TalwickLookAndFeel::halo();
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setOpacity (0.6f);
        for (int i = 0; i < kGlows; ++i)
            g.drawImage (sprite, { (float) (i * 8), (float) (i % 5) * 30.0f, 36.0f, 36.0f });
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_GlowsFromSpriteLowQuality)->Unit (benchmark::kMicrosecond);

void BM_GlowsFromGradient (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image frame (juce::Image::ARGB, 400, 200, true);
    const auto colour = juce::Colour (0xff00e5ff).withMultipliedAlpha (0.6f);
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        for (int i = 0; i < kGlows; ++i)
        {
            const juce::Rectangle<float> r ((float) (i * 8), (float) (i % 5) * 30.0f, 36.0f, 36.0f);
            juce::ColourGradient fade (colour, r.getCentre(), colour.withAlpha (0.0f), r.getCentre().translated (18.0f, 0.0f), true);
            fade.addColour (0.55, colour.withMultipliedAlpha (0x52 / 255.0f));
            g.setGradientFill (fade);
            g.fillEllipse (r);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_GlowsFromGradient)->Unit (benchmark::kMicrosecond);

void BM_ChromeWordmark (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image frame (juce::Image::ARGB, 200, 40, true);
    const juce::Font font = juce::Font (talwick::TalwickLookAndFeel::wordmarkTypeface()).withHeight (19.0f);
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        talwick::drawChromeWordmark (g, font, "TALWICK", { 4.0f, 0.0f, 168.0f, 40.0f },
                                     juce::Justification::centredLeft, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_ChromeWordmark)->Unit (benchmark::kMicrosecond);
} // namespace
