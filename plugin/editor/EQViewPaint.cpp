// The comb view's drawing, back to front. Paint only reads: the analysis
// ran on the timer, and the dots are read from the processor's atomics.
#include "plugin/editor/EQView.h"

#include "plugin/PluginProcessor.h"
#include "plugin/editor/CombMapping.h"
#include "plugin/style/Colours.h"
#include "plugin/style/TalwickLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace talwick
{
namespace
{
using juce::Colour;

// The spectrum's look in the cool palette and in the warm one HARMONICS uses.
struct SpectrumPalette
{
    // The back and middle layers each fade between two colours; the front one adds a middle stop.
    Colour backTop, backBottom;
    Colour middleTop, middleBottom;
    Colour frontTop, frontMid, frontBottom;
    Colour outline, glow;
    // Refers to the look-and-feel's halo image instead of holding its own.
    const juce::Image& halo;
};

SpectrumPalette paletteFor (bool warm)
{
    // The two palettes differ only in their colours. Paint picks the warm one when HARMONICS is
    // above 0.5.
    if (warm)
        return { Colour (0xa87828be), Colour (0x05461e8c), Colour (0xb2dc4696), Colour (0x087828a0),
                 Colour (0xe6ffe05c), Colour (0x80ff842c), Colour (0x0a9634be),
                 Colour (0xffffd778), Colour (0xffff9632), TalwickLookAndFeel::warmHalo() };
    return { Colour (0x99505aeb), Colour (0x052d3cb4), Colour (0xa60096ff), Colour (0x08005ac8),
             Colour (0xd93cf0ff), Colour (0x5900beff), Colour (0x050078c8),
             Colour (0xffaaf8ff), Colour (0xff00c8ff), TalwickLookAndFeel::halo() };
}

// The view's edges, 20 Hz and 20 kHz, get no line.
constexpr float kGridHz[] = { 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f };

juce::String gridLabel (float hz)
{
    // 50 gives "50", 2000 gives "2k" and 10000 gives "10k". The division truncates, which is exact
    // for every value in kGridHz.
    return hz < 1000.0f ? juce::String (static_cast<int> (hz)) : juce::String (static_cast<int> (hz / 1000.0f)) + "k";
}

// Follows the points with quadratic segments through their midpoints (each
// point is a control point), then straight to the last one.
void addSmoothedPoints (juce::Path& path, const juce::Point<float>* points, int count)
{
    // Each point is a control point and each segment ends at the midpoint with the next one. The
    // curve therefore passes through the midpoints, not through the points themselves.
    for (int k = 0; k + 1 < count; ++k)
    {
        const auto mid = (points[k] + points[k + 1]) * 0.5f;
        path.quadraticTo (points[k], mid);
    }
    // count must be at least 1, since the last point is always read.
    path.lineTo (points[count - 1]);
}

void drawHalo (juce::Graphics& g, const juce::Image& halo, juce::Point<float> centre, float radius, float opacity)
{
    // The halo image is stretched to a square of side 2 * radius, centred on the point.
    g.setOpacity (juce::jlimit (0.0f, 1.0f, opacity));
    g.drawImage (halo, juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre), juce::RectanglePlacement::stretchToFit);
}
} // namespace

juce::Point<float> EQView::spectrumPoint (int k, float w, float h) const
{
    const auto& c = analyser.columns();
    constexpr int last = SpectrumAnalyser::kColumns - 1;
    // The neighbours are clamped at the ends, so the end columns repeat themselves.
    const float left = c[(size_t) std::max (k - 1, 0)];
    const float right = c[(size_t) std::min (k + 1, last)];
    // This is 1-2-1 smoothing. For example, columns 0.2, 0.6, 0.2 give 0.4 for the middle one.
    const float level = 0.25f * left + 0.5f * c[(size_t) k] + 0.25f * right;
    const float baseline = h - 16.0f;
    // The baseline sits 16 px above the bottom, and a level of 1 rises 0.4 * h above it. Column 0
    // lands at x = 0 and the last column at x = w.
    return { static_cast<float> (k) * w / static_cast<float> (last), baseline - level * 0.4f * h };
}

