/*
 * Implements the editor's LookAndFeel_V4 subclass, painting rotary and linear sliders, pill and
 * segment buttons, combo boxes, slider value boxes and tooltips from fixed colours and gradients.
 * Each rotary slider gets a KnobAnim entry in knobAnims the first time it is painted, and painting
 * also starts the timer. timerCallback then moves each entry one step with stepKnobAnim, repaints
 * the sliders that changed, drops entries whose component has gone, and stops the timer after a
 * pass in which nothing moved. Knob faces are rendered once per pixel size into knobFaceCache and
 * only scaled when drawn. The halo sprites and the wordmark face are function-local statics shared
 * by every instance, while the techno face belongs to each instance.
 */
#include "plugin/style/TalwickLookAndFeel.h"

#include "BinaryData.h"
#include "plugin/style/Colours.h"
#include "plugin/style/FontCoverage.h"
#include "plugin/style/Ornaments.h"

namespace talwick
{
// The techno face is built from the embedded font bytes once per look-and-feel. The colour IDs set
// below override the V4 defaults for combo boxes, popup menus, labels, tooltips and slider text
// boxes.
TalwickLookAndFeel::TalwickLookAndFeel()
    : michromaTypeface (new FallbackTypeface (BinaryData::MichromaRegular_ttf, (size_t) BinaryData::MichromaRegular_ttfSize))
{
    setColour (juce::ComboBox::textColourId, juce::Colour (0xffcfe2fa));
    setColour (juce::ComboBox::arrowColourId, colours::accent);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff081226));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffcfe2fa));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, colours::accent.withAlpha ((juce::uint8) 0x38));
    setColour (juce::PopupMenu::highlightedTextColourId, colours::chromeHi);
    setColour (juce::Label::textColourId, colours::text);
    setColour (juce::TooltipWindow::textColourId, colours::text);
    setColour (juce::Slider::textBoxTextColourId, colours::lcdText);
    // Slider text boxes get no outline, because drawLabel paints its own LCD frame for any label
    // whose parent is a Slider.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
}

TalwickLookAndFeel::~TalwickLookAndFeel()
{
    // Stops the knob timer before knobAnims, which timerCallback walks, is destroyed.
    stopTimer();
}

juce::Font TalwickLookAndFeel::techno (float height) const
{
    // Returns a plain font on the instance's typeface. Callers such as getTextButtonFont and
    // getComboBoxFont add their own kerning.
    return juce::Font (michromaTypeface).withHeight (height);
}

// One face for the whole process: the wordmark is drawn into cached layers
// only, never per frame.
juce::Typeface::Ptr TalwickLookAndFeel::wordmarkTypeface()
{
    // Created on the first call and then shared by all instances for the rest of the process. C++
    // makes the initialisation of a function-local static happen exactly once, even across
    // threads.
    static juce::Typeface::Ptr face (new FallbackTypeface (BinaryData::OrbitronBold_ttf, (size_t) BinaryData::OrbitronBold_ttfSize));
    return face;
}

const juce::Image& TalwickLookAndFeel::halo()
{
    // Rendered on the first call and kept for the lifetime of the process, so every caller shares
    // one image.
    static const juce::Image image = makeHaloImage (colours::accent);
    return image;
}

const juce::Image& TalwickLookAndFeel::warmHalo()
{
    static const juce::Image image = makeHaloImage (juce::Colour (0xffff9632));
    return image;
}

bool TalwickLookAndFeel::technoFaceMaps (juce::juce_wchar c)
{
    // Looks in the raw embedded font data rather than in michromaTypeface, so it needs no
    // look-and-feel instance.
    return fontFileMapsCharacter (BinaryData::MichromaRegular_ttf, (size_t) BinaryData::MichromaRegular_ttfSize, c);
}

bool TalwickLookAndFeel::wordmarkFaceMaps (juce::juce_wchar c)
{
    return fontFileMapsCharacter (BinaryData::OrbitronBold_ttf, (size_t) BinaryData::OrbitronBold_ttfSize, c);
}

