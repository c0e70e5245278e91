/*
 * Runs the gui subcommand. parseGuiArgs turns the arguments into GuiOptions and an ordered list of
 * Actions, and hands the plug-in options to parseOptions. runGuiCommand checks the snapshot
 * target, opens a GuiSession with those options and replays each Action through run in
 * command-line order. It then takes the JSON description, writes the optional PNG and prints the
 * JSON. Every argument is parsed before the session opens, so a bad argument is reported before
 * any editor is created.
 */
#include "tools/talwick/gui/GuiCommand.h"

#include "tools/talwick/gui/GuiSession.h"
#include "tools/talwick/common/SafeFile.h"

#include <cmath>
#include <filesystem>

namespace talwick::cli
{
namespace
{
// One scripted step, whose fields depend on kind: count for ticks, one point for move, click and
// double, two points for drag, name with itemId for menu, and name with text for type. mods hold
// the alt or shift flags.
struct Action
{
    enum class Kind
    {
        ticks,
        move,
        click,
        doubleClick,
        drag,
        menu,
        type
    };
    Kind kind;
    int count = 0;
    std::vector<juce::Point<float>> points;
    juce::ModifierKeys mods;
    juce::String name, text;
    int itemId = 0;
};

struct GuiArgs
{
    GuiOptions options;
    std::vector<Action> actions;
    std::string snapshot;
    float scale = 1.0f;
};

// Accepts forms such as "1240x660". The split is at the first x, ignoring case, so "1240X660" also
// passes. With no x at all, h is empty and the text is refused. At most five digits each keeps
// getIntValue in range before the 1..8192 check.
juce::Point<int> parseSize (const std::string& text, const std::string& what)
{
    const auto s = juce::String (text);
    const auto w = s.upToFirstOccurrenceOf ("x", false, true);
    const auto h = s.fromFirstOccurrenceOf ("x", false, true);
    if (! w.containsOnly ("0123456789") || ! h.containsOnly ("0123456789") || w.isEmpty() || h.isEmpty()
        || w.length() > 5 || h.length() > 5)
        throw UsageError (what + " needs WxH in pixels, got \"" + text + "\"");
    const juce::Point<int> size (w.getIntValue(), h.getIntValue());
    if (size.x < 1 || size.y < 1 || size.x > 8192 || size.y > 8192)
        throw UsageError (what + " must be between 1x1 and 8192x8192, got \"" + text + "\"");
    return size;
}

// "X,Y[,X,Y...][,alt|,shift]" with the given number of points.
void parsePoints (const std::string& text, int numPoints, const std::string& what, Action& a)
{
    // Splits at commas without quote characters and strips modifiers from the end while there are
    // more tokens than coordinates. "10,20,alt,shift" for one point drops shift, then alt, and
    // keeps both flags. An unknown extra token stops the stripping and then fails the count check.
    auto parts = juce::StringArray::fromTokens (juce::String (text), ",", "");
    while (parts.size() > numPoints * 2)
    {
        const auto mod = parts[parts.size() - 1].trim();
        if (mod == "alt")
            a.mods = a.mods.withFlags (juce::ModifierKeys::altModifier);
        else if (mod == "shift")
            a.mods = a.mods.withFlags (juce::ModifierKeys::shiftModifier);
        else
            break;
        parts.remove (parts.size() - 1);
    }
    if (parts.size() != numPoints * 2)
        throw UsageError (what + " needs " + (numPoints == 1 ? "X,Y" : "X1,Y1,X2,Y2")
                          + " in editor pixels, optionally followed by ,alt or ,shift; got \"" + text + "\"");
    for (int i = 0; i < numPoints; ++i)
        a.points.emplace_back (static_cast<float> (parseNumber (parts[2 * i].trim().toStdString(), what)),
                               static_cast<float> (parseNumber (parts[2 * i + 1].trim().toStdString(), what)));
}

std::pair<juce::String, juce::String> splitAssignment (const std::string& text, const std::string& what, const char* form)
{
    // Splits at the first '=', so TEXT may itself contain '='. A missing '=' or an empty NAME is
    // refused; an empty value is kept.
    const auto eq = text.find ('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError (what + " needs " + form + ", got \"" + text + "\"");
    return { juce::String (text.substr (0, eq)), juce::String::fromUTF8 (text.substr (eq + 1).c_str()) };
}

GuiArgs parseGuiArgs (const std::vector<std::string>& args)
{
    GuiArgs g;
    std::vector<std::string> pluginArgs;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Takes the next argument by advancing i, so the loop skips it. An option at the end
        // without its value is a usage error.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError (a + " needs a value");
            return args[++i];
        };
        // A fresh Action for each argument, so modifiers from an earlier action do not carry over.
        Action action {};
        if (a == "--rate" || a == "--block" || a == "--program" || a == "--state" || a == "--set" || a == "--models")
        {
            // Plug-in options keep their order and values and are parsed together after the loop,
            // only once every gui argument has passed.
            pluginArgs.push_back (a);
            pluginArgs.push_back (value());
        }
        else if (a == "--size")
            g.options.size = parseSize (value(), a);
        else if (a == "--display")
        {
            const auto s = parseSize (value(), a);
            g.options.display = juce::Rectangle<int> (0, 0, s.x, s.y);
        }
        else if (a == "--signal")
            g.options.signalFile = value();
        else if (a == "--snapshot")
            g.snapshot = value();
        else if (a == "--scale")
        {
            const double s = parseNumber (value(), a);
            if (s < 0.1 || s > 8.0)
                throw UsageError ("--scale must be between 0.1 and 8");
            g.scale = static_cast<float> (s);
        }
        else if (a == "--ticks")
        {
            const double n = parseNumber (value(), a);
            // Only whole numbers pass: 2.5 or -1 are refused.
            if (n < 0 || n > 100000 || n != std::floor (n))
                throw UsageError ("--ticks must be a whole number between 0 and 100000");
            action.kind = Action::Kind::ticks;
            action.count = static_cast<int> (n);
            g.actions.push_back (action);
        }
        else if (a == "--move" || a == "--click" || a == "--double" || a == "--drag")
        {
            action.kind = a == "--move" ? Action::Kind::move
                        : a == "--click" ? Action::Kind::click
                        : a == "--double" ? Action::Kind::doubleClick
                                          : Action::Kind::drag;
            parsePoints (value(), action.kind == Action::Kind::drag ? 2 : 1, a, action);
            g.actions.push_back (action);
        }
        else if (a == "--menu")
        {
            const auto [name, id] = splitAssignment (value(), a, "NAME=ITEMID");
            action.kind = Action::Kind::menu;
            action.name = name;
            const double v = parseNumber (id.toStdString(), a);
            // The ID must be whole and within ±1e6, which also keeps the int cast in range.
            if (v != std::floor (v) || std::abs (v) > 1.0e6)
                throw UsageError ("--menu needs a whole item ID");
            action.itemId = static_cast<int> (v);
            g.actions.push_back (action);
        }
        else if (a == "--type")
        {
            const auto [name, text] = splitAssignment (value(), a, "NAME=TEXT");
            action.kind = Action::Kind::type;
            action.name = name;
            action.text = text;
            g.actions.push_back (action);
        }
        else if (a.rfind ("--", 0) == 0)
            throw UsageError ("unknown option " + a);
        else
            throw UsageError ("gui takes no file arguments (got \"" + a + "\")");
    }
    g.options.plugin = parseOptions (pluginArgs, false);
    return g;
}

// Checked before acting, so a misspelt name gives a usage error that names the option.
void requireComponent (GuiSession& session, const juce::String& name, const char* what)
{
    if (session.find (name) == nullptr)
        throw UsageError (std::string (what) + ": no component named \"" + name.toStdString() + "\"");
}

void run (GuiSession& session, const Action& a)
{
    switch (a.kind)
    {
        case Action::Kind::ticks:       session.ticks (a.count); break;
        // points holds one entry for these kinds and two for drag, because parsePoints throws
        // otherwise.
        case Action::Kind::move:        session.move (a.points[0], a.mods); break;
        case Action::Kind::click:       session.click (a.points[0], a.mods); break;
        case Action::Kind::doubleClick: session.doubleClick (a.points[0], a.mods); break;
        case Action::Kind::drag:        session.drag (a.points[0], a.points[1], a.mods); break;
        case Action::Kind::menu:
            requireComponent (session, a.name, "--menu");
            session.menu (a.name, a.itemId);
            break;
        case Action::Kind::type:
            requireComponent (session, a.name, "--type");
            session.type (a.name, a.text);
            break;
    }
}
} // namespace

