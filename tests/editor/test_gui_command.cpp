// "talwick gui": options, actions in order, JSON and snapshots.
#include "tests/editor/GuiFixture.h"

#include "tests/support/TestFiles.h"
#include "tools/talwick/gui/GuiCommand.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <sstream>

namespace
{
using talwick::test::centreOf;
using talwick::test::openEditor;
using talwick::test::plain;

// Drives the gui command from tests and checks what it reports. gui runs runGuiCommand over an
// argument list and keeps three things: the exit code, the error text and, only on exit 0, the
// JSON parsed from standard output. The command tests check that JSON for sizes, parameters and
// per-component state. Bad options must end with code 2 and a message naming the problem, and
// actions take effect in the order written. The GuiSession tests drive an editor directly on a
// simulated clock so spring, editor and processor timers fire deterministically, and one test
// renders a PNG snapshot at scale 2.
struct Run
{
    int code;
    nlohmann::json json;
    std::string err;
};

Run gui (std::vector<std::string> args)
{
    std::ostringstream out, err;
    const int code = talwick::cli::runGuiCommand (args, out, err);
    Run r { code, {}, err.str() };
    // Output is parsed only on success. On failure standard output need not be JSON, so json stays
    // null and only code and err are read.
    if (code == 0)
        r.json = nlohmann::json::parse (out.str());
    return r;
}

juce::String pt (juce::Point<float> p)
{
    // Formats a point as "X,Y", the form --click takes. The points come from a live editor, so
    // clicks land on a component's centre whatever the layout.
    return juce::String (p.x) + "," + juce::String (p.y);
}

TEST (GuiCommand, BadArgumentsFailWithAMessage)
{
    // Each case pairs arguments with a fragment the error text must contain. The cases cover
    // malformed sizes and points, menu items that do not exist, a component of the wrong kind, an
    // unknown parameter, and paths that are missing, special or folders.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        { { "--size", "12" }, "--size" },
        { { "--size", "0x500" }, "--size" },
        { { "--ticks", "-1" }, "--ticks" },
        { { "--ticks" }, "needs a value" },
        { { "--click", "5" }, "X,Y" },
        { { "--drag", "1,2,3" }, "X1,Y1,X2,Y2" },
        { { "--click", "5,6,ctrl" }, "X,Y" },
        { { "--menu", "heatButton=99" }, "no item 99" },
        { { "--menu", "keyBox=13" }, "no item 13" },
        { { "--menu", "nothing=1" }, "no component" },
        { { "--menu", "tuneSlider=1" }, "not a combo box" },
        { { "--type", "keyBox=3" }, "not a slider" },
        { { "--type", "=3" }, "NAME=TEXT" },
        { { "--scale", "0" }, "--scale" },
        { { "--set", "nope=1" }, "unknown parameter" },
        { { "--signal", "/nonexistent/x.wav" }, "no such file" },
        { { "--signal", "/dev/zero" }, "not a regular file" },
        // A snapshot never replaces what is not a regular file.
        { { "--snapshot", "/dev/null" }, "not a regular file" },
        { { "--snapshot", "/" }, "is a folder" },
        { { "--bogus" }, "unknown option" },
        { { "file.png" }, "no file arguments" },
    };
    for (const auto& [args, message] : cases)
    {
        const auto r = gui (args);
        // Every bad argument must end with exit code 2, not a partial run. The first argument is
        // printed to tell the failing case apart.
        EXPECT_EQ (r.code, 2) << args.front();
        EXPECT_NE (r.err.find (message), std::string::npos) << r.err;
    }
}

