// Renders every styled control into one picture. Set TALWICK_STYLE_GALLERY to
// a file name to keep it as a PNG for a look by eye.
#include "plugin/style/Colours.h"
#include "plugin/style/Ornaments.h"
#include "plugin/style/TalwickLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// Owns every control it shows in `parts` and sets its own look and feel, so a snapshot draws all
// of its children in the styled look alongside what its own `paint` draws.
struct Gallery : juce::Component
{
    talwick::TalwickLookAndFeel lnf;
    juce::OwnedArray<juce::Component> parts;

    // Takes ownership of a newly allocated component, makes it a visible child and places it, then
    // returns it as its concrete type so the caller can keep setting it up.
    template <typename T>
    T& add (T* c, juce::Rectangle<int> bounds)
    {
        parts.add (c);
        addAndMakeVisible (c);
        c->setBounds (bounds);
        return *c;
    }

    // Sets up each knob the way the knob tests do: range 0–100 with a 70 × 18 value box below.
    juce::Slider& knob (double value, juce::Rectangle<int> bounds, bool enabled = true)
    {
        auto& s = add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow), bounds);
        s.setRange (0.0, 100.0);
        s.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 18);
        s.setValue (value, juce::dontSendNotification);
        s.setEnabled (enabled);
        return s;
    }

    // `toggles` decides whether clicking flips the state; `id` becomes the component ID, which the
    // mask row sets to "seg".
    juce::TextButton& button (const juce::String& text, juce::Rectangle<int> bounds, bool toggles, bool on,
                              const juce::String& id = {})
    {
        auto& b = add (new juce::TextButton (text), bounds);
        b.setClickingTogglesState (toggles);
        b.setToggleState (on, juce::dontSendNotification);
        b.setComponentID (id);
        return b;
    }

    Gallery()
    {
        setLookAndFeel (&lnf);
        setSize (900, 420);

        knob (0.0, { 10, 10, 90, 110 });
        knob (35.0, { 110, 10, 90, 110 });
        knob (100.0, { 210, 10, 90, 110 });
        // The fourth knob is disabled to show the veiled look; the fifth is smaller, at 50 × 70.
        knob (60.0, { 310, 10, 90, 110 }, false);
        knob (50.0, { 410, 30, 50, 70 });

        button ("INVERSE", { 10, 140, 154, 28 }, true, false);
        button ("SOLO", { 10, 170, 154, 28 }, true, true);
        button ("RESET DOTS", { 10, 200, 154, 28 }, false, false);
        // The HEAT label is built from UTF-8 bytes so that its arrow character comes through.
        button (juce::String (juce::CharPointer_UTF8 ("HEAT \xe2\x96\xbe")), { 180, 140, 90, 24 }, false, false);
        const char* masks[] = { "FULL", "NO 4TH", "TRIAD", "1+5", "ROOT" };
        // Five 48 px segments are placed every 50 px from x = 180; only the third (i == 2) is
        // toggled on.
        for (int i = 0; i < 5; ++i)
            button (masks[i], { 180 + i * 50, 180, 48, 20 }, false, i == 2, "seg");

        auto& box = add (new juce::ComboBox(), { 180, 210, 146, 28 });
        box.addItemList ({ "Major", "Natural Minor" }, 1);
        box.setSelectedId (1, juce::dontSendNotification);

        auto& tune = add (new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight), { 10, 250, 300, 26 });
        tune.setRange (0.0, 3.0, 1.0);
        tune.setTextBoxStyle (juce::Slider::TextBoxRight, false, 58, 20);
        tune.setValue (1.0, juce::dontSendNotification);

        auto& fader = add (new juce::Slider (juce::Slider::LinearVertical, juce::Slider::TextBoxBelow), { 730, 10, 152, 300 });
        fader.setRange (-30.0, 30.0);
        fader.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 86, 20);
        fader.setValue (12.0, juce::dontSendNotification);
    }

    // The look and feel is cleared before the member `lnf` is destroyed, so the component is not
    // left pointing at it.
    ~Gallery() override { setLookAndFeel (nullptr); }

    // Hover and press states, which need a mouse, drawn straight through the
    // look and feel: off/on pills highlighted, then pressed, then a hovered segment.
    void paintMouseStates (juce::Graphics& g)
    {
        juce::TextButton pill ("HOVER"), seg ("SEG");
        pill.setClickingTogglesState (true);
        pill.setSize (120, 28);
        seg.setComponentID ("seg");
        seg.setSize (48, 20);
        // The single `pill` is reused for four states: its toggle state is set just before each
        // draw, and each state gets its own origin.
        const struct { juce::TextButton* b; bool on, highlighted, down; int x, y; } states[] = {
            { &pill, false, true, false, 460, 130 }, { &pill, true, true, false, 590, 130 },
            { &pill, false, true, true, 460, 165 }, { &pill, true, true, true, 590, 165 },
            { &seg, false, true, false, 460, 200 },
        };
        for (const auto& s : states)
        {
            // Restores the origin after each entry, so the `setOrigin` offsets do not add up from
            // one state to the next.
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (s.x, s.y);
            s.b->setToggleState (s.on, juce::dontSendNotification);
            lnf.drawButtonBackground (g, *s.b, {}, s.highlighted, s.down);
            lnf.drawButtonText (g, *s.b, s.highlighted, s.down);
        }
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (talwick::colours::bg);
        // The parent paints before its children, and these states lie at x 460–710, y 130–220,
        // where no child control sits.
        paintMouseStates (g);
        talwick::drawChromeWordmark (g, juce::Font (talwick::TalwickLookAndFeel::wordmarkTypeface()).withHeight (19.0f),
                                     "TALWICK", { 10.0f, 290.0f, 196.0f, 32.0f }, juce::Justification::centredLeft, true);
        talwick::drawChromeWordmark (g, lnf.techno (24.0f), "ABOUT", { 220.0f, 290.0f, 200.0f, 32.0f },
                                     juce::Justification::centred, false);

        // Keeps the tooltip and halo origins from leaking into later drawing.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (10, 335);
        lnf.drawTooltip (g, "Hear only what the plugin is ADDING to your sound.", 300, 40);
        // `setOrigin` is relative, so this moves to (330, 335) and the halos sit beside the
        // tooltip.
        g.setOrigin (320, 0);
        g.drawImage (talwick::TalwickLookAndFeel::halo(), { 0.0f, 0.0f, 64.0f, 64.0f });
        g.drawImage (talwick::TalwickLookAndFeel::warmHalo(), { 70.0f, 0.0f, 64.0f, 64.0f });
    }
};
} // namespace

TEST (StyleGallery, RendersEveryControl)
{
    Gallery gallery;
    // A scale of 2 makes the 900 px gallery 1800 px wide, which the next line checks.
    const auto image = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, 2.0f);
    ASSERT_EQ (image.getWidth(), 1800);

    if (auto* path = std::getenv ("TALWICK_STYLE_GALLERY"))
    {
        juce::File file (path);
        // The old file is deleted first because a `FileOutputStream` on an existing file writes at
        // its end.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
}