//==============================================================================
namespace
{
// Treats v as a packed ARGB word, with alpha in the top byte.
juce::Colour argb (juce::uint32 v) { return juce::Colour (v); }

// Keeps the colour's RGB and replaces its alpha with a byte value from 0 to 255.
juce::Colour withAlphaByte (juce::Colour c, int alpha) { return c.withAlpha ((juce::uint8) alpha); }

// Both ends share x = 0, so the colour changes only with y and is constant across the full width
// of whatever is filled.
juce::ColourGradient vertical (juce::Colour top, float y0, juce::Colour bottom, float y1)
{
    return juce::ColourGradient (top, 0.0f, y0, bottom, 0.0f, y1, false);
}

// The mirror of vertical: both ends share y = 0, so the colour changes only with x.
juce::ColourGradient horizontal (juce::Colour left, float x0, juce::Colour right, float x1)
{
    return juce::ColourGradient (left, x0, 0.0f, right, x1, 0.0f, false);
}

// The brushed-metal thumb cap: bright, a dark groove at 52 %, bright again.
juce::ColourGradient thumbMetal (juce::Point<float> from, juce::Point<float> to)
{
    // The stops at 0.4, 0.52 and 0.6 lie along the from-to line. The horizontal thumb passes
    // top-left to top-right, so the groove runs vertically. The fader thumb passes top-left to
    // bottom-left, so the groove runs horizontally.
    juce::ColourGradient metal (argb (0xfff0f6ff), from, argb (0xff8fa6c4), to, false);
    metal.addColour (0.4, argb (0xffaebfd8));
    metal.addColour (0.52, argb (0xff66809f));
    metal.addColour (0.6, argb (0xffd6e4f8));
    return metal;
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to,
                float thickness)
{
    juce::Path arc;
    // JUCE arc angles are radians measured clockwise from 12 o'clock. This matches the sin/-cos
    // pointer maths in drawRotarySlider, so the arcs and the pointer line up.
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));
}

void horizontalLine (juce::Graphics& g, float y, float x0, float x1, float thickness)
{
    // Draws nothing when the span is empty or reversed. This happens when a widget is narrower
    // than the insets its caller subtracts.
    if (x1 > x0)
        g.drawLine (x0, y, x1, y, thickness);
}

// 48-bit linear congruential sequence: the spokes' brightness jitter must be
// the same on every machine and every run, so no library generator.
struct SpokeRandom
{
    // Each renderKnobFace creates a new SpokeRandom, so every render of any size starts from this
    // same seed.
    juce::uint64 seed = 0x5eed;

    float next()
    {
        // Multiplies, adds 11 and keeps the low 48 bits. Only the top 32 of those bits are used as
        // output.
        seed = (seed * 0x5DEECE66DULL + 11) & ((juce::uint64 (1) << 48) - 1);
        const auto bits = (juce::uint32) (seed >> 16);
        // Dividing by 2^32 gives a value in [0, 1). A result close to 1 could round up to exactly
        // 1.0f as a float, so the clamp keeps it strictly below 1.
        return juce::jmin ((float) ((double) bits / 4294967296.0), 0.99999988f);
    }
};
} // namespace

// Paints, in order, a radial base, a ring of thin spokes, a rim vignette and a top-lit sheen, each
// clipped to the circle inscribed in the S x S image.
juce::Image TalwickLookAndFeel::renderKnobFace (int size)
{
    const float s = (float) size, half = s * 0.5f;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const juce::Rectangle<float> all (0.0f, 0.0f, s, s);

    // A radial gradient from the centre to the point (s, half), so its radius is half the image.
    // The 0.7 stop sets the mid-tone ring.
    juce::ColourGradient base (argb (0xffccd6e2), half, half, argb (0xff79879b), s, half, true);
    base.addColour (0.7, argb (0xffa9b6c6));
    g.setGradientFill (base);
    g.fillEllipse (all);

    // For example, size 100 gives 150 spokes and size 40 gives the minimum of 96, so small faces
    // still look dense.
    const int spokes = juce::jmax ((int) (1.5f * s), 96);
    SpokeRandom random;

    for (int i = 0; i < spokes; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / (float) spokes;
        const float value = random.next();
        // sin(2a) makes two bright and two dark sectors per turn, and the jitter adds up to 16
        // points. With a = 0 and value 0.5 this gives (0.822 * 34 + 44 + 8) / 100 ≈ 0.80. The full
        // range is 0.44 to 0.94.
        const float v = juce::jlimit (0.0f, 1.0f, ((std::sin (2.0f * a + 0.7f) * 0.5f + 0.5f) * 34.0f + 44.0f + value * 16.0f) / 100.0f);
        g.setColour (juce::Colour ((juce::uint8) juce::roundToInt (0.87f * 255.0f * v),
                                   (juce::uint8) juce::roundToInt (0.92668f * 255.0f * v),
                                   (juce::uint8) juce::roundToInt (255.0f * v),
                                   (juce::uint8) 0x99));
        // Each spoke runs from 2 px off the centre out to the rim, so the centre does not build up
        // into a solid blot.
        const float ca = std::cos (a), sa = std::sin (a);
        g.drawLine (half + 2.0f * ca, half + 2.0f * sa, half + half * ca, half + half * sa, 1.0f);
    }

    // Clear out to 62 % of the radius, then darkening toward the rim.
    juce::ColourGradient vignette (juce::Colours::transparentBlack, half, half, argb (0x4c121c2c), s, half, true);
    vignette.addColour (0.62, juce::Colours::transparentBlack);
    g.setGradientFill (vignette);
    g.fillEllipse (all);

    // A vertical sheen from white at the top, clear at 45 %, to a faint shade at the bottom, drawn
    // over the whole face.
    juce::ColourGradient light (juce::Colours::white.withAlpha ((juce::uint8) 0x38), half, 0.0f,
                                juce::Colours::black.withAlpha ((juce::uint8) 0x1f), half, s, false);
    light.addColour (0.45, juce::Colours::white.withAlpha ((juce::uint8) 0));
    g.setGradientFill (light);
    g.fillEllipse (all);
    return image;
}