TEST (GuiCommand, DescribesTheEditorAndTheProcessor)
{
    // The JSON then reports program 7 by number and name and inverse as its plain value. The dots
    // exist only because the two ticks ran audio through the processor.
    const auto r = gui ({ "--program", "7", "--set", "inverse=1", "--ticks", "2" });
    ASSERT_EQ (r.code, 0) << r.err;
    const auto& j = r.json;
    EXPECT_EQ (j["size"], nlohmann::json::array ({ 1240, 660 }));
    EXPECT_EQ (j["programName"], "Bell Cathedral");
    EXPECT_EQ (j["program"], 7);
    EXPECT_EQ (j["params"]["inverse"], 1.0);
    const auto& inverse = j["components"]["inverseButton"];
    EXPECT_EQ (inverse["text"], "INVERSE");
    EXPECT_EQ (inverse["toggle"], true);
    EXPECT_EQ (inverse["visible"], true);
    EXPECT_EQ (inverse["enabled"], true);
    EXPECT_EQ (inverse["scale"], 1.0);
    EXPECT_EQ (inverse["bounds"].size(), 4u);
    EXPECT_EQ (j["components"]["maskButtons3"]["text"], "1+5");
    EXPECT_EQ (j["components"]["tuneSlider"]["text"], "A=440");
    EXPECT_EQ (j["components"]["heatKnob"]["enabled"], false);
    EXPECT_EQ (j["components"]["presetBox"]["tooltip"], "Factory and saved presets.");
    // Two ticks of silence ran through the processor, which placed its dots.
    ASSERT_FALSE (j["dots"].empty());
    // Every dot carries all six fields; checking the first is enough to catch a missing key.
    for (const char* key : { "freq", "gain", "q", "activity", "gainOffset", "qScale" })
        EXPECT_TRUE (j["dots"][0].contains (key)) << key;
    // The selection is empty because no click landed on a dot.
    EXPECT_EQ (j["selection"], nlohmann::json::array());
}

TEST (GuiCommand, ActionsRunInOrder)
{
    auto s = openEditor();
    const auto heat = centreOf (*s, "heatButton");
    const auto inverse = centreOf (*s, "inverseButton");
    // Menu item 3 on heatButton lands on heatMode 2, which shows the heat panel and grows the
    // window from 660 to 856 px high. The three clicks on one point toggle inverse 0, 1, 0, 1.
    const auto r = gui ({ "--menu", "heatButton=3", "--ticks", "1", "--click", pt (inverse).toStdString(),
                          "--click", pt (inverse).toStdString(), "--click", pt (inverse).toStdString(),
                          "--menu", "scaleBox=10", "--type", "gainFader=-6", "--type", "tuneSlider=443" });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_EQ (r.json["params"]["heatMode"], 2.0);
    EXPECT_EQ (r.json["size"], nlohmann::json::array ({ 1240, 856 }));
    EXPECT_EQ (r.json["components"]["heatPanel"]["visible"], true);
    EXPECT_EQ (r.json["components"]["heatButton"]["text"], "TAPE " + juce::String::fromUTF8 ("\xe2\x96\xbe").toStdString());
    EXPECT_EQ (r.json["params"]["inverse"], 1.0); // three single clicks, not a double and a single
    EXPECT_EQ (r.json["params"]["scale"], 9.0);
    EXPECT_EQ (r.json["params"]["gain"], -6.0);
    EXPECT_EQ (r.json["params"]["refHz"], 442.0);
    juce::ignoreUnused (heat);
}

TEST (GuiSession, HoverAnimatesTheButtonInSimulatedTime)
{
    auto s = openEditor();
    auto* button = s->find ("soloButton");
    s->move (centreOf (*s, "soloButton"));
    EXPECT_FLOAT_EQ (s->getEditor().getSpring().scaleOf (button), 1.0f); // no time has passed
    s->advanceMs (16.0 * 5.5);                                              // 5 spring ticks: 52 % of the way
    EXPECT_GT (s->getEditor().getSpring().scaleOf (button), 1.045f);       // overshooting
    // Ten more ticks let the spring settle on its hover scale of 1.045. Moving away then returns
    // it to exactly 1.0.
    s->ticks (10);
    EXPECT_FLOAT_EQ (s->getEditor().getSpring().scaleOf (button), 1.045f);
    s->move ({ 500.0f, 200.0f });
    s->ticks (10);
    EXPECT_FLOAT_EQ (s->getEditor().getSpring().scaleOf (button), 1.0f);
}

