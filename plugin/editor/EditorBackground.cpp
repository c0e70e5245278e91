/*
 * Draws the editor's animated backdrop in two kinds of work. rebuildIfNeeded and rebuildBackdrop
 * run when the size or layout changes: they paint the sky gradient and the static panel layer into
 * images at twice the size and record the regions outside the comb and knob panel. paint runs each
 * frame and draws from deviceCache, which resamples those images and the shared glow sprites to
 * the screen's physical pixel density once per size and scale. Between the backdrop and the
 * panels, paint places three slowly orbiting glows and the motes, all positioned from the clock
 * that tick advances. Until a rebuild has happened, paint shows only glows and motes.
 */
#include "plugin/editor/EditorBackground.h"

#include "plugin/style/Ornaments.h"

#include <cmath>

namespace talwick
{
namespace
{
// Fills a rounded panel, lays a translucent sheen over it, then strokes a 1 px border and a
// highlight along the top edge; an empty or negative area draws nothing.
void drawPanel (juce::Graphics& g, juce::Rectangle<int> area)
{
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    const auto r = area.toFloat();
    constexpr float radius = 14.0f;
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xb80a162c), r.getY(), juce::Colour (0xc7050b18), r.getBottom()));
    g.fillRoundedRectangle (r, radius);
    // A faint sheen over the body.
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0x1a96beff), r.getY(), juce::Colour (0x0b96beff), r.getBottom()));
    g.fillRoundedRectangle (r, radius);
    g.setColour (juce::Colour (0x21aacdff));
    // The half-pixel inset centres the 1 px stroke inside the area, and jmax keeps the size from
    // going negative for a 1 px area.
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f),
                            juce::jmax (0.0f, r.getHeight() - 1.0f), radius, 1.0f);
    g.setColour (juce::Colour (0x42dcf0ff));
    // The highlight starts and ends one radius in from each side, so it stays on the straight part
    // of the top edge and clear of the corners.
    g.drawLine (r.getX() + radius, r.getY() + 1.0f, r.getRight() - radius, r.getY() + 1.0f, 1.0f);
}

// Styled like a panel, but the radius is half the height, so the row's ends are fully round.
void drawMaskRow (juce::Graphics& g, juce::Rectangle<int> area)
{
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    const auto r = area.toFloat();
    const float radius = r.getHeight() * 0.5f;
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xbf02060e), r.getY(), juce::Colour (0x990a162a), r.getBottom()));
    g.fillRoundedRectangle (r, radius);
    g.setColour (juce::Colour (0x1faacdff));
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f),
                            juce::jmax (0.0f, r.getHeight() - 1.0f), radius, 1.0f);
}

// Wraps any value into [0, 1), negatives included: -0.25 gives 0.75, so a mote drifting off the
// top comes back at the bottom.
float fractionalPart (double v)
{
    return static_cast<float> (v - std::floor (v));
}
} // namespace

EditorBackground::EditorBackground()
{
    // A fixed seed: every editor shows the same sky.
    juce::Random random (45262);
    // Each mote gets a start anywhere in the unit square, a radius of 0.8 to 3.4 px, a sideways
    // speed within ±0.0065 and a base alpha of 0.04 to 0.16.
    for (auto& m : motes)
    {
        m.x = random.nextFloat();
        m.y = random.nextFloat();
        m.radius = random.nextFloat() * 2.6f + 0.8f;
        m.vx = (random.nextFloat() - 0.5f) * 0.013f;
        const float u = random.nextFloat();
        const float v = random.nextFloat();
        // The upward speed lies between 0.007 and 0.019 of the height per second.
        m.vy = -(0.012f * u) - 0.007f; // always drifting upward
        m.alpha = 0.12f * v + 0.04f;
    }
}

// The sprites are built on the first call as function-local statics and then kept; an index
// outside 0..2 is clamped to the nearest sprite.
const juce::Image& EditorBackground::auroraSprite (int index)
{
    static const std::array<juce::Image, 3> sprites { makeHaloImage (juce::Colour (0xff008cff)),
                                                      makeHaloImage (juce::Colour (0xff00e5ff)),
                                                      makeHaloImage (juce::Colour (0xffff2ec4)) };
    return sprites[(size_t) juce::jlimit (0, 2, index)];
}

bool EditorBackground::rebuildIfNeeded (int width, int height, const Layout& layout,
                                        const juce::Font& labelFont, const juce::Font& wordmarkFont)
{
    // Sizes under 2 px either way are skipped, and so is a size equal to the last one built,
    // unless invalidate has emptied it.
    if (width < 2 || height < 2 || lastBackdropSize == juce::Rectangle<int> (width, height))
        return false;
    rebuildBackdrop (width, height, layout, labelFont, wordmarkFont);
    return true;
}