void EQView::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    const bool warm = rawParam (harmonicsValue, 0.0f) > 0.5f;

    // Each step draws over the ones before it, so this order is the stacking order.
    paintStaticLayer (g, w, h);
    paintSpectrum (g, w, h, warm);
    paintSparkles (g, w, h, warm);
    paintBaselineGlow (g, w, h, warm);
    if (rawParam (limiterValue, 0.0f) > 0.5f)
        paintLimiterCeiling (g, w, h);
    paintResponse (g, w, h);
    paintRange (g, w, h);
    paintDots (g, w, h);
    paintLasso (g);

    // A faint hairline along the top edge.
    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x14)));
    g.drawLine (1.0f, 0.5f, w - 1.0f, 0.5f, 1.0f);
}

void EQView::paintStaticLayer (juce::Graphics& g, float w, float h)
{
    // Made at the context's pixel scale, so a high-density screen gets a
    // sharp copy; at scale 1 drawing it is a plain copy of the same pixels.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int pw = juce::roundToInt (w * scale), ph = juce::roundToInt (h * scale);
    if (pw < 1 || ph < 1)
        return;
    // The layer is rebuilt only when the pixel size or the scale changes; otherwise the cached
    // pixels are drawn.
    if (staticLayer.getWidth() != pw || staticLayer.getHeight() != ph || staticLayerScale != scale)
    {
        // An RGB image with no alpha is enough, because the backdrop fills every pixel.
        staticLayer = juce::Image (juce::Image::RGB, pw, ph, false);
        staticLayerScale = scale;
        juce::Graphics layer (staticLayer);
        // Scaling the layer's context lets the backdrop and grid draw in the same logical
        // coordinates as the view.
        layer.addTransform (juce::AffineTransform::scale (scale));
        paintBackdrop (layer, w, h);
        paintGrid (layer, w, h);
    }
    if (scale == 1.0f)
        g.drawImageAt (staticLayer, 0, 0);
    else
        g.drawImageTransformed (staticLayer, juce::AffineTransform::scale (1.0f / scale));
}

void EQView::paintBackdrop (juce::Graphics& g, float w, float h) const
{
    // A dark vertical gradient, then a radial tint centred above the left of the view.
    g.setGradientFill (juce::ColourGradient::vertical (Colour (0xff050d1c), 0.0f, Colour (0xff02060e), h));
    g.fillAll();
    g.setGradientFill (juce::ColourGradient (Colour (0x0d9fd4ff), 0.10f * w, -0.15f * h,
                                             juce::Colours::transparentBlack, 0.55f * w, 0.75f * h, true));
    g.fillAll();
}

void EQView::paintGrid (juce::Graphics& g, float w, float h) const
{
    g.setFont (juce::Font (10.0f, juce::Font::plain));
    for (float hz : kGridHz)
    {
        const float x = CombMapping::xForFrequency (hz, w);
        g.setColour (Colour (0x0e8cb4e6));
        g.fillRect (x, 0.04f * h, 1.0f, 0.925f * h);
        g.setColour (Colour (0x4cbed4f0));
        // Each label sits 4 px right of its line, near the bottom, with y truncated to a whole
        // pixel.
        g.drawText (gridLabel (hz), juce::Rectangle<float> (x + 4.0f, std::trunc (h - 13.0f), 34.0f, 11.0f),
                    juce::Justification::left, false);
    }

    // -20, -10, 0, +10, +20 dB; the 0 dB line a little brighter.
    for (int i = 1; i <= 5; ++i)
    {
        // For example, at h = 300 this gives y = 250, 200, 150, 100 and 50. The middle line, i =
        // 3, is where yForGain puts 0 dB.
        const float y = static_cast<float> (6 - i) * h / 6.0f;
        const Colour line (i == 3 ? 0x298cb4e6 : 0x148cb4e6);
        // Transparent at both ends and full colour at the centre, so each line fades out toward
        // the sides.
        juce::ColourGradient fade (line.withAlpha (0.0f), 0.0f, y, line.withAlpha (0.0f), w, y, false);
        fade.addColour (0.5, line);
        g.setGradientFill (fade);
        g.fillRect (0.0f, y - 0.5f, w, 1.0f);
    }
}