TEST (GuiSession, SimulatedTimeFiresEachTimerAtItsOwnRate)
{
    auto s = openEditor();
    const auto& bg = s->getEditor().getBackground();
    const double clock0 = bg.getClock(); // one tick ran inside the constructor
    auto* button = s->find ("soloButton");
    s->move (centreOf (*s, "soloButton")); // the spring starts its 16 ms timer now

    s->advanceMs (33.0); // two spring ticks (16, 32 ms), no editor tick yet
    EXPECT_DOUBLE_EQ (bg.getClock(), clock0);
    // Overshoot curve after 2 of 9.6 steps: 1 + 0.045 * 1.1 * (1 - (1 - 0.2083 / 0.55)^2).
    EXPECT_NEAR (s->getEditor().getSpring().scaleOf (button), 1.0304f, 1.0e-3f);

    s->advanceMs (9.0); // 42 ms: the editor's first period has passed
    // The editor period is 1/24 s, about 41.7 ms, so 33 ms falls short of it and 42 ms passes it.
    // The clock advances by exactly that one period.
    EXPECT_DOUBLE_EQ (bg.getClock(), clock0 + 1.0 / 24.0);
    EXPECT_DOUBLE_EQ (s->nowMs(), 42.0);
}

TEST (GuiSession, KnobsTakeDragsDoubleClicksAndAltClicks)
{
    auto s = openEditor();
    const auto q = centreOf (*s, "qKnob");
    const float q0 = plain (*s, "q");
    // Dragging 60 px upward raises q. The double click then restores the value read before the
    // drag.
    s->drag (q, q - juce::Point<float> (0.0f, 60.0f));
    const float q1 = plain (*s, "q");
    EXPECT_GT (q1, q0);
    s->doubleClick (q); // back to the default
    EXPECT_FLOAT_EQ (plain (*s, "q"), q0);

    s->type ("taperKnob", "50");
    // Typing into the knob's text box sets the plain parameter value directly.
    EXPECT_FLOAT_EQ (plain (*s, "taper"), 50.0f);
    s->click (centreOf (*s, "taperKnob"), juce::ModifierKeys::altModifier); // alt-click resets too
    EXPECT_FLOAT_EQ (plain (*s, "taper"), 0.0f);
}

TEST (GuiSession, SignalRunsThroughTheProcessorWhileTimePasses)
{
    // One second of a 440 Hz tone, looped.
    juce::AudioBuffer<float> tone (1, 48000);
    // 48000 samples at 48 kHz make exactly one second at 0.5 peak.
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 48000.0f));
    talwick::test::TempDir dir ("gui-signal");
    const juce::File file ((dir / "tone.wav").string());
    {
        juce::WavAudioFormat wav;
        // The writer lives in its own block, so its destructor finishes the file before the
        // session opens it. The writer is handed the raw stream, hence release().
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    talwick::cli::GuiOptions o;
    o.signalFile = file.getFullPathName().toStdString();
    talwick::cli::GuiSession s (o);
    // At 24 ticks per simulated second, 48 ticks cover about two seconds, so the one-second file
    // has looped once.
    s.ticks (48); // about two seconds
    float activity = 0.0f;
    // Takes the largest activity over the dots in use. dotCount bounds the read, and both are
    // atomics read with load.
    for (int i = 0; i < s.getProcessor().dotCount.load(); ++i)
        activity = std::max (activity, s.getProcessor().dotActivity[(size_t) i].load());
    EXPECT_GT (activity, 0.1f);
}

TEST (GuiCommand, SnapshotDrawsTheEditorWithText)
{
    talwick::test::TempDir dir ("gui-snapshot");
    const juce::File png ((dir / "editor.png").string());
    const auto r = gui ({ "--snapshot", png.getFullPathName().toStdString(), "--scale", "2" });
    ASSERT_EQ (r.code, 0) << r.err;
    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    // Scale 2 doubles the default 1240 × 660 editor.
    EXPECT_EQ (image.getWidth(), 2480);
    EXPECT_EQ (image.getHeight(), 1320);

    // The "INVERSE" caption: light ink on the dark button.
    auto s = openEditor();
    // Bounds are doubled to match the 2× image. Only the middle half of the width is scanned,
    // where the caption sits. More than 40 pixels above 0.6 perceived brightness count as the
    // caption being drawn.
    const auto b = talwick::test::boundsOf (*s, "inverseButton") * 2;
    int bright = 0;
    for (int y = b.getY(); y < b.getBottom(); ++y)
        for (int x = b.getX() + b.getWidth() / 4; x < b.getRight() - b.getWidth() / 4; ++x)
            bright += image.getPixelAt (x, y).getPerceivedBrightness() > 0.6f;
    EXPECT_GT (bright, 40);
}
} // namespace
