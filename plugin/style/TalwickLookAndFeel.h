#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <map>

namespace talwick
{
// The one look and feel of the editor: dark blue panels, chrome knobs with
// a cyan value arc, pill buttons with indicator lamps and LCD-style value
// boxes. The editor sets it on its whole component tree.
//
// Knobs grow and glow a little under the mouse; that animation runs on this
// object's own 16 ms timer, which runs only while some knob is still moving.
class TalwickLookAndFeel : public juce::LookAndFeel_V4, private juce::Timer
{
public:
    TalwickLookAndFeel();
    ~TalwickLookAndFeel() override;

    // The techno face (house font) at that height, with no other options.
    juce::Font techno (float height) const;

    // The wide display face of the product wordmark.
    static juce::Typeface::Ptr wordmarkTypeface();

    // Cached 64 x 64 glow sprites: cyan accent and warm orange.
    static const juce::Image& halo();
    static const juce::Image& warmHalo();

    // Whether the embedded techno / wordmark face has its own glyph for c.
    // Characters it lacks are drawn from a fallback glyph (see the .cpp).
    static bool technoFaceMaps (juce::juce_wchar c);
    static bool wordmarkFaceMaps (juce::juce_wchar c);

    //==========================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    //==========================================================================
    // Hover/press state of one drawn knob.
    struct KnobAnim
    {
        juce::WeakReference<juce::Component> component;
        float scale = 1.0f; // size factor
        float glow = 0.0f;  // 0..1
    };

    static constexpr int kKnobTickMs = 16;

    // One knob-animation pass over every drawn knob (the 16 ms timer calls
    // this; tests and the headless driver may call it directly).
    void timerCallback() override;

    // Moves one knob's scale and glow a step toward the target of its mouse
    // state; returns whether either value changed.
    static bool stepKnobAnim (KnobAnim&, bool enabled, bool mouseDown, bool mouseOverOrDragging);

    // The knob's current animation state, or nullptr when it has none.
    const KnobAnim* knobAnimFor (const juce::Component*) const;
    bool isKnobTimerRunning() const { return isTimerRunning(); }

    // The pre-rendered knob face of S x S pixels, cached per size (a null
    // image for S <= 0).
    const juce::Image& knobFace (int size);
    static juce::Image renderKnobFace (int size);
    size_t knobFaceCount() const { return knobFaceCache.size(); }

private:
    juce::Typeface::Ptr michromaTypeface;

    std::map<juce::Component*, KnobAnim> knobAnims;
    std::map<int, juce::Image> knobFaceCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalwickLookAndFeel)
};
} // namespace talwick