void EQView::paintSpectrum (juce::Graphics& g, float w, float h, bool warm) const
{
    const auto palette = paletteFor (warm);
    constexpr int n = SpectrumAnalyser::kColumns;
    const float baseline = h - 16.0f;
    // The outline points are computed once, then shifted for each layer.
    std::array<juce::Point<float>, n> points;
    for (int k = 0; k < n; ++k)
        points[(size_t) k] = spectrumPoint (k, w, h);

    struct Layer
    {
        float dx, dy, opacity;
        juce::ColourGradient fill;
    };
    auto gradient = [&] (Colour top, Colour bottom) {
        return juce::ColourGradient::vertical (top, 0.55f * h, bottom, baseline);
    };
    auto front = gradient (palette.frontTop, palette.frontBottom);
    front.addColour (0.4, palette.frontMid);
    // The back layers are pushed right and up and drawn fainter than the front one, which sits on
    // the outline unshifted.
    const Layer layers[] = {
        { 11.0f, 17.0f, 0.38f, gradient (palette.backTop, palette.backBottom) },
        { 5.0f, 8.0f, 0.52f, gradient (palette.middleTop, palette.middleBottom) },
        { 0.0f, 0.0f, 0.68f, front },
    };

    std::array<juce::Point<float>, n> shifted;
    for (const auto& layer : layers)
    {
        for (int k = 0; k < n; ++k)
            shifted[(size_t) k] = points[(size_t) k].translated (layer.dx, -layer.dy);
        juce::Path area;
        // Each area starts and ends on the baseline, shifted by the layer's dx, so it closes as a
        // filled shape.
        area.startNewSubPath (layer.dx, baseline);
        area.lineTo (shifted[0]);
        addSmoothedPoints (area, shifted.data(), n);
        area.lineTo (layer.dx + w, baseline);
        area.closeSubPath();
        g.setGradientFill (layer.fill);
        g.setOpacity (layer.opacity);
        g.fillPath (area);
    }

    // Three strokes over one path: a wide faint glow, a sharp outline, and a white highlight 2 px
    // higher.
    juce::Path line;
    line.startNewSubPath (points[0]);
    addSmoothedPoints (line, points.data(), n);
    g.setColour (palette.outline.withAlpha (static_cast<juce::uint8> (0x38)));
    g.strokePath (line, juce::PathStrokeType (5.0f));
    g.setColour (palette.outline.withAlpha (static_cast<juce::uint8> (0xf2)));
    g.strokePath (line, juce::PathStrokeType (1.4f));
    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x61)));
    g.strokePath (line, juce::PathStrokeType (1.0f), juce::AffineTransform::translation (0.0f, -2.0f));
}

void EQView::paintSparkles (juce::Graphics& g, float w, float h, bool warm) const
{
    const auto& c = analyser.columns();
    const auto& halo = paletteFor (warm).halo;
    int drawn = 0;
    // Starting at 4 and stopping at 235 keeps l - 4 and l + 4 between 0 and 239. At most 14
    // sparkles are drawn.
    for (int l = 4; l <= 235 && drawn < 14;)
    {
        const float v = c[(size_t) l];
        // A peak is a column above 0.5 that is at least as high as the columns 1 and 4 away on
        // each side.
        const bool peak = v > 0.5f && v >= c[(size_t) l - 4] && v >= c[(size_t) l - 1] && v >= c[(size_t) l + 1] && v >= c[(size_t) l + 4];
        if (! peak)
        {
            ++l;
            continue;
        }
        // The phase depends on both the clock and the column, so each sparkle pulses on its own
        // timing.
        const float phase = static_cast<float> (std::sin (clock * 3.1 + l * 1.7) * 0.5 + 0.5);
        drawHalo (g, halo, spectrumPoint (l, w, h), 7.0f * v * phase + 4.0f, 0.35f + 0.45f * phase);
        ++drawn;
        // Skipping 4 columns after a sparkle keeps neighbouring peaks from clustering.
        l += 4;
    }
}

