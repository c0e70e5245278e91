#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>

namespace talwick
{
// The editor's moving backdrop: a gradient, three drifting colour glows, 34
// drifting motes and a static layer of panels, wordmark and knob labels.
// Both static layers are drawn once per editor size into images at twice
// the pixel density, so a frame costs a few image draws and 34 dots.
class EditorBackground
{
public:
    static constexpr int kNumMotes = 34;
    static constexpr double kTickSeconds = 1.0 / 24.0;

    struct Mote
    {
        float x = 0, y = 0; // fractions of width and height
        float radius = 1;   // px
        float vx = 0, vy = 0; // fractions per second
        float alpha = 0;
    };

    // Where the editor put the things the static layer draws around.
    struct Layout
    {
        juce::Rectangle<int> logoArea, knobLabelRow, knobPanel, rightColumn, maskRow, comb;
        std::array<juce::Rectangle<int>, 6> labelledKnobs; // taper ... shift
        juce::Rectangle<int> fader;
    };

    EditorBackground();

    // Redraws both static images when the size differs from the one they
    // were made for and is at least 2 x 2. Returns whether it did.
    bool rebuildIfNeeded (int width, int height, const Layout&, const juce::Font& labelFont, const juce::Font& wordmarkFont);

    // Makes the next rebuildIfNeeded redraw at any size: for layout changes
    // that keep the size (the news banner coming or going).
    void invalidate() { lastBackdropSize = {}; }

    // One editor tick: the animation clock moves on by 1/24 s.
    void tick() { clock += kTickSeconds; }

    void paint (juce::Graphics&, int width, int height) const;

    // The parts of the editor outside the comb view and the knob panel: the
    // only places the moving layers show through.
    const juce::Array<juce::Rectangle<int>>& regions() const { return backgroundRegions; }

    double getClock() const { return clock; }
    const std::array<Mote, kNumMotes>& getMotes() const { return motes; }
    const juce::Image& getBackdropImage() const { return backdropImage; }
    const juce::Image& getPanelImage() const { return panelImage; }
    int getRebuildCount() const { return rebuildCount; }

    // The three glow sprites, shared by every editor of the process.
    static const juce::Image& auroraSprite (int index);

private:
    // Copies of the layers at the pixel density of the screen being drawn
    // on, so a frame only blits them: the 2x images are resampled once per
    // size and scale here, not on every frame, and the glows are scaled up
    // from their sprites once per size.
    struct DeviceCache
    {
        float scale = 0.0f;
        int width = 0, height = 0;
        juce::Image backdrop, panels;
        std::array<juce::Image, 3> glows;
    };
    const DeviceCache& deviceCache (float scale, int width, int height) const;

    void rebuildBackdrop (int width, int height, const Layout&, const juce::Font& labelFont, const juce::Font& wordmarkFont);

    juce::Image backdropImage, panelImage;
    juce::Rectangle<int> lastBackdropSize;
    juce::Array<juce::Rectangle<int>> backgroundRegions;
    double clock = 0.0;
    std::array<Mote, kNumMotes> motes;
    int rebuildCount = 0;
    mutable DeviceCache cache;
};
} // namespace talwick
