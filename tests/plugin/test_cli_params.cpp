// The command line as a newcomer meets it: choices set by name, the
// parameter list, values printed so that they can be typed back, and the
// short summaries.
#include "tools/talwick/ParamsCommand.h"
#include "tools/talwick/PluginCommands.h"
#include "tools/talwick/PluginSetup.h"
#include "tools/talwick/common/WavFile.h"
#include "tools/talwick/model/ModelCommand.h"
#include "tests/support/TestFiles.h"

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace
{
using Command = int (*) (const std::vector<std::string>&, std::ostream&, std::ostream&);

// Result of one in-process command run: the exit code plus everything written to stdout and
// stderr, kept as strings so tests can search them or parse stdout as JSON.
struct Run
{
    int code;
    std::string out, err;
    // nlohmann throws parse_error when stdout is not one JSON document, such as a summary or an
    // empty output, so call this only on runs expected to print JSON.
    nlohmann::json json() const { return nlohmann::json::parse (out); }
};

// Calls the command function directly with string buffers as its streams, so nothing reaches the
// terminal and the code and the text can be checked together.
Run call (Command command, const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int code = command (args, out, err);
    return { code, out.str(), err.str() };
}

std::string lower (std::string s)
{
    // Each char is cast to unsigned char before tolower, because a negative char such as a UTF-8
    // byte is undefined behaviour there; only ASCII letters change, so "C#" becomes "c#".
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}

std::string upper (std::string s)
{
    // Same as lower in the other direction: "Natural Minor" becomes "NATURAL MINOR" and "A = 440"
    // keeps its spaces and sign.
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::toupper (c); });
    return s;
}

