#include "plugin/style/TalwickLookAndFeel.h"

#include "BinaryData.h"
#include "plugin/style/Colours.h"
#include "plugin/style/FontCoverage.h"
#include "plugin/style/Ornaments.h"

namespace talwick
{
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
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
}

TalwickLookAndFeel::~TalwickLookAndFeel()
{
    stopTimer();
}

juce::Font TalwickLookAndFeel::techno (float height) const
{
    return juce::Font (michromaTypeface).withHeight (height);
}

juce::Typeface::Ptr TalwickLookAndFeel::wordmarkTypeface()
{
    static juce::Typeface::Ptr face (new FallbackTypeface (BinaryData::OrbitronBold_ttf, (size_t) BinaryData::OrbitronBold_ttfSize));
    return face;
}

const juce::Image& TalwickLookAndFeel::halo()
{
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
    return fontFileMapsCharacter (BinaryData::MichromaRegular_ttf, (size_t) BinaryData::MichromaRegular_ttfSize, c);
}

bool TalwickLookAndFeel::wordmarkFaceMaps (juce::juce_wchar c)
{
    return fontFileMapsCharacter (BinaryData::OrbitronBold_ttf, (size_t) BinaryData::OrbitronBold_ttfSize, c);
}

//==============================================================================
void TalwickLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour& bg,
                                               bool highlighted, bool down)
{
    LookAndFeel_V4::drawButtonBackground (g, b, bg, highlighted, down);
}

juce::Font TalwickLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return techno (juce::jmin ((float) buttonHeight * 0.52f, 10.5f)).withExtraKerningFactor (0.08f);
}

void TalwickLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool highlighted, bool down)
{
    LookAndFeel_V4::drawButtonText (g, b, highlighted, down);
}

void TalwickLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool down,
                                       int bx, int by, int bw, int bh, juce::ComboBox& box)
{
    LookAndFeel_V4::drawComboBox (g, width, height, down, bx, by, bw, bh, box);
}

juce::Font TalwickLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return techno (10.5f).withExtraKerningFactor (0.05f);
}

void TalwickLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    LookAndFeel_V4::drawLabel (g, label);
}

void TalwickLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int w, int h,
                                           float pos, float minPos, float maxPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    LookAndFeel_V4::drawLinearSlider (g, x, y, w, h, pos, minPos, maxPos, style, slider);
}

void TalwickLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float pos,
                                           float startAngle, float endAngle, juce::Slider& slider)
{
    LookAndFeel_V4::drawRotarySlider (g, x, y, w, h, pos, startAngle, endAngle, slider);
}

void TalwickLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    LookAndFeel_V4::drawTooltip (g, text, width, height);
}

//==============================================================================
const TalwickLookAndFeel::KnobAnim* TalwickLookAndFeel::knobAnimFor (const juce::Component* c) const
{
    const auto it = knobAnims.find (const_cast<juce::Component*> (c));
    return it != knobAnims.end() ? &it->second : nullptr;
}

const juce::Image& TalwickLookAndFeel::knobFace (int size)
{
    auto& face = knobFaceCache[size];
    if (face.isNull())
        face = juce::Image (juce::Image::ARGB, juce::jmax (size, 1), juce::jmax (size, 1), true);
    return face;
}

void TalwickLookAndFeel::timerCallback()
{
    stopTimer();
}
} // namespace talwick
