#include "plugin/style/Colours.h"
#include "plugin/style/TalwickLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using talwick::TalwickLookAndFeel;

float luminance (juce::Colour c) { return c.getPerceivedBrightness(); }

// Renders a component (with its children) over the window background.
juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (talwick::colours::bg);
    c.paintEntireComponent (g, true);
    return image;
}

// Brightest pixel in a small square around (x, y): strokes land between
// pixel centres, so a single sample is fragile.
juce::Colour brightestNear (const juce::Image& image, int x, int y, int radius = 1)
{
    juce::Colour best = image.getPixelAt (x, y);
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (luminance (image.getPixelAt (x + dx, y + dy)) > luminance (best))
                best = image.getPixelAt (x + dx, y + dy);
    return best;
}

// Columns of the middle rows (around the text) that hold bright ink.
juce::Range<int> inkColumns (const juce::Image& image, float minLuminance = 0.2f)
{
    int first = -1, last = -1;
    const int mid = image.getHeight() / 2;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = mid - 4; y <= mid + 4; ++y)
            if (luminance (image.getPixelAt (x, y)) > minLuminance)
            {
                first = first < 0 ? x : first;
                last = x;
            }
    return { first, last + 1 };
}

struct Host : juce::Component
{
    TalwickLookAndFeel lnf;
    Host() { setLookAndFeel (&lnf); }
    ~Host() override { setLookAndFeel (nullptr); }
};

struct KnobHost : Host
{
    juce::Slider knob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };

    explicit KnobHost (int size = 90)
    {
        addAndMakeVisible (knob);
        knob.setRange (0.0, 100.0);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 18);
        knob.setValue (35.0, juce::dontSendNotification);
        setSize (size, size + 20);
        knob.setBounds (getLocalBounds());
    }

    juce::Label& valueBox()
    {
        for (auto* child : knob.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return *label;
        throw std::runtime_error ("slider without a value box");
    }
};
} // namespace