const juce::Image& TalwickLookAndFeel::knobFace (int size)
{
    // A single empty image shared by every caller that asks for a non-positive size. Its isValid()
    // is false.
    static const juce::Image none;

    if (size <= 0)
        return none;

    // operator[] inserts a null image for a new size, which is then rendered once. Nothing in this
    // file removes entries, so the cache grows by one image per distinct size.
    auto& face = knobFaceCache[size];

    if (face.isNull())
        face = renderKnobFace (size);

    return face;
}

//==============================================================================
void TalwickLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float pos,
                                           float startAngle, float endAngle, juce::Slider& slider)
{
    const bool enabled = slider.isEnabled(); // false when any parent is disabled
    const float pressed = enabled && slider.isMouseButtonDown() ? 1.0f : 0.0f;

    // Creates the entry on the first paint. Storing the component as a weak reference lets
    // timerCallback notice when the slider has been deleted.
    auto& anim = knobAnims[&slider];
    anim.component = &slider;

    // Any paint of a knob restarts the stopped timer. The timer stops itself again after the first
    // pass in which no knob changes.
    if (! isTimerRunning())
        startTimer (kKnobTickMs);

    // Taking the maximum with pressed gives full glow on the very frame the press is painted,
    // before the animation has caught up.
    const float glow = enabled ? juce::jmax (pressed, anim.glow) : 0.0f;
    const float scale = enabled ? anim.scale : 1.0f;

    const float wi = (float) juce::jmax (w - 2, 0), hi = (float) juce::jmax (h - 2, 0);
    // For an 80 x 80 slider, wi = 78 and d = 68 at rest, which grows to about 72.8 at the pressed
    // scale of 1.07.
    const float d = (juce::jmin (wi, hi) - 10.0f) * scale; // not positive below 12 x 12: no face then

    // Centres the scaled knob square inside the 1 px inset area, so scaling grows the knob about
    // its centre.
    const float kx = (float) x + 1.0f + (wi - d) * 0.5f;
    const float ky = (float) y + 1.0f + (hi - d) * 0.5f;
    const float r = d * 0.5f, cx = kx + r, cy = ky + r;

    if (glow > 0.02f)
    {
        // The glow ring extends from 3 px to 7 px beyond the knob as glow goes from 0 to 1.
        const float e = 3.0f + 4.0f * glow;
        g.setColour (colours::accent.withAlpha (0.16f * glow));
        g.fillEllipse (kx - e, ky - e, d + 2.0f * e, d + 2.0f * e);
    }

    // A drop shadow shifted 2 px down, then a faint outer ring, then a dark bezel 1 px wider than
    // the knob on each side.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.fillEllipse (kx - 2.0f, ky, d + 4.0f, d + 4.0f);
    g.setColour (argb (0x3882a0c8));
    g.fillEllipse (kx - 2.0f, ky - 2.0f, d + 4.0f, d + 4.0f);
    g.setColour (argb (0xff070d1a));
    g.fillEllipse (kx - 1.0f, ky - 1.0f, d + 2.0f, d + 2.0f);

    // Faces are rendered at twice the drawn size for dense screens, once per
    // size, then only scaled.
    const juce::Rectangle<float> face (kx + 2.5f, ky + 2.5f, juce::jmax (d - 5.0f, 0.0f), juce::jmax (d - 5.0f, 0.0f));
    // For d = 68 this asks for a 136 px face. While a knob is scaling, d changes every frame, so
    // each intermediate size adds its own cached face.
    const auto& faceImage = knobFace ((int) (2.0f * d));

    // Skipped for knobs too small to have a face, where the cached image is null or the face
    // rectangle is empty.
    if (faceImage.isValid() && ! face.isEmpty())
        g.drawImage (faceImage, face, juce::RectanglePlacement::stretchToFit);

    if (glow > 0.02f)
    {
        g.setColour (juce::Colours::white.withAlpha (0.07f * glow));
        g.fillEllipse (face);
    }

    g.setColour (argb (0x59ebf5ff));
    g.drawEllipse (face, 1.0f);

    // A disabled knob keeps its face but gets a dark overlay on top.
    if (! enabled)
    {
        g.setColour (argb (0xbf0a1120));
        g.fillEllipse (face);
    }

    // A faint track over the whole rotary range, 1 px outside the knob's edge. The value arc is
    // drawn over it.
    g.setColour (argb (0x2496b9eb));
    strokeArc (g, cx, cy, r + 1.0f, startAngle, endAngle, 3.5f);

    // pos runs from 0 to 1 and maps linearly onto the range from startAngle to endAngle.
    const float angle = startAngle + pos * (endAngle - startAngle);

    // At or near the minimum value, no value arc is drawn, because an almost zero-length arc with
    // rounded caps would still show as a dot.
    if (pos > 0.004f)
    {
        g.setColour (colours::accent.withAlpha (0.25f + 0.2f * glow));
        strokeArc (g, cx, cy, r + 1.0f, startAngle, angle, 7.0f);
        // The core of the arc brightens toward the second colour as glow rises.
        g.setColour (argb (0xff3feeff).interpolatedWith (argb (0xffb5fbff), glow));
        strokeArc (g, cx, cy, r + 1.0f, startAngle, angle, 3.5f);
    }

    // Pointer lengths scale with the radius, with 42 as the reference. At r = 42 the pointer runs
    // from 18 px to 31 px out from the centre.
    const float u = r / 42.0f;
    const float sa = std::sin (angle), ca = std::cos (angle);
    const juce::Line<float> pointer (cx + (r - 24.0f * u) * sa, cy - (r - 24.0f * u) * ca,
                                     cx + (r - 11.0f * u) * sa, cy - (r - 11.0f * u) * ca);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x4c));
    // The same line, 1 px lower and dark, acts as the pointer's shadow.
    g.drawLine ({ pointer.getStart().translated (0.0f, 1.0f), pointer.getEnd().translated (0.0f, 1.0f) }, 2.4f);
    g.setColour (argb (0xfff0faff));
    g.drawLine (pointer, 2.4f);
}

