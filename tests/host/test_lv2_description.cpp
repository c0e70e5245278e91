/*
 * Checks the built LV2 description and the VST3 binary. A line scanner reads each lv2:Parameter
 * subject out of dsp.ttl, keeping its range and its labelled steps and keying them by the
 * parameter's label. The first test compares those against the expected choice lists and switch
 * values. The second searches the raw description text, and the raw bytes of the VST3 shared
 * object, for the maker's homepage and mailbox strings. Both tests find their files through
 * build-time path macros, so the bundles must be built before these tests run.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// What the built bundle's dsp.ttl says about one parameter.
struct Described
{
    // Both stay 0.0 when the subject carries no lv2:minimum or lv2:maximum line.
    double minimum = 0.0, maximum = 0.0;
    std::vector<std::pair<std::string, double>> points; // label, value
};

// Reads the parameter subjects of dsp.ttl by their rdfs:label, the way a
// host pairs a port's range with its named steps.
std::map<std::string, Described> readParameters (const std::string& ttl)
{
    std::map<std::string, Described> found;
    // Each pattern matches only when its predicate opens the line after whitespace, so a predicate
    // written after another on the same line is not seen.
    const std::regex label (R"re(^\s*rdfs:label\s+"([^"]*)")re");
    const std::regex minimum (R"(^\s*lv2:minimum\s+([-+0-9.eE]+))");
    const std::regex maximum (R"(^\s*lv2:maximum\s+([-+0-9.eE]+))");
    const std::regex value (R"(^\s*rdf:value\s+([-+0-9.eE]+))");
    std::istringstream in (ttl);
    Described current;
    std::string name, pointLabel;
    // True from a line naming a lv2:Parameter up to the next line ending in " ."; lines outside
    // such a subject are ignored.
    bool isParameter = false;
    for (std::string line; std::getline (in, line);)
    {
        std::smatch m;
        // The opening line itself is never checked for a label or a range, because the else-if
        // chain stops at this branch.
        if (line.find ("a lv2:Parameter") != std::string::npos)
        {
            isParameter = true;
            current = {};
            name.clear();
        }
        else if (isParameter && std::regex_search (line, m, label))
        {
            // The first label names the parameter, later ones its steps.
            if (name.empty())
                name = m[1].str();
            else
                pointLabel = m[1].str();
        }
        else if (isParameter && std::regex_search (line, m, minimum))
            current.minimum = std::stod (m[1].str());
        else if (isParameter && std::regex_search (line, m, maximum))
            current.maximum = std::stod (m[1].str());
        else if (isParameter && std::regex_search (line, m, value))
            current.points.emplace_back (pointLabel, std::stod (m[1].str()));

        // This is also checked on the opening line, so a subject written on a single line is
        // stored at once under an empty name. A later subject with the same label replaces the
        // earlier one.
        if (isParameter && line.size() >= 2 && line.compare (line.size() - 2, 2, " .") == 0)
        {
            found[name] = current;
            isParameter = false;
        }
    }
    return found;
}

juce::File bundle() { return juce::File (TALWICK_LV2_PATH).getChildFile ("TALWICK.lv2"); }
} // namespace

TEST (Lv2Description, EveryNamedStepSitsInItsRangeUnderItsOwnName)
{
    const auto ttl = bundle().getChildFile ("dsp.ttl");
    ASSERT_TRUE (ttl.existsAsFile()) << ttl.getFullPathName();
    const auto parameters = readParameters (ttl.loadFileAsString().toStdString());

    const std::map<std::string, std::vector<std::string>> choices {
        { "Key", { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { "Scale", { "Major", "Natural Minor", "Harmonic Minor", "Melodic Minor", "Dorian", "Phrygian", "Lydian",
                     "Mixolydian", "Locrian", "Chromatic", "Custom" } },
        { "Tuning Mode", { "A = 440", "A = 432", "Custom" } },
        { "Heat Mode", { "Off", "Amp", "Tape", "Tube", "Cassette", "Vinyl" } },
        { "Amp Type", { "Clean", "Edge", "Crunch", "Lead" } },
    };
    for (const auto& [name, items] : choices)
    {
        const auto it = parameters.find (name);
        ASSERT_NE (it, parameters.end()) << name;
        const auto& p = it->second;
        EXPECT_EQ (p.minimum, 0.0) << name;
        // For example, Key has 12 names, so its range must run from 0 to 11, with C at 0 and B at
        // 11.
        EXPECT_EQ (p.maximum, static_cast<double> (items.size() - 1)) << name;
        ASSERT_EQ (p.points.size(), items.size()) << name;
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ (p.points[i].first, items[i]) << name << " step " << i;
            EXPECT_EQ (p.points[i].second, static_cast<double> (i)) << name << " " << items[i];
            EXPECT_GE (p.points[i].second, p.minimum) << name << " " << items[i];
            EXPECT_LE (p.points[i].second, p.maximum) << name << " " << items[i];
        }
    }

    // Switches keep "off" at 0 and "on" at 1.
    const auto harmonics = parameters.find ("Harmonics");
    ASSERT_NE (harmonics, parameters.end());
    ASSERT_EQ (harmonics->second.points.size(), 2u);
    EXPECT_EQ (harmonics->second.points[0].second, 0.0);
    EXPECT_EQ (harmonics->second.points[1].second, 1.0);
}

TEST (Lv2Description, TheMakerHasAHomepageAndAnEmailAddress)
{
    const auto ttl = bundle().getChildFile ("dsp.ttl").loadFileAsString();
    // On failure this prints the first 2000 characters of the description, to show what it holds
    // instead.
    EXPECT_TRUE (ttl.contains ("foaf:homepage <https://orvastel.com>")) << ttl.substring (0, 2000);
    EXPECT_TRUE (ttl.contains ("foaf:mbox <mailto:support@orvastel.com>"));

    // The VST3 factory carries the same (its url and e-mail fields).
    juce::File vst3 (TALWICK_VST3_PATH);
    juce::Array<juce::File> binaries;
    // Searches the VST3 bundle recursively for shared objects and reads the first one found as raw
    // bytes.
    vst3.findChildFiles (binaries, juce::File::findFiles, true, "*.so");
    ASSERT_FALSE (binaries.isEmpty()) << vst3.getFullPathName();
    juce::MemoryBlock data;
    ASSERT_TRUE (binaries[0].loadFileAsData (data));
    // Built with an explicit size so that zero bytes inside the binary do not cut the string
    // short.
    const std::string bytes (static_cast<const char*> (data.getData()), data.getSize());
    // Whole strings (with their terminating zero), not parts of longer ones.
    EXPECT_NE (bytes.find (std::string ("https://orvastel.com", 21)), std::string::npos);
    EXPECT_NE (bytes.find (std::string ("support@orvastel.com", 21)), std::string::npos);
}
