/*
 * Draws a help card listing, for each of five hosts, how to route MIDI to the plug-in. layout()
 * wraps each instruction at the card's text width, sizes the card to fit its contents or the
 * window minus margins, and stacks rectangles from the top that shrink to whatever height is left.
 * paint() calls layout() again on every paint and draws each piece clipped to its own rectangle.
 * The overlay starts hidden and has to be shown from outside; a mouse press on it hides it again.
 */
#include "plugin/editor/RoutingOverlay.h"

#include "plugin/style/Colours.h"
#include "plugin/style/Ornaments.h"

#include <cmath>

namespace talwick
{
namespace
{
// Spliced into the title and into the instruction texts.
const juce::String kProduct = "TALWICK";
const juce::String kMaker = "Orvastel";

constexpr float kInstructionFontSize = 12.5f;
} // namespace

RoutingOverlay::RoutingOverlay (TalwickLookAndFeel& lf) : lookAndFeel (lf)
{
    setVisible (false);
}

const std::array<RoutingOverlay::Entry, RoutingOverlay::kNumHosts>& RoutingOverlay::entries()
{
    const auto& P = kProduct;
    const auto& M = kMaker;
    // Built on the first call and shared afterwards, so the strings are joined once.
    static const std::array<Entry, kNumHosts> list { {
        { "ABLETON LIVE", "Create a MIDI track. Set its MIDI To dropdown to the audio track holding " + P + ", then pick " + P
                              + " in the second dropdown that appears. Arm the MIDI track and hold chords." },
        { "LOGIC PRO", "Create a Software Instrument track. In the Instrument slot choose AU MIDI-controlled Effects > " + M + " > " + P
                           + ". Pick your audio track in the plugin's Side Chain menu (top right), set that track's output to No Output, and play chords on the instrument track." },
        { "FL STUDIO", "Load " + P
                           + " on the mixer insert. Click the plugin wrapper's gear icon > VST wrapper settings and set MIDI input port to 1. Add a MIDI Out channel in the Channel Rack, set its Port to 1, and play chords on it." },
        { "CUBASE", "Insert " + P + " on the audio track. Create a MIDI track and set its Output Routing to " + P
                        + " (plugins that accept MIDI show up as destinations). Monitor the MIDI track and play." },
        { "REAPER", "Insert " + P
                        + " on the audio track. On your MIDI track, add a send to that track, set the send's MIDI to All > All and its audio to None. Arm the MIDI track and play." },
    } };
    return list;
}

juce::String RoutingOverlay::title()
{
    return "SEND MIDI TO " + kProduct;
}

juce::String RoutingOverlay::footer()
{
    return "click anywhere to close";
}

void RoutingOverlay::mouseDown (const juce::MouseEvent&)
{
    // Any press on the component hides it, whatever was clicked.
    setVisible (false);
}

RoutingOverlay::Layout RoutingOverlay::layout() const
{
    Layout l;
    const float W = (float) getWidth(), H = (float) getHeight();
    // The card width is the window minus 30 px on each side, capped at 660 and never negative; a
    // window 500 px wide gives 440, which leaves 396 px for text after the 22 px padding on each
    // side.
    const float cw = juce::jmax (0.0f, juce::jmin (W - 60.0f, 660.0f));
    const float tw = juce::jmax (0.0f, cw - 44.0f);

    // The 84 px are fixed room around the entries; each entry then adds its text height plus 27 (a
    // 17 px label, 2 px of slack and an 8 px gap).
    float wanted = 84.0f;
    for (size_t i = 0; i < kNumHosts; ++i)
    {
        juce::AttributedString text;
        text.append (entries()[i].instruction, juce::Font (kInstructionFontSize), colours::text);
        text.setWordWrap (juce::AttributedString::byWord);
        // Each text is laid out once here and reused by paint through the Layout.
        l.texts[i].createLayout (text, tw);
        wanted += l.texts[i].getHeight() + 27.0f;
    }
    // A short window clips the card; its entries then lose height at the
    // bottom instead of spilling out of it.
    const float ch = juce::jmax (0.0f, juce::jmin (wanted, H - 40.0f));
    const float x = (W - cw) / 2.0f, y = (H - ch) / 2.0f;
    l.card = { x, y, cw, ch };

    // Each piece takes from the height still left in the card.
    const float bottom = y + ch;
    // A piece starting past the bottom is moved to the bottom with zero height; with the bottom at
    // 300, a 17 px label at 290 gets 10 px.
    auto piece = [&] (float top, float height) {
        top = juce::jmin (top, bottom);
        return juce::Rectangle<float> (x + 22.0f, top, tw, juce::jlimit (0.0f, bottom - top, height));
    };
    // Gaps advance only by as much as still fits.
    auto gap = [&] (float top, float height) { return piece (top, height).getHeight(); };

    // The title is at most 24 px high and at most the card height minus 32 (16 px above and
    // below); jlimit turns a negative value into 0.
    l.title = piece (y + 16.0f, juce::jmin (ch - 32.0f, 24.0f));
    float top = l.title.getBottom();
    top += gap (top, 6.0f);
    for (size_t i = 0; i < kNumHosts; ++i)
    {
        l.labels[i] = piece (top, 17.0f);
        top += l.labels[i].getHeight();
        l.instructions[i] = piece (top, l.texts[i].getHeight() + 2.0f);
        top += l.instructions[i].getHeight();
        top += gap (top, 8.0f);
    }
    // The footer is not stacked: it spans the card inset by 8 px, and its text is drawn at the
    // bottom right.
    l.footer = { x + 22.0f, y + 8.0f, tw, juce::jmax (0.0f, ch - 16.0f) };
    return l;
}

void RoutingOverlay::paint (juce::Graphics& g)
{
    // Dims everything behind the card.
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));

    const auto l = layout();
    const auto& card = l.card;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    // A shadow 3 px below the card.
    g.fillRoundedRectangle (card.translated (0.0f, 3.0f), 14.0f);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff1b2532), card.getY(), juce::Colour (0xff0d131c), card.getBottom()));
    g.fillRoundedRectangle (card, 14.0f);
    g.setColour (colours::chromeMid.withAlpha ((juce::uint8) 0x99));
    g.drawRoundedRectangle (card, 14.0f, 1.2f);

    // Every piece draws inside its own rectangle only, so a clipped card
    // never shows text below its edge.
    auto clipped = [&g] (juce::Rectangle<float> area, auto&& draw) {
        // Whole pixels inside the piece: never a row past its bottom.
        const auto inside = juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (area.getX()), (int) std::floor (area.getY()),
                                                                      (int) std::ceil (area.getRight()), (int) std::floor (area.getBottom()));
        // A zero-height piece, cut off by a short card, draws nothing.
        if (inside.isEmpty())
            return;
        // Restores the clip after each piece, so the reductions never add up across pieces.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (inside);
        draw();
    };

    clipped (l.title, [&] {
        drawChromeWordmark (g, lookAndFeel.techno (16.0f), title(), l.title, juce::Justification::centredLeft, false);
    });

    for (size_t i = 0; i < kNumHosts; ++i)
    {
        clipped (l.labels[i], [&] {
            g.setColour (colours::accentSoft);
            g.setFont (lookAndFeel.techno (11.0f));
            // The label is drawn at its full 17 px height, so a shortened piece cuts the text
            // instead of squeezing it.
            g.drawText (entries()[i].label, l.labels[i].withHeight (17.0f), juce::Justification::topLeft, false);
        });
        // The same applies to the instruction text: its full layout height is used, and the clip
        // trims it.
        clipped (l.instructions[i], [&] { l.texts[i].draw (g, l.instructions[i].withHeight (l.texts[i].getHeight() + 2.0f)); });
    }

    clipped (l.footer, [&] {
        g.setColour (colours::dim);
        g.setFont (juce::Font (10.5f));
        g.drawText (footer(), l.footer, juce::Justification::bottomRight, false);
    });
}
} // namespace talwick