//==============================================================================
TEST (KnobAnimation, StepsTowardTheMouseStateAtItsRates)
{
    struct Case
    {
        const char* name;
        float scale, glow;                // before the tick
        bool enabled, down, over;
        float expectScale, expectGlow;    // after one tick
    };
    const Case cases[] = {
        { "press from rest: fast attack", 1.0f, 0.0f, true, true, true, 1.021f, 0.5f },
        { "hover from rest", 1.0f, 0.0f, true, false, true, 1.009f, 0.0f },
        { "release, still hovered", 1.07f, 1.0f, true, false, true, 1.066f, 0.93f },
        { "release, mouse gone", 1.07f, 1.0f, true, false, false, 1.063f, 0.93f },
        { "disabled while held", 1.07f, 1.0f, false, true, true, 1.063f, 0.93f },
        { "scale snaps within 0.0015", 1.0016f, 0.0f, true, false, false, 1.0f, 0.0f },
        { "glow snaps within 0.01", 1.0f, 0.0105f, true, false, false, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TalwickLookAndFeel::KnobAnim anim;
        anim.scale = c.scale;
        anim.glow = c.glow;
        EXPECT_TRUE (TalwickLookAndFeel::stepKnobAnim (anim, c.enabled, c.down, c.over));
        EXPECT_NEAR (anim.scale, c.expectScale, 1e-5f);
        EXPECT_NEAR (anim.glow, c.expectGlow, 1e-5f);
    }

    TalwickLookAndFeel::KnobAnim idle;
    EXPECT_FALSE (TalwickLookAndFeel::stepKnobAnim (idle, true, false, false));
}

TEST (KnobAnimation, ReleasedGlowFadesAtSevenPercentPerTickThenSnaps)
{
    TalwickLookAndFeel::KnobAnim anim;
    anim.scale = 1.07f;
    anim.glow = 1.0f;

    for (int tick = 1; tick <= 63; ++tick)
        TalwickLookAndFeel::stepKnobAnim (anim, true, false, false);

    EXPECT_NEAR (anim.glow, std::pow (0.93, 63), 1e-4); // 0.0103, still above the snap
    TalwickLookAndFeel::stepKnobAnim (anim, true, false, false);
    EXPECT_EQ (anim.glow, 0.0f);
    EXPECT_NEAR (anim.scale, 1.0f + 0.07f * std::pow (0.9f, 64.0f), 1e-4f);
}

TEST (KnobAnimation, TimerStopsWhenNothingMovesAndForgetsDeletedKnobs)
{
    TalwickLookAndFeel lnf;
    juce::Component host;
    host.setLookAndFeel (&lnf);
    auto knob = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    host.addAndMakeVisible (*knob);
    host.setSize (80, 80);
    knob->setBounds (host.getLocalBounds());

    render (host);
    ASSERT_NE (lnf.knobAnimFor (knob.get()), nullptr);
    EXPECT_TRUE (lnf.isKnobTimerRunning()); // drawing starts it

    lnf.timerCallback(); // at rest: nothing changes, so it stops
    EXPECT_FALSE (lnf.isKnobTimerRunning());

    render (host);
    const auto* key = knob.get();
    knob.reset();
    lnf.timerCallback();
    EXPECT_EQ (lnf.knobAnimFor (key), nullptr);
    EXPECT_FALSE (lnf.isKnobTimerRunning());
    host.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (KnobDrawing, DisabledKnobIsVeiledAndItsValueReadsOff)
{
    KnobHost on, off;
    off.knob.setEnabled (false);
    const auto enabledImage = render (on), disabledImage = render (off);

    // Face centre: the disabled knob is under a dark veil (alpha 0.75).
    const int cx = 45, cy = (110 - 18) / 2;
    const float lit = luminance (enabledImage.getPixelAt (cx + 6, cy + 6));
    const float veiled = luminance (disabledImage.getPixelAt (cx + 6, cy + 6));
    EXPECT_GT (lit, 0.6f);
    EXPECT_LT (veiled, lit * 0.4f);
    EXPECT_EQ (off.lnf.knobAnimFor (&off.knob)->scale, 1.0f);

    // The value box shows "OFF" in the dim colour: its ink is as wide as that
    // word and centred, where the enabled box shows the longer value in cyan.
    auto& box = off.valueBox();
    const auto boxImage = render (box);
    const auto ink = inkColumns (boxImage);
    EXPECT_LT (luminance (brightestNear (boxImage, box.getWidth() / 2, box.getHeight() / 2, 4)),
               luminance (talwick::colours::dim) + 0.05f);
    const float offWidth = off.lnf.techno (10.5f).withExtraKerningFactor (0.04f).getStringWidthFloat ("OFF");
    EXPECT_NEAR ((float) ink.getLength(), offWidth, 3.0f);
    EXPECT_NEAR ((float) ink.getStart() + (float) ink.getLength() * 0.5f, (float) box.getWidth() * 0.5f, 2.0f);
    EXPECT_GT ((float) inkColumns (render (on.valueBox())).getLength(), offWidth + 10.0f);
}

TEST (KnobDrawing, FacesAreRenderedOncePerSize)
{
    Host host;
    juce::Slider knobs[3];
    for (auto& k : knobs)
    {
        k.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        k.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        host.addAndMakeVisible (k);
    }
    host.setSize (300, 100);
    knobs[0].setBounds (0, 0, 90, 90);
    knobs[1].setBounds (100, 0, 90, 90);
    knobs[2].setBounds (200, 0, 60, 60);

    render (host);
    EXPECT_EQ (host.lnf.knobFaceCount(), 2u); // two knobs share the 90 px face
    render (host);
    EXPECT_EQ (host.lnf.knobFaceCount(), 2u); // repaints only scale the cached faces

    // The face is deterministic (seeded spokes): two renderings match.
    const auto first = TalwickLookAndFeel::renderKnobFace (96), second = TalwickLookAndFeel::renderKnobFace (96);
    for (int i = 0; i < 96; i += 7)
        EXPECT_EQ (first.getPixelAt (i, 50).getARGB(), second.getPixelAt (i, 50).getARGB());

    // Corners stay clear, the centre is brushed light metal.
    EXPECT_EQ (first.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (first.getPixelAt (48, 40).getAlpha(), 255);
    EXPECT_GT (luminance (first.getPixelAt (48, 40)), 0.4f);
}

TEST (KnobDrawing, TooSmallKnobHasNoFace)
{
    // Below 12 x 12 the diameter is not positive: no face image is made or
    // drawn, so nothing of the light metal shows.
    Host host;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    host.addAndMakeVisible (knob);
    host.setSize (11, 11);
    knob.setBounds (host.getLocalBounds());
    const auto image = render (host);

    EXPECT_EQ (host.lnf.knobFaceCount(), 0u);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x)
            ASSERT_LT (luminance (image.getPixelAt (x, y)), 0.4f);
}

//==============================================================================
TEST (ButtonDrawing, ToggledPillGlowsCyanWithLitLamp)
{
    Host host;
    juce::TextButton on ("SOLO"), off ("SOLO");
    for (auto* b : { &on, &off })
    {
        host.addAndMakeVisible (*b);
        b->setClickingTogglesState (true);
        b->setSize (154, 28);
    }
    on.setToggleState (true, juce::dontSendNotification);
    host.setSize (154, 28);

    const auto onImage = render (on), offImage = render (off);

    // Face sample right of the text: cyan when on, a faint neutral glass when off.
    const auto onFace = onImage.getPixelAt (130, 14), offFace = offImage.getPixelAt (130, 14);
    EXPECT_LT (onFace.getRed(), 20);
    EXPECT_GT (onFace.getGreen() - onFace.getRed(), 40);
    EXPECT_GT (onFace.getBlue() - onFace.getRed(), 40);
    EXPECT_GT (offFace.getRed(), 12);
    EXPECT_LT (offFace.getGreen() - offFace.getRed(), 20);

    // Lamp (11.5, 11, 6, 6): F = (4.5, 3.5, 145, 21), corner (F.x + 7, F.y + c - 3).
    // Sampled below-right of its white highlight.
    const auto lampOn = onImage.getPixelAt (15, 15), lampOff = offImage.getPixelAt (15, 15);
    EXPECT_NEAR (lampOn.getRed(), 0x5e, 24);
    EXPECT_GT (lampOn.getGreen(), 0xd0);
    EXPECT_GT (lampOn.getBlue(), 0xe0);
    EXPECT_LT (luminance (lampOff), 0.45f);
}

TEST (ButtonDrawing, HeatArrowIsDrawnNotAnEmptyBox)
{
    Host host;
    juce::TextButton withArrow (juce::String (juce::CharPointer_UTF8 ("HEAT \xe2\x96\xbe")));
    juce::TextButton plain ("HEAT");
    for (auto* b : { &withArrow, &plain })
    {
        host.addAndMakeVisible (*b);
        b->setSize (100, 24);
    }
    host.setSize (100, 24);

    // The arrow adds ink to the right of the word, and it is a filled
    // triangle: wider at the top than at the bottom.
    const auto arrowImage = render (withArrow);
    const auto a = inkColumns (arrowImage, 0.5f), p = inkColumns (render (plain), 0.5f);
    EXPECT_GT (a.getLength(), p.getLength() + 6);

    std::vector<int> widthPerRow;
    for (int y = 0; y < arrowImage.getHeight(); ++y)
    {
        int n = 0;
        for (int x = a.getEnd() - 6; x < a.getEnd(); ++x)
            n += luminance (arrowImage.getPixelAt (x, y)) > 0.5f ? 1 : 0;
        if (n > 0)
            widthPerRow.push_back (n);
    }
    ASSERT_GE (widthPerRow.size(), 2u);
    EXPECT_GT (widthPerRow.front(), widthPerRow.back());
}

//==============================================================================
TEST (ComboBoxDrawing, ChevronSitsRightInTheArrowColour)
{
    Host host;
    juce::ComboBox box;
    host.addAndMakeVisible (box);
    host.setSize (146, 28);
    box.setBounds (host.getLocalBounds());
    const auto image = render (host);

    // The chevron's tip is at (W - 14, H/2 + 2.5), its arms at y H/2 - 1.5.
    const auto tip = brightestNear (image, 146 - 14, 16);
    EXPECT_GT (tip.getBlue(), 0xd0);
    EXPECT_GT (tip.getGreen(), 0xa0);
    EXPECT_LT (tip.getRed(), 0x90);
    EXPECT_LT (luminance (image.getPixelAt (146 - 14, 10)), 0.3f); // above the tip: box face
    EXPECT_LT (luminance (image.getPixelAt (146 - 30, 16)), 0.3f); // left of the chevron
}

//==============================================================================
TEST (LinearSliderDrawing, HorizontalFillOnlyAboveTheMinimum)
{
    struct Case { double value; bool lit; };
    for (const auto c : { Case { 0.0, false }, Case { 2.0, true } })
    {
        Host host;
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setRange (0.0, 3.0, 1.0);
        slider.setValue (c.value, juce::dontSendNotification);
        host.addAndMakeVisible (slider);
        host.setSize (200, 26);
        slider.setBounds (host.getLocalBounds());
        const auto image = render (host);

        // A point inside the track past the thumb's minimum position.
        const auto p = image.getPixelAt (60, 13);
        SCOPED_TRACE (c.value);
        if (c.lit)
            EXPECT_GT (p.getBlue(), 0x60);
        else
            EXPECT_LT (p.getBlue(), 0x30);
    }
}

TEST (TooltipDrawing, DarkBlueCardWithText)
{
    TalwickLookAndFeel lnf;
    juce::Image image (juce::Image::ARGB, 200, 40, true);
    {
        juce::Graphics g (image);
        lnf.drawTooltip (g, "How to send MIDI", 200, 40);
    }
    // Bottom of the card: the 0xf0081226 end of the gradient.
    const auto base = image.getPixelAt (190, 36);
    EXPECT_NEAR (base.getAlpha(), 0xf0, 8);
    EXPECT_NEAR (base.getBlue(), 0x28, 8);
    // Text starts at (7, 4) in the main text colour.
    EXPECT_GT (luminance (brightestNear (image, 10, 12, 3)), 0.6f);
}