bool TalwickLookAndFeel::stepKnobAnim (KnobAnim& anim, bool enabled, bool mouseDown, bool mouseOverOrDragging)
{
    // Pressing an enabled knob targets scale 1.07 and full glow. Hovering or dragging targets
    // scale 1.03 only. Anything else, including a disabled knob, relaxes toward scale 1 and no
    // glow.
    float scaleTarget = 1.0f, glowTarget = 0.0f;

    if (enabled && mouseDown)
    {
        scaleTarget = 1.07f;
        glowTarget = 1.0f;
    }
    else if (enabled && mouseOverOrDragging)
    {
        scaleTarget = 1.03f;
    }

    // Fast attack, slow release: a knob lights up at once and fades out.
    auto approach = [] (float value, float target, float upRate, float downRate, float snap)
    {
        // Each step closes a fixed fraction of the gap. Glow therefore rises 0 → 0.5 → 0.75 → …
        // and snaps to 1 after 7 ticks. On release it falls by 7 % per tick and reaches 0 after
        // about 64 ticks, which is roughly 1 s at 16 ms per tick.
        const float rate = value < target ? upRate : downRate;
        const float next = value + rate * (target - value);
        // Snapping makes the values reach their targets exactly. Once they do, changed is false
        // and the timer can stop.
        return std::abs (next - target) <= snap ? target : next;
    };

    const float scale = approach (anim.scale, scaleTarget, 0.3f, 0.1f, 0.0015f);
    const float glow = approach (anim.glow, glowTarget, 0.5f, 0.07f, 0.01f);
    const bool changed = scale != anim.scale || glow != anim.glow;
    anim.scale = scale;
    anim.glow = glow;
    return changed;
}

void TalwickLookAndFeel::timerCallback()
{
    bool anyChanged = false;

    for (auto it = knobAnims.begin(); it != knobAnims.end();)
    {
        // The cast yields null both when the weak reference has expired and when the component is
        // not a Slider. Either way the entry is dropped.
        auto* slider = dynamic_cast<juce::Slider*> (it->second.component.get());

        if (slider == nullptr)
        {
            it = knobAnims.erase (it);
            continue;
        }

        const bool enabled = slider->isEnabled();

        // Only knobs whose scale or glow actually changed are repainted.
        if (stepKnobAnim (it->second, enabled, slider->isMouseButtonDown(), slider->isMouseOverOrDragging()))
        {
            anyChanged = true;
            slider->repaint();
        }

        ++it;
    }

    // When nothing moved, the timer stops until the next knob paint restarts it.
    if (! anyChanged)
        stopTimer();
}