std::string fileBytes (const std::filesystem::path& file)
{
    // Binary mode and istreambuf_iterator keep every byte, so two saved states can be compared
    // exactly; a file that cannot be opened reads as an empty string.
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Every choice parameter with its items, as the plug-in's layout defines them.
const std::map<std::string, std::vector<std::string>> kChoices = {
    { "key", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
    { "scale",
      { "Major", "Natural Minor", "Harmonic Minor", "Melodic Minor", "Dorian", "Phrygian", "Lydian", "Mixolydian",
        "Locrian", "Chromatic", "Custom" } },
    { "refMode", { "A = 440", "A = 432", "Custom" } },
    { "heatMode", { "Off", "Amp", "Tape", "Tube", "Cassette", "Vinyl" } },
    { "ampType", { "Clean", "Edge", "Crunch", "Lead" } },
};
} // namespace

TEST (CliChoices, EveryItemBySpellingOrIndex)
{
    // One info run per item index sets every choice that has that many
    // items, in each spelling.
    using Spelling = std::string (*) (const std::string& item, size_t index);
    // The last spelling uses nlohmann's double formatting, so index 3 is typed as "3.0", the form
    // info prints, and the parser must take it as an index.
    const std::vector<std::pair<const char*, Spelling>> spellings = {
        { "as listed", [] (const std::string& item, size_t) { return item; } },
        { "lower case", [] (const std::string& item, size_t) { return lower (item); } },
        { "upper case", [] (const std::string& item, size_t) { return upper (item); } },
        { "by index", [] (const std::string&, size_t index) { return std::to_string (index); } },
        { "by index as info prints it", [] (const std::string&, size_t index) { return nlohmann::json ((double) index).dump(); } },
    };
    // Index runs to 11 because key, with 12 items, is the longest list.
    for (size_t index = 0; index < 12; ++index)
        for (const auto& [how, spell] : spellings)
        {
            SCOPED_TRACE (std::string (how) + ", item " + std::to_string (index));
            std::vector<std::string> args;
            // Choices with too few items are left out: at index 4, refMode (3 items) and ampType
            // (4 items) get no --set, while key, scale and heatMode do.
            for (const auto& [id, items] : kChoices)
                if (index < items.size())
                    args.insert (args.end(), { "--set", id + "=" + spell (items[index], index) });
            const auto r = call (talwick::cli::runInfoCommand, args);
            ASSERT_EQ (r.code, 0) << r.err;
            const auto params = r.json()["params"];
            // Info reports each choice as its numeric index whatever spelling set it; a skipped
            // choice passes through the index >= size test.
            for (const auto& [id, items] : kChoices)
                EXPECT_TRUE (index >= items.size() || params[id] == (double) index) << id << " " << params[id];
        }
}

TEST (CliChoices, UnknownNameIsRejectedWithTheValidNames)
{
    // Each bad value is neither an item name nor a whole index in range: a word, a negative, a
    // fraction, past the end, empty, a name with a leading space, and "nan".
    for (const auto& [id, items] : kChoices)
        for (const std::string& wrong : std::vector<std::string> { "Nonsense", "-1", "1.5", "99", "", " " + items[0], "nan" })
        {
            SCOPED_TRACE (id + "=" + wrong);
            const auto r = call (talwick::cli::runInfoCommand, { "--set", id + "=" + wrong });
            EXPECT_EQ (r.code, 2);
            // A rejected --set prints nothing to stdout and exits 2.
            EXPECT_TRUE (r.out.empty());
            for (const auto& item : items)
                EXPECT_NE (r.err.find ("\"" + item + "\""), std::string::npos) << r.err;
            // For key, with 12 items, stderr must contain "index from 0 to 11"; for refMode,
            // "index from 0 to 2".
            EXPECT_NE (r.err.find ("index from 0 to " + std::to_string (items.size() - 1)), std::string::npos) << r.err;
        }
    // Names belong to choices only: a switch still takes 0 or 1.
    EXPECT_EQ (call (talwick::cli::runInfoCommand, { "--set", "inverse=on" }).code, 2);
}

TEST (CliParams, JsonMatchesTheParameterLayout)
{
    // The JSON table must list the processor's parameters in the same order: index, id, name,
    // range, step, default and type all come from the JUCE parameter at that position.
    const auto r = call (talwick::cli::runParamsCommand, { "--json" });
    ASSERT_EQ (r.code, 0) << r.err;
    const auto table = r.json();
    talwick::TalwickProcessor proc;
    const auto& params = proc.getParameters();
    ASSERT_EQ (table.size(), 47u);
    ASSERT_EQ ((size_t) params.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& entry = table[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (p->getParameterID().toStdString());
        EXPECT_EQ (entry["index"], i);
        EXPECT_EQ (entry["id"], p->getParameterID().toStdString());
        EXPECT_EQ (entry["name"], p->getName (100).toStdString());
        const auto& range = p->getNormalisableRange();
        // The tolerance is relative, so a range that starts at 0 must print its minimum as exactly
        // 0.
        EXPECT_NEAR (entry["min"].get<double>(), range.start, 1e-6 * std::abs (range.start));
        EXPECT_NEAR (entry["max"].get<double>(), range.end, 1e-6 * std::abs (range.end));
        // Continuous parameters have interval 0, so their step must print as exactly 0.
        EXPECT_NEAR (entry["step"].get<double>(), range.interval, 1e-6 * range.interval);
        // getDefaultValue is normalised to 0..1, so it is converted back to plain units before
        // comparing with the printed default.
        EXPECT_NEAR (entry["default"].get<double>(), p->convertFrom0to1 (p->getDefaultValue()), 1e-3);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
        {
            EXPECT_EQ (entry["type"], "choice");
            ASSERT_EQ (entry["items"].size(), (size_t) choice->choices.size());
            for (int k = 0; k < choice->choices.size(); ++k)
                EXPECT_EQ (entry["items"][(size_t) k], choice->choices[k].toStdString());
            // Besides matching the parameter, the items must equal kChoices, which the other tests
            // use as the list of valid names.
            EXPECT_EQ (entry["items"].get<std::vector<std::string>>(), kChoices.at (entry["id"]));
        }
        else
        {
            EXPECT_FALSE (entry.contains ("items"));
            // A non-choice entry is "switch" for an AudioParameterBool and "float" otherwise, and
            // carries no items.
            EXPECT_EQ (entry["type"], dynamic_cast<juce::AudioParameterBool*> (p) ? "switch" : "float");
        }
    }

    // A few rows written out from the layout itself.
    struct Row
    {
        size_t index;
        const char* id;
        const char* name;
        double min, max, step, def;
        const char* unit;
    };
    // Step 0 marks the continuous frequency range; the other steps are powers of ten, such as 0.1
    // for cents and 0.001 for decay.
    const Row rows[] = {
        { 0, "key", "Key", 0, 11, 1, 0, "" },
        { 2, "deg1", "Degree 1", 0, 1, 1, 1, "" },
        { 13, "deg12", "Degree 12", 0, 1, 1, 1, "" },
        { 14, "rangeLow", "Range Low", 20, 20000, 0, 60, "Hz" },
        { 15, "rangeHigh", "Range High", 20, 20000, 0, 16000, "Hz" },
        { 19, "cents", "Fine Tuning", -100, 100, 0.1, 0, "\xc2\xa2" },
        { 22, "gain", "Gain", -24, 24, 0.01, 0, "dB" },
        { 23, "q", "Q", 3, 200, 0.01, 24, "" },
        { 24, "decay", "Decay", 0.05, 10, 0.001, 10, "s" },
        { 35, "heatGain", "Heat Gain", -24, 24, 0.1, 0, "" },
        { 45, "ampType", "Amp Type", 0, 3, 1, 3, "" },
        { 46, "ampDrive", "Amp Drive", 0, 100, 0.1, 45, "" },
    };
    for (const auto& row : rows)
    {
        const auto& e = table[row.index];
        SCOPED_TRACE (row.id);
        EXPECT_EQ (e["id"], row.id);
        EXPECT_EQ (e["name"], row.name);
        // Printed as a person writes them: exactly the decimal.
        EXPECT_EQ (e["min"].get<double>(), row.min);
        EXPECT_EQ (e["max"].get<double>(), row.max);
        EXPECT_EQ (e["step"].get<double>(), row.step);
        EXPECT_EQ (e["default"].get<double>(), row.def);
        EXPECT_EQ (e["unit"], row.unit);
    }
}

TEST (CliParams, TableAndHelpFitEightyColumnsAndNameEveryId)
{
    const auto table = call (talwick::cli::runParamsCommand, {});
    ASSERT_EQ (table.code, 0) << table.err;
    const auto help = call (talwick::cli::runParamsCommand, { "--help" });
    EXPECT_EQ (help.code, 0);
    EXPECT_NE (help.out.find ("keys talwick info prints"), std::string::npos);
    std::ostringstream model;
    talwick::cli::printModelUsage (model);
    std::ostringstream plugin;
    talwick::cli::printPluginUsage (plugin);
    // Width is counted in characters through juce::String::fromUTF8, so a multibyte UTF-8
    // character counts once, not once per byte.
    for (const auto& text : { table.out, help.out, model.str(), plugin.str() })
    {
        std::istringstream lines (text);
        for (std::string line; std::getline (lines, line);)
            EXPECT_LE (juce::String::fromUTF8 (line.c_str()).length(), 80) << line;
    }
    talwick::TalwickProcessor proc;
    // Each id must start a line and be followed by a space; the leading "\n" also means at least
    // one line comes before the first parameter row.
    for (auto* p : proc.getParameters())
        EXPECT_NE (table.out.find ("\n" + dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID().toStdString() + " "),
                   std::string::npos);
    // Choice items appear comma-separated in the table; Cassette is not the last heat mode, so a
    // comma follows it.
    EXPECT_NE (table.out.find ("Cassette,"), std::string::npos);
    EXPECT_EQ (call (talwick::cli::runParamsCommand, { "--bogus" }).code, 2);
}

namespace
{
// What info prints for a configuration, handed back as --set words, each
// value exactly as printed.
std::vector<std::string> printedAsSets (const nlohmann::json& info)
{
    // dump() writes each value in the text info printed, such as 123.456 or 3.0 for a choice
    // index, so --set must accept every printed form.
    std::vector<std::string> args { "--program", std::to_string (info["program"].get<int>()) };
    for (const auto& [id, value] : info["params"].items())
        args.insert (args.end(), { "--set", id + "=" + value.dump() });
    return args;
}

std::vector<std::string> join (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST (CliRounding, PrintedValuesSetBackGiveTheSameStateBytes)
{
    talwick::test::TempDir dir ("cli-rounding");
    // The input is one channel of 64 samples at 48 kHz: render needs some input, but only the
    // saved states are compared.
    talwick::cli::writeWavFloat32 (dir / "in.wav", { std::vector<float> (64, 0.1f) }, 48000.0);
    // The configurations are off-step decimals, the exact range limits, and values just inside
    // them.
    std::vector<std::vector<std::string>> configs = {
        { "--set", "rangeLow=123.456", "--set", "rangeHigh=9876.54321", "--set", "refHz=432.1", "--set", "decay=0.333",
          "--set", "q=47.77", "--set", "cents=-33.3", "--set", "gain=-7.25", "--set", "tilt=12.3", "--set", "shift=0.07",
          "--set", "heatGain=-3.3", "--set", "heatMode=Tape", "--set", "heat=60" },
        { "--set", "rangeLow=20", "--set", "rangeHigh=20000", "--set", "q=3", "--set", "decay=0.05" },
        { "--set", "rangeLow=20.0001", "--set", "rangeHigh=19999.999", "--set", "q=199.99", "--set", "decay=9.999" },
    };
    // Programs 0 to 14 with nothing else set, so each program's own values go through the round
    // trip.
    for (int program = 0; program <= 14; ++program)
        configs.push_back ({ "--program", std::to_string (program) });
    for (const auto& config : configs)
    {
        SCOPED_TRACE (::testing::PrintToString (config));
        const auto original = call (talwick::cli::runInfoCommand, config);
        ASSERT_EQ (original.code, 0) << original.err;
        const auto printed = original.json();
        // The first render uses the configuration as typed, the second the values info printed for
        // it; each saves its state to a file.
        const auto before = call (talwick::cli::runRenderCommand,
                                  join ({ (dir / "in.wav").string(), (dir / "a.wav").string(), "--save-state",
                                          (dir / "a.state").string() },
                                        config));
        const auto after = call (talwick::cli::runRenderCommand,
                                 join ({ (dir / "in.wav").string(), (dir / "b.wav").string(), "--save-state",
                                         (dir / "b.state").string() },
                                       printedAsSets (printed)));
        ASSERT_EQ (before.code, 0) << before.err;
        ASSERT_EQ (after.code, 0) << after.err;
        // The two state files must match byte for byte, and a second info run on the printed
        // values must print the same params, so printing is a fixed point.
        EXPECT_EQ (fileBytes (dir / "a.state"), fileBytes (dir / "b.state"));
        EXPECT_EQ (call (talwick::cli::runInfoCommand, printedAsSets (printed)).json()["params"], printed["params"]);

        // On their steps: no float tails such as 12000.0009765625.
        talwick::TalwickProcessor proc;
        for (const auto& [id, value] : printed["params"].items())
        {
            // Steps are 1/10^k: a printed value is a whole number of them.
            const double interval = proc.parameters.getParameter (id)->getNormalisableRange().interval;
            // perUnit counts steps per unit, such as 100 for a 0.01 step; rounding 1/interval
            // removes its float error, and continuous parameters (interval 0) are skipped.
            const double perUnit = interval > 0 ? std::round (1.0 / interval) : 0.0;
            const double v = value.get<double>();
            // For gain -7.25 with step 0.01: -7.25 × 100 = -725, so the value is a whole number of
            // steps; a printed -7.2500001 would fail.
            EXPECT_TRUE (perUnit == 0 || std::round (v * perUnit) / perUnit == v) << id << " = " << value.dump();
        }
    }
}

TEST (CliRounding, ContinuousRangesPrintShortAndRestoreExactly)
{
    // The frequency range is continuous: what is printed is the shortest
    // decimal that sets the same value, never a float tail.
    talwick::TalwickProcessor proc;
    for (const char* id : { "rangeLow", "rangeHigh" })
    {
        auto* p = proc.parameters.getParameter (id);
        int longest = 0;
        for (int i = 0; i <= 2000; ++i)
        {
            // 2001 frequencies spaced logarithmically: i = 0 gives 20 Hz, i = 1000 about 632.46
            // Hz, and i = 2000 gives 20000 Hz.
            const double typed = 20.0 * std::pow (1000.0, i / 2000.0);
            p->setValueNotifyingHost (p->convertTo0to1 ((float) typed));
            // The parameter keeps a normalised value, so the stored plain value is read back
            // through it and may differ from what was typed.
            const float stored = p->convertFrom0to1 (p->getValue());
            const double printed = talwick::cli::printedValue (*p, stored);
            p->setValueNotifyingHost (p->convertTo0to1 ((float) printed));
            // Setting the printed value must land on the same stored float: a shorter decimal is
            // accepted only if it loses nothing.
            EXPECT_EQ (p->convertFrom0to1 (p->getValue()), stored) << typed;
            const auto text = nlohmann::json (printed).dump();
            EXPECT_LE (text.size(), 10u) << text;
            longest = std::max (longest, (int) text.size());
        }
        EXPECT_LE (longest, 10) << id; // e.g. 19827.3945, never 12000.0009765625
    }
    auto* high = proc.parameters.getParameter ("rangeHigh");
    // A round value set directly must print as exactly 12000, even after the normalised round
    // trip.
    high->setValueNotifyingHost (high->convertTo0to1 (12000.0f));
    EXPECT_EQ (talwick::cli::printedValue (*high, high->convertFrom0to1 (high->getValue())), 12000.0);
}

TEST (CliSummary, RenderAndInfoSummariseForPeople)
{
    talwick::test::TempDir dir ("cli-summary");
    // Two channels of 4800 samples at 48 kHz are what the expected "0.10 s, stereo, 48000 Hz" line
    // reports.
    talwick::cli::writeWavFloat32 (dir / "in.wav", { std::vector<float> (4800, 0.5f), std::vector<float> (4800, -0.25f) }, 48000.0);
    const auto r = call (talwick::cli::runRenderCommand, { (dir / "in.wav").string(), (dir / "out.wav").string(), "--summary",
                                                            "--program", "7", "--set", "heatMode=tape", "--set", "heat=60" });
    ASSERT_EQ (r.code, 0) << r.err;
    // With --summary, render prints no JSON: no '{' appears, and the output stays within 8
    // newlines.
    EXPECT_EQ (r.out.find ('{'), std::string::npos) << r.out;
    for (const std::string& expected : std::vector<std::string> { "\"Bell Cathedral\" (7), C Major,", "dots (the placed filters)", "HEAT     Tape, heat 60\n",
                                        (dir / "out.wav").string(), "0.10 s, stereo, 48000 Hz", "Level    peak ", "RMS " })
        EXPECT_NE (r.out.find (expected), std::string::npos) << expected << "\n" << r.out;
    EXPECT_LE (std::count (r.out.begin(), r.out.end(), '\n'), 8);
    EXPECT_TRUE (std::filesystem::exists (dir / "out.wav"));

    // --models points at the temporary directory, which holds only WAV files, so the summary
    // reports the built-in shaper; with only heatMode set, it shows heat 100 and type Lead.
    const auto amp = call (talwick::cli::runInfoCommand, { "--summary", "--set", "heatMode=Amp", "--models", dir.path().string() });
    ASSERT_EQ (amp.code, 0) << amp.err;
    EXPECT_NE (amp.out.find ("HEAT     Amp, heat 100, type Lead, built-in shaper (no amp models found)"), std::string::npos) << amp.out;
    EXPECT_NE (amp.out.find ("Latency  "), std::string::npos);
    // With nothing set, the heat line reads "off" in lower case, unlike the item name "Off".
    EXPECT_NE (call (talwick::cli::runInfoCommand, { "--summary" }).out.find ("HEAT     off"), std::string::npos);
}
