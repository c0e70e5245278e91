#pragma once

#include <new>

#include "plugin/PluginProcessor.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// How the plug-in commands build and describe a processor from the command
// line; shared by every command that runs the plug-in.
namespace talwick::cli
{
// A mistake on the command line: reported with its message and exit code 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Options
{
    double rate = 48000.0;
    bool rateGiven = false;
    int block = 512;
    std::optional<int> program;
    std::string stateFile;
    std::vector<std::pair<std::string, std::string>> sets;
    std::string midiFile;
    std::string saveState;
    std::string modelsDir;
    std::vector<std::string> positional;
};

double parseNumber (const std::string& text, const std::string& what);
Options parseOptions (const std::vector<std::string>& args, bool allowRenderOptions);
juce::File fileFromArg (const std::string& path);

// Models folder, then program, then state file, then each --set in order.
void configure (TalwickProcessor& proc, const Options& o);

// Parameters, latency, tail, program and dots as JSON.
nlohmann::json describe (TalwickProcessor& proc);

// A parameter's plain value as we print it: on its own step (0.01, 0.1, 1
// ...) instead of the nearest float, or for a continuous parameter the
// shortest decimal that sets the very same value. Handed back to --set it
// restores the parameter exactly.
double printedValue (const juce::RangedAudioParameter& param, float plain);

// A number as the tables and summaries show it: up to ten significant
// digits, no trailing zeros.
std::string numberText (double v);

// The item index a --set text names: an item's name in any letter case, or
// its index. Anything else is a UsageError listing the valid names.
int choiceIndexFromText (const juce::AudioParameterChoice& choice, const std::string& text);

// The short human account of a run: program, key, dots, HEAT machine and
// latency, one "Label  value" line each.
std::string summarise (TalwickProcessor& proc);

// Applies what the processor would otherwise hand to the message loop.
void settleAsyncUpdates (TalwickProcessor& proc);

int fail (std::ostream& err, const std::string& message);

// Runs one command's body and turns every failure (a usage mistake, a file
// error, running out of memory) into its message on `err` and exit code 2.
template <typename Body>
int runReportingFailures (std::ostream& err, Body&& body)
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return fail (err, "not enough memory");
    }
    catch (const std::exception& e)
    {
        return fail (err, e.what());
    }
}
} // namespace talwick::cli