const TalwickLookAndFeel::KnobAnim* TalwickLookAndFeel::knobAnimFor (const juce::Component* c) const
{
    // The map's key is a non-const pointer. find only compares addresses, so the const_cast does
    // not modify anything.
    const auto it = knobAnims.find (const_cast<juce::Component*> (c));
    return it != knobAnims.end() ? &it->second : nullptr;
}

//==============================================================================
void TalwickLookAndFeel::drawLinearSlider (juce::Graphics& g, int xi, int yi, int wi, int hi,
                                           float pos, float minPos, float maxPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only the two plain linear styles are custom-drawn. Every other style falls back to the V4
    // drawing.
    if (style != juce::Slider::LinearHorizontal && style != juce::Slider::LinearVertical)
    {
        LookAndFeel_V4::drawLinearSlider (g, xi, yi, wi, hi, pos, minPos, maxPos, style, slider);
        return;
    }

    const float x = (float) xi, y = (float) yi, w = (float) wi, h = (float) hi;
    const bool down = slider.isMouseButtonDown();
    const auto trackOutline = argb (0x1a96c8ff);
    const auto fillGlow = withAlphaByte (colours::accent, 0x33);
    const auto thumbGlow = withAlphaByte (colours::accent, 0x59);

    if (style == juce::Slider::LinearHorizontal)
    {
        // The track is 10 px tall and centred vertically in the slider's bounds.
        const float y0 = y + h * 0.5f - 5.0f;
        const juce::Rectangle<float> track (x, y0, w, 10.0f);
        g.setGradientFill (vertical (argb (0xff02050c), y0, argb (0xff081428), y0 + 10.0f));
        g.fillRoundedRectangle (track, 5.0f);
        g.setColour (trackOutline);
        g.drawRoundedRectangle (track, 5.0f, 1.0f);

        for (int i = 0; i <= 3; ++i)
        {
            // Four tick marks evenly spaced from x + 8 to x + w - 8. For w = 200 they sit 8, 69.3,
            // 130.7 and 192 px from x.
            const float tx = (x + 8.0f) + (w - 16.0f) * (float) i / 3.0f;
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
            g.fillRect (tx - 1.0f, y0 + 1.5f, 2.0f, 7.0f);
            g.setColour (argb (0x4caacdff));
            g.fillRect (tx + 1.0f, y0 + 1.5f, 1.0f, 7.0f);
        }

        // Keeps the thumb centre 8 px inside each end. The inner jmax keeps the upper bound no
        // lower than the lower bound when w is below 16.
        const float p = juce::jlimit (x + 8.0f, juce::jmax (x + 8.0f, x + w - 8.0f), pos);

        // The lit fill is drawn only once the thumb is more than 1 px past its leftmost stop.
        if (p > x + 9.0f)
        {
            g.setColour (fillGlow);
            g.fillRoundedRectangle (x + 2.0f, y0 - 1.0f, juce::jmax (p - x - 2.0f, 0.0f), 12.0f, 5.0f);
            g.setGradientFill (vertical (withAlphaByte (colours::accent, 0xbf), y0 + 2.0f, argb (0x40008cdc), y0 + 8.0f));
            g.fillRoundedRectangle (x + 2.0f, y0 + 2.0f, p - x - 2.0f, 6.0f, 3.0f);
        }

        // The thumb is 18 x 22 px, centred on p, and overhangs the track by 6 px above and below.
        const juce::Rectangle<float> thumb (p - 9.0f, y0 - 6.0f, 18.0f, 22.0f);

        if (down)
        {
            g.setColour (thumbGlow);
            g.fillRoundedRectangle (thumb.expanded (4.0f), 11.0f);
        }

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x99));
        g.fillRoundedRectangle (thumb.translated (0.0f, 2.0f), 7.0f);
        g.setGradientFill (thumbMetal (thumb.getTopLeft(), thumb.getTopRight()));
        g.fillRoundedRectangle (thumb, 7.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xcc));
        g.drawLine (thumb.getX() + 1.5f, thumb.getY() + 6.0f, thumb.getX() + 1.5f, thumb.getBottom() - 6.0f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x59));
        g.drawRoundedRectangle (thumb, 7.0f, 1.0f);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x66));
        g.drawRoundedRectangle (thumb.expanded (1.0f), 8.0f, 1.0f);
        return;
    }

    // The gain fader.
    const float cx = x + w * 0.5f;
    // For the vertical style, pos is the y pixel of the thumb centre. The track is 14 px wide and
    // spans the full height.
    const juce::Rectangle<float> track (cx - 7.0f, y, 14.0f, h);
    g.setGradientFill (horizontal (argb (0xff02050c), track.getX(), argb (0xff081428), track.getRight()));
    g.fillRoundedRectangle (track, 7.0f);
    // A dark band fading out over the top 12 px gives the channel an inset look.
    g.setGradientFill (vertical (juce::Colours::black.withAlpha ((juce::uint8) 0xa6), y,
                                 juce::Colours::black.withAlpha ((juce::uint8) 0), y + 12.0f));
    g.fillRoundedRectangle (track, 7.0f);
    g.setColour (trackOutline);
    g.drawRoundedRectangle (track, 7.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x14));
    horizontalLine (g, y + h - 1.0f, track.getX() + 3.0f, track.getX() + 11.0f, 1.0f);

    const float bottom = y + h;

    // The lit column is skipped when the thumb is within 1 px of the bottom.
    if (bottom - pos > 1.0f)
    {
        // The lit column runs from the thumb down to the track's foot.
        g.setColour (fillGlow);
        g.fillRoundedRectangle (cx - 8.0f, pos, 16.0f, bottom - pos, 7.0f);
        g.setGradientFill (horizontal (withAlphaByte (colours::accent, 0xbf), cx - 5.0f, argb (0x40008cdc), cx + 5.0f));
        g.fillRoundedRectangle (cx - 5.0f, pos, 10.0f, juce::jmax (bottom - 2.0f - pos, 0.0f), 5.0f);
    }

    // The thumb is 40 x 20 px and centred on pos. Nothing clamps it, so at the extremes it extends
    // past the track ends.
    const juce::Rectangle<float> thumb (cx - 20.0f, pos - 10.0f, 40.0f, 20.0f);

    if (down)
    {
        g.setColour (thumbGlow);
        g.fillRoundedRectangle (thumb.expanded (5.0f), 15.0f);
    }

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x99));
    g.fillRoundedRectangle (thumb.translated (0.0f, 2.5f), 10.0f);
    g.setGradientFill (thumbMetal (thumb.getTopLeft(), thumb.getBottomLeft()));
    g.fillRoundedRectangle (thumb, 10.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xcc));
    horizontalLine (g, thumb.getY() + 1.5f, thumb.getX() + 8.0f, thumb.getRight() - 8.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x59));
    g.drawRoundedRectangle (thumb, 10.0f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x66));
    g.drawRoundedRectangle (thumb.expanded (1.0f), 11.0f, 1.0f);
}