void printGuiUsage (std::ostream& out)
{
    // The scale default printed here matches GuiArgs::scale, and the ranges match the checks in
    // parseGuiArgs; change them together.
    out << "  talwick gui [--size WxH] [--display WxH] [--rate HZ] [--block N] [--program N]\n"
           "              [--state FILE] [--set ID=VALUE]... [--models DIR] [--signal FILE.wav]\n"
           "              [ACTION]... [--snapshot OUT.png [--scale S]]\n"
           "      Open the editor without a screen, run the ACTIONs in order, print its\n"
           "      controls (bounds, visibility, text, toggle, tooltip, scale), parameters,\n"
           "      program and dots as JSON, and optionally write it as a PNG.\n"
           "      --display WxH    user area of the primary display (default: no display,\n"
           "                       which opens at 1240x660); --size then resizes\n"
           "      --signal FILE    audio looped through the plug-in while time passes\n"
           "      --scale S        pixel scale of the snapshot (default 1)\n"
           "    ACTIONs (positions in editor pixels; append ,alt or ,shift for modifiers):\n"
           "      --ticks N              N editor periods (41 ms each) of time pass: the\n"
           "                             editor's timers fire and audio runs\n"
           "      --move X,Y  --click X,Y  --double X,Y  --drag X1,Y1,X2,Y2\n"
           "      --menu NAME=ITEMID     pick an item of presetBox, keyBox, scaleBox or of\n"
           "                             the menu heatButton opens\n"
           "      --type NAME=TEXT       type into a slider's value box and press return\n"
           "                             (tuneSlider, any knob, gainFader)\n";
}

int runGuiCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return runReportingFailures (err, [&] {
        const auto g = parseGuiArgs (args);
        // A wrong snapshot target (a folder, a device) is refused before any
        // work, and never deleted or replaced.
        const auto snapshotPath = std::filesystem::path (g.snapshot.empty() ? std::string() : fileFromArg (g.snapshot).getFullPathName().toStdString());
        if (! g.snapshot.empty())
            resolveOutputTarget (snapshotPath);
        GuiSession session (g.options);
        for (const auto& a : g.actions)
            run (session, a);

        // Built before the snapshot is taken, but printed only after the PNG is written, so a
        // failed write leaves out without JSON.
        const auto json = session.describe();
        if (! g.snapshot.empty())
        {
            const auto image = session.snapshot (g.scale);
            juce::MemoryOutputStream encoded;
            juce::PNGImageFormat png;
            // The PNG is encoded in memory first, so the file is written in a single
            // writeFileSafely call that replaces the old snapshot only once the new one is
            // complete.
            if (! png.writeImageToStream (image, encoded))
                throw UsageError ("cannot encode the snapshot");
            writeFileSafely (snapshotPath, encoded.getData(), encoded.getDataSize());
        }
        out << json.dump (2) << "\n";
        return 0;
    });
}
} // namespace talwick::cli