void EditorBackground::rebuildBackdrop (int width, int height, const Layout& layout,
                                        const juce::Font& labelFont, const juce::Font& wordmarkFont)
{
    lastBackdropSize = { width, height };
    ++rebuildCount;
    // Emptying the device cache leaves its backdrop invalid, so the next paint resamples the new
    // images.
    cache = {};
    const auto w = static_cast<float> (width), h = static_cast<float> (height);
    // Drawing uses editor coordinates, scaled onto images twice the editor's size.
    const auto toDevice = juce::AffineTransform::scale (2.0f);

    // This image is not cleared, because the sky fill covers every pixel. The panel image below is
    // cleared to transparent, so only its drawn parts cover the moving layers.
    backdropImage = juce::Image (juce::Image::ARGB, 2 * width, 2 * height, false);
    {
        juce::Graphics g (backdropImage);
        g.addTransform (toDevice);
        juce::ColourGradient sky (juce::Colour (0xff071224), 0.0f, 0.0f, juce::Colour (0xff060f20), w, h, false);
        sky.addColour (0.55, juce::Colour (0xff040a18));
        g.setGradientFill (sky);
        g.fillRect (0.0f, 0.0f, w, h);
    }

    panelImage = juce::Image (juce::Image::ARGB, 2 * width, 2 * height, true);
    {
        juce::Graphics g (panelImage);
        g.addTransform (toDevice);
        drawPanel (g, layout.knobPanel);
        drawPanel (g, layout.rightColumn);
        drawMaskRow (g, layout.maskRow);

        const juce::Rectangle<float> logo ((float) layout.logoArea.getX() + 4.0f, (float) layout.logoArea.getY(),
                                           168.0f, (float) layout.logoArea.getHeight());
        drawChromeWordmark (g, wordmarkFont, "TALWICK", logo, juce::Justification::centredLeft, true);

        g.setColour (juce::Colour (0xffc3d8f4));
        g.setFont (labelFont);
        // The six texts pair by index with layout.labelledKnobs. Each is centred on the knob label
        // row, in a box 5 px wider than its knob on both sides.
        static const char* const labels[] = { "TAPER", "Q", "DECAY", "DYNAMICS", "TILT", "SHIFT" };
        for (size_t i = 0; i < layout.labelledKnobs.size(); ++i)
        {
            const auto& knob = layout.labelledKnobs[i];
            g.drawFittedText (labels[i], knob.getX() - 5, layout.knobLabelRow.getY(), knob.getWidth() + 10,
                              layout.knobLabelRow.getHeight(), juce::Justification::centred, 1, 0.55f);
        }
        g.drawFittedText ("GAIN", layout.fader.getX(), layout.rightColumn.getY() + 8, layout.fader.getWidth(), 14,
                          juce::Justification::centred, 1, 0.55f);
    }

    // Rebuilds the list regions() returns: the strip above the comb, the comb's left and right
    // margins, the gap between comb and knob panel, the margins beside the knob panel and the area
    // below it.
    const auto& comb = layout.comb;
    backgroundRegions.clearQuick();
    backgroundRegions.add ({ 0, 0, width, comb.getY() });
    backgroundRegions.add ({ 0, comb.getY(), comb.getX(), comb.getHeight() });
    backgroundRegions.add ({ comb.getRight(), comb.getY(), width - comb.getRight(), comb.getHeight() });
    if (layout.knobPanel.getY() - comb.getBottom() > 0)
        backgroundRegions.add ({ 0, comb.getBottom(), width, layout.knobPanel.getY() - comb.getBottom() });
    // Beside the knob panel too: the margin and the lower right column would
    // otherwise keep motes frozen in that band.
    const auto& knobs = layout.knobPanel;
    if (knobs.getX() > 0)
        backgroundRegions.add ({ 0, knobs.getY(), knobs.getX(), knobs.getHeight() });
    if (width - knobs.getRight() > 0)
        backgroundRegions.add ({ knobs.getRight(), knobs.getY(), width - knobs.getRight(), knobs.getHeight() });
    if (height - knobs.getBottom() > 0)
        backgroundRegions.add ({ 0, knobs.getBottom(), width, height - knobs.getBottom() });
}