//==============================================================================
void TalwickLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool highlighted, bool down)
{
    const float W = (float) button.getWidth(), H = (float) button.getHeight();
    // A component ID of "seg" selects the segmented style. Such buttons fill their bounds minus 1
    // px, have no drop shadow and have no lamp.
    const bool segment = button.getComponentID() == "seg";
    const bool on = button.getToggleState();

    juce::Rectangle<float> F;
    float c;

    if (segment)
    {
        F = { 1.0f, 1.0f, juce::jmax (W - 2.0f, 0.0f), juce::jmax (H - 2.0f, 0.0f) };
        // A corner radius of half the height gives fully rounded ends.
        c = F.getHeight() * 0.5f;
    }
    else
    {
        F = { 4.5f, 3.5f, juce::jmax (W - 9.0f, 0.0f), juce::jmax (H - 7.0f, 0.0f) };
        c = F.getHeight() * 0.5f;
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
        // The shadow sits 2.5 px below the face, or 1 px below while pressed, so the button
        // appears to sink.
        g.fillRoundedRectangle (F.withY (down ? 4.5f : 6.0f), c);
    }

    if (on)
    {
        g.setColour (withAlphaByte (colours::accent, highlighted ? 0x4c : 0x2e));
        // An accent halo around a button that is on. It is wider and stronger when highlighted.
        g.fillRoundedRectangle (F.expanded (highlighted ? 3.5f : 2.5f), c + 3.5f);

        auto face = vertical (withAlphaByte (colours::accent, 0x57), F.getY(), withAlphaByte (colours::accent, 0x29), F.getBottom());
        face.addColour (0.6, argb (0x1a0096dc));
        g.setGradientFill (face);
        g.fillRoundedRectangle (F, c);

        g.setColour (withAlphaByte (colours::accent, 0x40));
        g.drawRoundedRectangle (F.reduced (2.0f), juce::jmax (c - 2.0f, 0.0f), 3.0f);
        g.setColour (withAlphaByte (colours::accent, 0x73));
        g.drawRoundedRectangle (F, c, 1.0f);
        g.setColour (argb (0x99c8faff));
        horizontalLine (g, F.getY() + 1.0f, F.getX() + 0.7f * c, F.getRight() - 0.7f * c, 1.0f);
    }
    else if (! segment)
    {
        auto face = vertical (argb (highlighted ? 0x61d7ebff : 0x4cd7ebff), F.getY(), argb (0x2eaacdfa), F.getBottom());
        face.addColour (0.55, argb (0x218cb4eb));
        g.setGradientFill (face);
        g.fillRoundedRectangle (F, c);

        g.setColour (argb (0x47bedcff));
        g.drawRoundedRectangle (F, c, 1.0f);
        g.setColour (argb (down ? 0x59f0faff : 0x8cf0faff));
        horizontalLine (g, F.getY() + 1.0f, F.getX() + 0.7f * c, F.getRight() - 0.7f * c, 1.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x66));
        horizontalLine (g, F.getY() + 2.0f, F.getX() + c, F.getRight() - c, 0.6f);
    }
    else if (highlighted)
    {
        auto face = vertical (argb (0x1ad7ebff), F.getY(), argb (0x0faacdfa), F.getBottom());
        face.addColour (0.55, argb (0x0d8cb4eb));
        g.setGradientFill (face);
        g.fillRoundedRectangle (F, c);
    }

    if (! segment && button.getClickingTogglesState())
    {
        // The lamp is a 6 px dot centred vertically. Its x inset is at least 7 px, and
        // drawButtonText reserves 18 px on each side for it.
        const juce::Rectangle<float> lamp (F.getX() + juce::jmax (0.65f * c, 7.0f), F.getY() + c - 3.0f, 6.0f, 6.0f);

        if (on)
        {
            g.setColour (withAlphaByte (colours::accent, 0x8c));
            // A 13 px accent glow, centred on the lamp, drawn under the lit lamp.
            g.fillEllipse (juce::Rectangle<float> (13.0f, 13.0f).withCentre (lamp.getCentre()));
            g.setColour (argb (0xff5ef2ff));
            g.fillEllipse (lamp);
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xe6));
            g.fillEllipse (lamp.getX() + 1.4f, lamp.getY() + 1.2f, 2.4f, 2.4f);
        }
        else
        {
            g.setColour (argb (0x737896be));
            g.fillEllipse (lamp);
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
            g.drawEllipse (lamp, 0.8f);
        }
    }
}