void EQView::paintBaselineGlow (juce::Graphics& g, float w, float h, bool warm) const
{
    const auto glow = paletteFor (warm).glow;
    const float baseline = h - 16.0f;
    g.setGradientFill (juce::ColourGradient::vertical (glow.withAlpha (static_cast<juce::uint8> (0x4c)), baseline - 1.0f,
                                                       glow.withAlpha (0.0f), baseline + 7.0f));
    // The band runs from 1 px above the baseline and fades out 7 px below it.
    g.fillRect (0.0f, baseline - 1.0f, w, 8.0f);
}

void EQView::paintLimiterCeiling (juce::Graphics& g, float w, float h) const
{
    // The ceiling line brightens as the loudest column nears the top.
    const auto& c = analyser.columns();
    const float loudest = std::max (0.0f, *std::max_element (c.begin(), c.end()));
    // The sixth power keeps the line dim until the spectrum nears the top. At a loudest level of
    // 0.9, alpha is 0.12 + 0.4 * 0.53, about 0.33.
    g.setColour (colours::accent.withAlpha (0.12f + 0.4f * std::pow (std::min (loudest, 1.0f), 6.0f)));
    for (float x = 0.0f; x < w; x += 12.0f)
        g.drawLine (x, 0.1f * h, x + 5.0f, 0.1f * h, 1.0f);
}

bool EQView::BandInputs::operator== (const BandInputs& other) const
{
    // The arrays are compared whole. Entries past count stay zero from readBandInputs, so they
    // never cause a false mismatch.
    return count == other.count && sampleRate == other.sampleRate && freqHz == other.freqHz && gainDb == other.gainDb && q == other.q;
}

ResponseCurve EQView::BandInputs::curve() const
{
    ResponseCurve c;
    c.setBands (freqHz.data(), gainDb.data(), q.data(), count, sampleRate);
    return c;
}

EQView::BandInputs EQView::readBandInputs() const
{
    BandInputs in;
    in.count = liveDotCount();
    in.sampleRate = sampleRate();
    // Only the first count entries are filled; the rest keep their zero initial values.
    for (size_t i = 0; i < (size_t) in.count; ++i)
    {
        in.freqHz[i] = processor.dotFreqHz[i].load (std::memory_order_relaxed);
        in.gainDb[i] = processor.dotGainDb[i].load (std::memory_order_relaxed);
        in.q[i] = processor.dotQ[i].load (std::memory_order_relaxed);
    }
    return in;
}

ResponseCurve EQView::currentResponse() const
{
    return readBandInputs().curve();
}