namespace
{
// Draws source into a new image of the given size with high-quality resampling; a size of 0
// becomes 1 px.
juce::Image resampled (const juce::Image& source, int width, int height)
{
    if (source.getWidth() == width && source.getHeight() == height)
        return source; // already at that density (a 2x screen): share it
    juce::Image out (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (source, out.getBounds().toFloat());
    return out;
}

// The glow radii as fractions of the editor width.
constexpr float kGlowRadius[] = { 0.4f, 0.34f, 0.3f };
} // namespace

// The cache is reused while scale and size match and it holds a backdrop; otherwise every layer is
// resampled. Example: an 800 x 600 editor at scale 1.5 gets 1200 x 900 layers, and glow 0 gets a
// side of 2 x 0.4 x 800 x 1.5 = 960 px, its diameter in device pixels.
const EditorBackground::DeviceCache& EditorBackground::deviceCache (float scale, int width, int height) const
{
    if (cache.scale == scale && cache.width == width && cache.height == height && cache.backdrop.isValid())
        return cache;
    cache.scale = scale;
    cache.width = width;
    cache.height = height;
    const int pw = juce::roundToInt ((float) width * scale), ph = juce::roundToInt ((float) height * scale);
    cache.backdrop = backdropImage.isValid() ? resampled (backdropImage, pw, ph) : juce::Image();
    cache.panels = panelImage.isValid() ? resampled (panelImage, pw, ph) : juce::Image();
    for (int i = 0; i < 3; ++i)
    {
        const int side = juce::roundToInt (2.0f * kGlowRadius[i] * (float) width * scale);
        cache.glows[(size_t) i] = resampled (auroraSprite (i), side, side);
    }
    return cache;
}

void EditorBackground::paint (juce::Graphics& g, int width, int height) const
{
    const auto w = static_cast<float> (width), h = static_cast<float> (height);
    // The scale is clamped to 0.25..8 before it sizes the cached layers.
    const float scale = juce::jlimit (0.25f, 8.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto& layers = deviceCache (scale, width, height);

    // Everything below is drawn in device pixels, whole-pixel aligned, so the
    // renderer copies images instead of resampling them.
    juce::Graphics::ScopedSaveState saved (g);
    // Undoing the scale makes one unit one device pixel, which is why sizes and positions below
    // are multiplied by scale.
    g.addTransform (juce::AffineTransform::scale (1.0f / scale));
    auto blit = [&g] (const juce::Image& image, float x, float y) {
        if (image.isValid())
            g.drawImageAt (image, juce::roundToInt (x), juce::roundToInt (y));
    };

    blit (layers.backdrop, 0.0f, 0.0f);

    const double t = clock;
    // Each glow centre wanders around a base point of (0.28, 0.28), (0.74, 0.36) or (0.5, 0.8) of
    // the editor, by at most 0.07 of its size; at t = 0 the first sits at 0.28 w, 0.33 h.
    const juce::Point<float> centres[] = {
        { w * (float) (0.28 + 0.06 * std::sin (0.07 * t)), h * (float) (0.28 + 0.05 * std::cos (0.05 * t)) },
        { w * (float) (0.74 + 0.05 * std::cos (0.06 * t)), h * (float) (0.36 + 0.06 * std::sin (0.045 * t)) },
        { w * (float) (0.5 + 0.07 * std::sin (0.04 * t)), h * (float) (0.8 + 0.05 * std::cos (0.055 * t)) },
    };
    const float opacities[] = { 0.11f, 0.07f, 0.05f };
    for (size_t i = 0; i < 3; ++i)
    {
        const float radius = kGlowRadius[i] * w;
        g.setOpacity (opacities[i]);
        // The sprite's top-left corner sits one glow radius up and left of its centre, converted
        // to device pixels.
        blit (layers.glows[i], (centres[i].x - radius) * scale, (centres[i].y - radius) * scale);
    }

    const juce::Colour moteColour (0xffa0dcff);
    for (const auto& m : motes)
    {
        // The position is the start plus velocity times clock seconds, wrapped into the editor,
        // then scaled to device pixels.
        const float px = fractionalPart (m.x + m.vx * t) * w * scale;
        const float py = fractionalPart (m.y + m.vy * t) * h * scale;
        const float r = m.radius * scale;
        // Brightness pulses between 0.4 and 1.0 of the mote's alpha; the 40 x m.x term gives each
        // mote its own phase.
        const float b = juce::jlimit (0.0f, 1.0f, (float) (0.3 * std::sin (40.0 * m.x + 1.2 * t) + 0.7) * m.alpha);
        g.setColour (moteColour.withAlpha (b));
        g.fillEllipse (px - r, py - r, 2.0f * r, 2.0f * r);
    }

    // Resets the alpha left over from the last mote colour, so the panel layer is drawn fully
    // opaque.
    g.setOpacity (1.0f);
    blit (layers.panels, 0.0f, 0.0f);
}
} // namespace talwick