juce::Font TalwickLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The height is 52 % of the button height, capped at 10.5. A 24 px button hits the cap, while
    // a 16 px button gets 8.32.
    return techno (juce::jmin ((float) buttonHeight * 0.52f, 10.5f)).withExtraKerningFactor (0.08f);
}

void TalwickLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // Brightest when toggled on, normal when enabled, and colours::dim when disabled.
    g.setColour (button.getToggleState() ? argb (0xffeafcff)
                                         : (button.isEnabled() ? argb (0xebe1f0ff) : colours::dim));

    auto area = button.getLocalBounds();

    // Room for the indicator lamp, kept symmetric so the text stays centred.
    if (button.getClickingTogglesState() && button.getComponentID() != "seg")
        area = area.reduced (18, 0);

    // Single line, and the text may be squeezed down to half its width before being truncated.
    g.drawFittedText (button.getButtonText(), area.reduced (2, 0), juce::Justification::centred, 1, 0.5f);
}

//==============================================================================
void TalwickLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                       int, int, int, int, juce::ComboBox& box)
{
    const float W = (float) width, H = (float) height;
    const juce::Rectangle<float> R (0.5f, 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (H - 1.0f, 0.0f));
    const float corner = R.getHeight() * 0.5f;

    // isMouseOver(true) also counts the box's child components, so hovering the text brightens the
    // box too.
    g.setGradientFill (vertical (argb (box.isMouseOver (true) ? 0x2ebed7ff : 0x21bed7ff), R.getY(),
                                 argb (0x0b789bdc), R.getBottom()));
    g.fillRoundedRectangle (R, corner);
    g.setColour (argb (0x29aacdff));
    g.drawRoundedRectangle (R, corner, 1.0f);
    g.setColour (argb (0x4ce6f5ff));
    // A highlight line inset from each end by 40 % of the height, so it stays on the straight part
    // of the pill.
    horizontalLine (g, 1.5f, 0.5f + 0.4f * R.getHeight(), W - 0.5f - 0.4f * R.getHeight(), 1.0f);

    juce::Path chevron;
    // An 8 px wide, 4 px tall chevron, 10 px to 18 px in from the right edge. The button geometry
    // passed in is ignored.
    chevron.startNewSubPath (W - 18.0f, H * 0.5f - 1.5f);
    chevron.lineTo (W - 14.0f, H * 0.5f + 2.5f);
    chevron.lineTo (W - 10.0f, H * 0.5f - 1.5f);
    g.setColour (argb (0xff7fdfff));
    g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font TalwickLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return techno (10.5f).withExtraKerningFactor (0.05f);
}