juce::Path EQView::responsePath (const ResponseCurve& curve, float w, float h) const
{
    // The same axes as the dots and handles; gains past +-30 dB stay on the
    // view's edge.
    juce::Path path;
    // Sampled every 2 px, including x = w when w is whole.
    for (int px = 0; static_cast<float> (px) <= w; px += 2)
    {
        const float x = static_cast<float> (px);
        const float y = juce::jlimit (0.0f, h, CombMapping::yForGain (curve.gainDbAt (CombMapping::frequencyForX (x, w)), h));
        if (px == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    return path;
}

void EQView::paintResponse (juce::Graphics& g, float w, float h)
{
    const auto inputs = readBandInputs();
    // The path is rebuilt only when the bands, the rate or the size change; otherwise the cached
    // path is stroked.
    if (! (inputs == responseCacheInputs) || w != responseCacheWidth || h != responseCacheHeight)
    {
        responseCache = responsePath (inputs.curve(), w, h);
        responseCacheInputs = inputs;
        responseCacheWidth = w;
        responseCacheHeight = h;
    }
    const auto& path = responseCache;
    // A wide faint stroke under a thin brighter one.
    g.setColour (colours::accent.withAlpha (static_cast<juce::uint8> (0x21)));
    g.strokePath (path, juce::PathStrokeType (4.0f));
    g.setColour (colours::accent.withAlpha (static_cast<juce::uint8> (0x57)));
    g.strokePath (path, juce::PathStrokeType (1.4f));
}

void EQView::paintRange (juce::Graphics& g, float w, float h) const
{
    const float xl = CombMapping::xForFrequency (rawParam (rangeLowValue, 20.0f), w);
    const float xh = CombMapping::xForFrequency (rawParam (rangeHighValue, 20000.0f), w);
    g.setColour (Colour (0x7302060e));
    // Dims the areas left of the low handle and right of the high one.
    g.fillRect (0.0f, 0.0f, xl, h);
    g.fillRect (xh, 0.0f, w - xh, h);

    for (float x : { xl, xh })
    {
        g.setColour (colours::handle.withAlpha (static_cast<juce::uint8> (0x2e)));
        g.drawLine (x, 0.04f * h, x, 0.965f * h, 5.0f);
        g.setColour (colours::handle.withAlpha (static_cast<juce::uint8> (0xbf)));
        g.drawLine (x, 0.04f * h, x, 0.965f * h, 1.5f);

        // A 9 by 32 px rounded grip, centred vertically on the handle line, with a small dot at
        // its middle.
        const juce::Rectangle<float> grip (x - 4.5f, h / 2.0f - 16.0f, 9.0f, 32.0f);
        g.setGradientFill (juce::ColourGradient::vertical (colours::handle.withAlpha (static_cast<juce::uint8> (0x73)), grip.getY(),
                                                           colours::handle.withAlpha (static_cast<juce::uint8> (0x26)), grip.getBottom()));
        g.fillRoundedRectangle (grip, 4.5f);
        g.setColour (Colour (0xe6ffc83c));
        g.fillEllipse (x - 3.2f, h / 2.0f - 3.2f, 6.4f, 6.4f);
    }
}

void EQView::paintDots (juce::Graphics& g, float, float) const
{
    // Halo size follows the global Q: wide filters glow wider.
    const float k = rawParam (qValue, 24.0f) / 40.0f;
    // For example, a Q of 24 (also the fallback) gives k = 0.6 and r0 = 13. Below Q 4, r0 is 8,
    // and from Q 40 up it is 17.
    const float r0 = k < 0.1f ? 8.0f : std::min (k, 1.0f) * 10.0f + 7.0f;
    const auto& halo = TalwickLookAndFeel::halo();
    for (int i = 0, n = liveDotCount(); i < n; ++i)
    {
        const auto p = drawnDotPosition (i);
        const float a = juce::jlimit (0.0f, 1.0f, processor.dotActivity[(size_t) i].load (std::memory_order_relaxed));
        const bool emphasised = i == hoveredDot || i == pressedDot;

        // The halo's size follows the held activity, so it lingers, while its opacity and the
        // dot's radius follow the live activity.
        drawHalo (g, halo, p, heldActivity[(size_t) i] * r0 + 5.0f + (emphasised ? 4.0f : 0.0f), 0.16f + 0.16f * a);
        const float radius = 2.0f * a + 2.5f + (emphasised ? 1.2f : 0.0f);
        g.setColour (Colour (0xffebfcff).withAlpha (0.75f + 0.25f * a));
        g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (p));
        // A ring marks hovered, pressed and selected dots.
        if (emphasised || isSelected (i))
        {
            g.setColour (Colour (0xb2dcfaff));
            g.drawEllipse (p.x - 6.5f, p.y - 6.5f, 13.0f, 13.0f, 1.0f);
        }
    }
}

void EQView::paintLasso (juce::Graphics& g) const
{
    // Nothing is drawn outside a lasso drag, or while the rectangle still has no area.
    if (dragMode != kLasso || ! (lassoRect.getWidth() > 0.0f && lassoRect.getHeight() > 0.0f))
        return;
    g.setColour (colours::accent.withAlpha (static_cast<juce::uint8> (0x1a)));
    g.fillRect (lassoRect);
    g.setColour (colours::accent.withAlpha (static_cast<juce::uint8> (0xcc)));
    const float dashes[] = { 4.0f, 3.0f };
    const auto r = lassoRect;
    const juce::Line<float> sides[] = {
        { r.getTopLeft(), r.getTopRight() },
        { r.getTopRight(), r.getBottomRight() },
        { r.getBottomRight(), r.getBottomLeft() },
        { r.getBottomLeft(), r.getTopLeft() },
    };
    // Each side is dashed separately with 4 px on and 3 px off.
    for (const auto& side : sides)
        g.drawDashedLine (side, dashes, 2, 1.0f);
}
} // namespace talwick