//==============================================================================
void TalwickLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Only labels whose direct parent is a Slider, meaning slider text boxes, get the LCD look.
    // Every other label keeps the V4 drawing.
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) == nullptr)
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    const float W = (float) label.getWidth(), H = (float) label.getHeight();
    const juce::Rectangle<float> R (1.0f, 1.0f, juce::jmax (W - 2.0f, 0.0f), juce::jmax (H - 2.0f, 0.0f));

    g.setGradientFill (vertical (argb (0xff01040b), R.getY(), argb (0xff061224), R.getBottom()));
    g.fillRoundedRectangle (R, 7.0f);
    // An inner shadow that fades out over the top 7 px of the box.
    g.setGradientFill (vertical (juce::Colours::black.withAlpha ((juce::uint8) 0xd9), 1.0f,
                                 juce::Colours::black.withAlpha ((juce::uint8) 0), 8.0f));
    g.fillRoundedRectangle (R, 7.0f);
    g.setColour (argb (0x1a96c8ff));
    g.drawRoundedRectangle (R, 7.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x12));
    horizontalLine (g, juce::jmax (H - 2.0f, 0.0f) + 0.5f, 7.0f, juce::jmax (W - 2.0f, 0.0f) - 5.0f, 1.0f);

    // While the label is being edited, only the frame is drawn, so the text editor's own text is
    // not doubled.
    if (label.isBeingEdited())
        return;

    const bool enabled = label.isEnabled(); // false when the slider or a parent is disabled
    // A disabled value box shows OFF instead of its value.
    const auto text = enabled ? label.getText() : juce::String ("OFF");
    const auto bounds = label.getLocalBounds();
    g.setFont (techno (10.5f).withExtraKerningFactor (0.04f));

    g.setColour (withAlphaByte (colours::accent, enabled ? 0x4c : 0x1a));
    // Four copies offset by 1 px in each direction make a soft accent glow around the text before
    // the main text is drawn on top.
    for (auto offset : { juce::Point<int> (0, -1), juce::Point<int> (0, 1), juce::Point<int> (-1, 0), juce::Point<int> (1, 0) })
        g.drawText (text, bounds + offset, juce::Justification::centred, false);

    g.setColour (enabled ? colours::lcdText : colours::dim);
    g.drawText (text, bounds, juce::Justification::centred, false);
}

//==============================================================================
void TalwickLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float W = (float) width, H = (float) height;
    const juce::Rectangle<float> R (0.5f, 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (H - 1.0f, 0.0f));

    g.setGradientFill (vertical (argb (0xf0152442), R.getY(), argb (0xf0081226), R.getBottom()));
    g.fillRoundedRectangle (R, 7.0f);

    // The gloss covers the top half of the box minus 2 px, and collapses to zero height on tiny
    // tooltips.
    const float glossHeight = juce::jmax (juce::jmax (R.getHeight() * 0.5f, 0.0f) - 2.0f, 0.0f);
    const juce::Rectangle<float> gloss (2.0f, 1.5f, juce::jmax (R.getWidth() - 3.0f, 0.0f), glossHeight);
    g.setGradientFill (vertical (juce::Colours::white.withAlpha ((juce::uint8) 0x1a), gloss.getY(),
                                 juce::Colours::white.withAlpha ((juce::uint8) 0), gloss.getBottom()));
    g.fillRoundedRectangle (gloss, 6.0f);

    g.setColour (colours::chromeMid.withAlpha ((juce::uint8) 0x8c));
    g.drawRoundedRectangle (R, 7.0f, 1.0f);

    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::topLeft);
    attributed.setWordWrap (juce::AttributedString::byWord);
    // Uses a plain 13 px default font, not the techno face, and wraps by word.
    attributed.append (text, juce::Font (13.0f), colours::text);

    juce::TextLayout layout;
    // Laid out to the width minus 7 px margins on each side, and drawn starting 4 px from the top.
    layout.createLayout (attributed, W - 14.0f);
    layout.draw (g, { 7.0f, 4.0f, W - 14.0f, H - 8.0f });
}
} // namespace talwick
