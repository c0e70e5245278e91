/*
 * Implements the info, render and demo commands and the option handling they share. Each command
 * parses its arguments with parseOptions, builds a TalwickProcessor and passes the options to
 * configure, which applies them in a fixed order: model folder, program, state file, then each
 * --set in turn. After prepareToPlay, settleAsyncUpdates applies the latency the message thread
 * would otherwise set; info then processes one block of silence, while render streams the file
 * through processBlock block by block with MIDI handed out by MidiFeed. Reports come from describe
 * (JSON) or summarise (text), with parameter values written by printedValue as short decimals that
 * set the same value again.
 */
#include "tools/talwick/PluginCommands.h"
#include "tools/talwick/PluginSetup.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"
#include "plugin/StateFormat.h"
#include "tools/talwick/common/MidiFileReader.h"
#include "tools/talwick/common/SafeFile.h"
#include "tools/talwick/common/WavFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace talwick::cli
{
double parseNumber (const std::string& text, const std::string& what)
{
    try
    {
        size_t used = 0;
        const double v = std::stod (text, &used);
        // stod skips leading whitespace, but "12abc" leaves characters unused and fails, as do inf
        // and nan; this throw and any from stod itself land in the catch below, which turns them
        // into one UsageError naming `what`.
        if (used != text.size() || ! std::isfinite (v))
            throw std::invalid_argument (text);
        return v;
    }
    catch (const std::exception&)
    {
        throw UsageError (what + " needs a number, got \"" + text + "\"");
    }
}

namespace
{
// Digits only (no sign, fraction or exponent), so that a typo is never read
// as some other program: 0 is "Default", then the factory presets.
int parseProgram (const std::string& text)
{
    // At most three digits, so stoi cannot overflow; "+1", "-0" and "1.0" all fail the digit test.
    const bool digits = ! text.empty() && text.size() <= 3
                        && text.find_first_not_of ("0123456789") == std::string::npos;
    if (! digits || std::stoi (text) > presets::kBankSize)
        throw UsageError ("--program must be a whole number from 0 to " + std::to_string (presets::kBankSize)
                          + ", got \"" + text + "\"");
    return std::stoi (text);
}
} // namespace

// Arguments are read left to right; an option that takes a value consumes the next argument even
// if it starts with "--", so "--state --rate" reads "--rate" as the state file.
Options parseOptions (const std::vector<std::string>& args, bool allowRenderOptions)
{
    Options o;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Advances i, so the loop steps over the value it returns.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError (a + " needs a value");
            return args[++i];
        };
        if (a == "--rate")
        {
            o.rate = parseNumber (value(), "--rate");
            // Recorded separately so render can tell a given --rate from the default and otherwise
            // use the file's rate.
            o.rateGiven = true;
            if (o.rate < 1000.0 || o.rate > 768000.0)
                throw UsageError ("--rate must be between 1000 and 768000 Hz");
        }
        else if (a == "--block")
        {
            const double b = parseNumber (value(), "--block");
            // parseNumber accepts "512.0" and "5e2"; the floor comparison rejects fractions such
            // as 512.5.
            if (b < 1 || b > 65536 || b != std::floor (b))
                throw UsageError ("--block must be a whole number between 1 and 65536");
            o.block = static_cast<int> (b);
        }
        else if (a == "--program")
            o.program = parseProgram (value());
        else if (a == "--state")
            o.stateFile = value();
        else if (a == "--set")
        {
            const auto& kv = value();
            const auto eq = kv.find ('=');
            // "=5" is rejected here; "gain=" passes and fails later, when the empty value is
            // parsed.
            if (eq == std::string::npos || eq == 0)
                throw UsageError ("--set needs ID=VALUE, got \"" + kv + "\"");
            // Kept in command-line order, the order configure applies them in.
            o.sets.emplace_back (kv.substr (0, eq), kv.substr (eq + 1));
        }
        else if (a == "--models")
            o.modelsDir = value();
        else if (a == "--midi" || a == "--save-state")
        {
            if (! allowRenderOptions)
                throw UsageError (a + " is an option of render (talwick render IN.wav OUT.wav " + a + " FILE)");
            (a == "--midi" ? o.midiFile : o.saveState) = value();
        }
        else if (a.rfind ("--", 0) == 0)
            throw UsageError ("unknown option " + a);
        else
            o.positional.push_back (a);
    }
    return o;
}

juce::File fileFromArg (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

namespace
{

// Plain value for a parameter from the command line: the number as shown in
// the host for floats (clamped to the range like a host would), 0/1 for
// switches and an item's name or index for choices (checked, since a wrong
// item is almost always a typo).
void applySet (TalwickProcessor& proc, const std::string& id, const std::string& text)
{
    auto* param = proc.parameters.getParameter (juce::String (id));
    if (param == nullptr)
        throw UsageError ("unknown parameter ID \"" + id + "\" (talwick params lists them)");
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        // A choice takes an item name or index, resolved before any number parsing.
        const int index = choiceIndexFromText (*choice, text);
        param->setValueNotifyingHost (param->convertTo0to1 (static_cast<float> (index)));
        return;
    }
    const double v = parseNumber (text, "--set " + id);
    if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
    {
        // "0.0" and "1e0" pass, since the text is compared as a number.
        if (v != 0.0 && v != 1.0)
            throw UsageError ("\"" + id + "\" is a switch: the value must be 0 or 1");
    }
    param->setValueNotifyingHost (param->convertTo0to1 (static_cast<float> (v)));
}

void loadStateFile (TalwickProcessor& proc, const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    try
    {
        // A file that cannot be read becomes a usage error carrying the reason.
        bytes = readRegularFile (path);
    }
    catch (const FileError& e)
    {
        throw UsageError (std::string ("cannot read state file ") + e.what());
    }
    // Checked in order before setStateInformation sees the bytes: the size must fit the int it
    // takes, the bytes must form a complete value tree, and its root type must match the
    // processor's state type.
    if (bytes.size() > static_cast<size_t> (std::numeric_limits<int>::max())
        || ! isCompleteValueTree (bytes.data(), bytes.size())
        || ! juce::ValueTree::readFromData (bytes.data(), bytes.size()).hasType (proc.parameters.state.getType()))
        throw UsageError ("not a TALWICK state file: " + path);
    proc.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

} // namespace

int choiceIndexFromText (const juce::AudioParameterChoice& choice, const std::string& text)
{
    const auto& items = choice.choices;
    // Names are tried first, case-insensitively, so an item literally named "2" is picked by name
    // before "2" is read as an index.
    for (int i = 0; i < items.size(); ++i)
        if (items[i].equalsIgnoreCase (juce::String::fromUTF8 (text.c_str())))
            return i;
    // An index as a number, whole and in range; "2.0" too, as info prints it.
    try
    {
        // The message of this UsageError is never seen; a failed parse just falls through to the
        // error below.
        const double v = parseNumber (text, {});
        // "2" and "2.0" pick index 2; "2.5", "-1" and the item count itself fall through to the
        // error.
        if (v == std::floor (v) && v >= 0 && v < items.size())
            return static_cast<int> (v);
    }
    catch (const UsageError&)
    {
    }

    // Builds the list of quoted names, e.g. "Off", "Tape" for two items.
    std::string names;
    for (int i = 0; i < items.size(); ++i)
        names += (i == 0 ? "\"" : ", \"") + items[i].toStdString() + "\"";
    throw UsageError ("\"" + choice.getParameterID().toStdString() + "\" has no item \"" + text + "\": use one of "
                      + names + " (any letter case) or an index from 0 to " + std::to_string (items.size() - 1));
}

void configure (TalwickProcessor& proc, const Options& o)
{
    if (! o.modelsDir.empty())
    {
        const auto dir = fileFromArg (o.modelsDir);
        if (! dir.isDirectory())
            throw UsageError ("--models: no such folder " + o.modelsDir);
        // Replaces the search folders with just this one.
        proc.setModelFolders ({ std::filesystem::path (dir.getFullPathName().toStdString()) });
    }
    // Program first, then the state file, then the --set values, so a state file overrides the
    // program and every --set overrides both.
    if (o.program)
        proc.setCurrentProgram (*o.program);
    if (! o.stateFile.empty())
        loadStateFile (proc, o.stateFile);
    for (const auto& [id, value] : o.sets)
        applySet (proc, id, value);
}

namespace
{
void setChannels (TalwickProcessor& proc, int channels)
{
    // 1 gives mono, any other count stereo, on both the input and the output bus.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    proc.setBusesLayout (layout);
}

} // namespace

namespace
{
// What --set ID=x leaves in the saved state: the parameter keeps
// convertFrom0to1 (convertTo0to1 (x)), and the state holds that value sent
// through the same pair once more.
float storedAfterSet (const juce::RangedAudioParameter& param, float x)
{
    // The value the parameter keeps once x is set.
    const float kept = param.convertFrom0to1 (param.convertTo0to1 (x));
    // Saving and restoring sends the kept value through the conversion once more, and that result
    // is what the candidates must match.
    return param.convertFrom0to1 (param.convertTo0to1 (kept));
}

// The JSON writer finds short digits for almost every double, but now and
// then writes 17 (33.001220000000004 for 33.00122); such a candidate is
// passed over for the next one.
bool jsonPrintsWithin (double v, int significantDigits)
{
    // Counts the significant digits of the printed text: the exponent is cut, signs and the point
    // are dropped, and leading and trailing zeros are stripped, so 0.0015 prints as "0.0015",
    // leaves "00015" and counts 2.
    auto text = nlohmann::json (v).dump();
    text = text.substr (0, text.find_first_of ("eE"));
    text.erase (std::remove_if (text.begin(), text.end(), [] (char c) { return c < '0' || c > '9'; }), text.end());
    const auto first = text.find_first_not_of ('0');
    const auto last = text.find_last_not_of ('0');
    // Zero leaves no non-zero digit and always passes.
    return first == std::string::npos || static_cast<int> (last - first + 1) <= significantDigits;
}

// v rounded to that many significant decimal digits, when the JSON writer
// prints it that way.
std::optional<double> roundedToDigits (double v, int significantDigits)
{
    char text[40];
    // %.*g rounds to that many significant digits: 0.123456 with 3 gives "0.123".
    std::snprintf (text, sizeof text, "%.*g", significantDigits, v);
    const double rounded = std::strtod (text, nullptr);
    // A rounded value the JSON writer would still print with more digits is rejected.
    if (! jsonPrintsWithin (rounded, significantDigits))
        return std::nullopt;
    return rounded;
}

// The decimal with the fewest digits that reads back as f.
std::optional<double> shortestDecimal (float f)
{
    // Nine digits (max_digits10) are enough for any float to read back, so a miss can only come
    // from jsonPrintsWithin rejecting every length.
    for (int digits = 1; digits <= std::numeric_limits<float>::max_digits10; ++digits)
        if (const auto d = roundedToDigits (f, digits); d && static_cast<float> (*d) == f)
            return d;
    return std::nullopt;
}
} // namespace

double printedValue (const juce::RangedAudioParameter& param, float plain)
{
    const double exact = plain;
    // Infinity and NaN are returned unchanged, since no decimal can stand for them.
    if (! std::isfinite (exact))
        return exact;
    // Candidates from the one a person would write (the value on its step)
    // to ever longer decimals; the first that restores the value wins.
    const float interval = param.getNormalisableRange().interval;
    if (interval > 0.0f)
    {
        // Our steps are 1/10^k: count whole steps and divide once.
        const double stepsPerUnit = std::round (1.0 / static_cast<double> (interval));
        // With an interval of 0.1, stepsPerUnit is 10: a plain value of 2.4999998f gives
        // 24.999998, rounded to 25, so 2.5 is tried and returned if setting it keeps the same
        // float.
        const double onStep = std::round (exact * stepsPerUnit) / stepsPerUnit;
        if (storedAfterSet (param, static_cast<float> (onStep)) == plain)
            return onStep;
    }
    // For continuous ranges or values off the step, shorter decimals come first: 0.3f is tried as
    // 0.3 at one digit.
    for (int digits = 1; digits <= std::numeric_limits<float>::max_digits10; ++digits)
    {
        const auto candidate = roundedToDigits (exact, digits);
        if (candidate && storedAfterSet (param, static_cast<float> (*candidate)) == plain)
            return *candidate;
    }
    // A continuous range's float maths does not always give back the value
    // it produced, so the value itself may not restore; one of the floats
    // next to it does (the one that was set in the first place is close).
    float below = plain, above = plain;
    // Walks outward up to 256 floats on each side, nearest first and above before below at each
    // distance, returning the shortest decimal of the first neighbour that restores the value.
    for (int distance = 1; distance <= 256; ++distance)
    {
        above = std::nextafter (above, std::numeric_limits<float>::infinity());
        below = std::nextafter (below, -std::numeric_limits<float>::infinity());
        for (const float f : { above, below })
            if (storedAfterSet (param, f) == plain)
                if (const auto d = shortestDecimal (f))
                    return *d;
    }
    // Nothing restored the value, so the float itself is returned, widened to double, which may
    // print with many digits.
    return exact;
}

nlohmann::json describe (TalwickProcessor& proc)
{
    nlohmann::json j;
    auto& params = j["params"];
    params = nlohmann::json::object();
    for (auto* p : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            params[ranged->getParameterID().toStdString()] = printedValue (*ranged, ranged->convertFrom0to1 (ranged->getValue()));
    j["latency"] = proc.getLatencySamples();
    j["tail"] = proc.getTailLengthSeconds();
    j["program"] = proc.getCurrentProgram();
    j["programName"] = proc.getProgramName (proc.getCurrentProgram()).toStdString();
    j["sampleRate"] = proc.currentSampleRate;
    auto dots = nlohmann::json::array();
    // Clamped so the loop index stays within 0 to kMaxDots - 1 whatever count is stored.
    const int count = juce::jlimit (0, TalwickProcessor::kMaxDots, proc.dotCount.load());
    for (int i = 0; i < count; ++i)
        dots.push_back ({ { "freq", proc.dotFreqHz[(size_t) i].load() },
                          { "gain", proc.dotGainDb[(size_t) i].load() },
                          { "q", proc.dotQ[(size_t) i].load() } });
    j["dots"] = dots;

    const auto& amp = proc.getAmpBridge();
    auto models = nlohmann::json::array();
    // One entry per amp model slot, with the file name without its folder.
    for (int i = 0; i < amp.getNumSlots(); ++i)
        models.push_back ({ { "file", amp.getSlotFile (i).filename().string() },
                            { "sampleRate", amp.getSlotModelRate (i) },
                            { "level", amp.getSlotLevel (i) } });
    j["amp"] = { { "ready", amp.isReady() },
                 { "resampling", amp.isResampling() },
                 { "latency", amp.getLatency() },
                 { "models", models } };
    return j;
}

std::string numberText (double v)
{
    char text[32];
    // Up to 10 significant digits and no trailing zeros: 48000 prints "48000" and 0.5 prints
    // "0.5".
    std::snprintf (text, sizeof text, "%.10g", v);
    return text;
}

namespace
{
std::string valueText (TalwickProcessor& proc, const char* id)
{
    // The parameter's own display text, not the plain number.
    return proc.parameters.getParameter (id)->getCurrentValueAsText().toStdString();
}

std::string plainText (TalwickProcessor& proc, const char* id)
{
    const auto* p = proc.parameters.getParameter (id);
    // The plain number, written the same way as in info's params.
    return numberText (printedValue (*p, p->convertFrom0to1 (p->getValue())));
}
} // namespace

std::string summarise (TalwickProcessor& proc)
{
    std::ostringstream s;
    const int program = proc.getCurrentProgram();
    const int dots = juce::jlimit (0, TalwickProcessor::kMaxDots, proc.dotCount.load());
    s << "Program  \"" << proc.getProgramName (program).toStdString() << "\" (" << program << "), "
      << valueText (proc, params::id::key) << " " << valueText (proc, params::id::scale) << ", " << dots
      << " dots (the placed filters)\n";

    const auto mode = valueText (proc, params::id::heatMode);
    s << "HEAT     ";
    // Compared with the item's display text, so renaming the Off or Amp item changes which branch
    // runs.
    if (mode == "Off")
        s << "off";
    else
        s << mode << ", heat " << plainText (proc, params::id::heat);
    if (mode == "Amp")
    {
        const auto& amp = proc.getAmpBridge();
        s << ", type " << valueText (proc, params::id::ampType) << ", ";
        if (amp.isReady())
            s << amp.getNumSlots() << (amp.getNumSlots() == 1 ? " amp model" : " amp models");
        else
            s << "built-in shaper (no amp models found)";
    }
    s << "\nLatency  " << proc.getLatencySamples() << " samples\n";
    return s.str();
}

// Latency changes after a HEAT mode change are applied on the message
// thread; a command-line run has no event loop, so deliver them now.
void settleAsyncUpdates (TalwickProcessor& proc)
{
    // Sets now the latency that the current HEAT mode calls for.
    proc.setLatencySamples (proc.latencyForCurrentMode());
}

int fail (std::ostream& err, const std::string& message)
{
    err << "talwick: " << message << "\n";
    // Returns 2 after printing the message behind the "talwick: " prefix.
    return 2;
}

namespace
{
// Appends one event at a position no earlier than the buffer's last one.
// MidiBuffer::addEvent searches the whole buffer for the insertion point on
// every call, which makes a block with many events quadratic; events that
// arrive in order go straight to the end of the buffer's storage instead,
// in the layout addEvent writes (sample as int32, size as uint16, bytes).
// The MIDI test checks that the processor sees them exactly as sent.
void appendInOrder (juce::MidiBuffer& buffer, const MidiEvent& e, int position)
{
    // 4 + 2 + 3 = 9 bytes: room for a message of up to three bytes, of which only e.size are
    // copied.
    std::uint8_t record[sizeof (std::int32_t) + sizeof (std::uint16_t) + 3];
    const auto sample = static_cast<std::int32_t> (position);
    const auto size = static_cast<std::uint16_t> (e.size);
    std::memcpy (record, &sample, sizeof sample);
    std::memcpy (record + sizeof sample, &size, sizeof size);
    std::memcpy (record + sizeof sample + sizeof size, e.bytes, e.size);
    // The raw record goes straight onto the buffer's storage; the positions must not decrease,
    // which MidiFeed's single pass over ordered events provides.
    buffer.data.addArray (static_cast<const std::uint8_t*> (record), static_cast<int> (sizeof sample + sizeof size + e.size));
}

// Hands each block the file's events that fall inside it, walking the
// ordered events once for the whole render.
class MidiFeed
{
public:
    explicit MidiFeed (std::vector<MidiEvent> eventsInOrder) : events (std::move (eventsInOrder)) {}

    void fill (juce::MidiBuffer& block, std::int64_t start, int numSamples)
    {
        block.clear();
        // Takes each event before the block's end: for a block starting at 512 with 512 samples,
        // an event at 1000 goes in at position 488 and one at 1024 waits for the next block.
        while (next < events.size() && events[next].sample < start + numSamples)
        {
            const auto& e = events[next++];
            // An event timed before the block's start is clamped to position 0.
            appendInOrder (block, e, static_cast<int> (std::max<std::int64_t> (0, e.sample - start)));
        }
    }

private:
    std::vector<MidiEvent> events;
    // Persists across calls, so each event is handed out once and fill must be called with
    // increasing starts.
    size_t next = 0;
};

struct Levels
{
    // -200 dB stands for silence.
    double peakDb = -200.0, rmsDb = -200.0;
};

// Anything at or below 1e-10 (-200 dB) reports as -200.
double toDb (double v) { return v > 1.0e-10 ? 20.0 * std::log10 (v) : -200.0; }

Levels levels (const juce::AudioBuffer<float>& audio)
{
    double peak = 0.0, sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double v = audio.getSample (c, i);
            // Infinite and NaN samples add nothing to the peak or the sum, but are still counted
            // in the RMS divisor.
            if (! std::isfinite (v))
                continue;
            peak = std::max (peak, std::abs (v));
            sum += v * v;
        }
    // At least 1, so an empty buffer divides by one instead of zero.
    const double count = std::max (1.0, (double) audio.getNumChannels() * audio.getNumSamples());
    return { toDb (peak), toDb (std::sqrt (sum / count)) };
}

// Four seconds of something a comb has to work on: a plucked C major chord
// over low noise, then a bass line, so both ringing and carving are audible.
juce::AudioBuffer<float> makeDemoSignal (double rate)
{
    // Four seconds at the given rate: 192000 frames at 48000 Hz.
    const int frames = static_cast<int> (4.0 * rate);
    juce::AudioBuffer<float> audio (2, frames);
    audio.clear();
    // A fixed seed, so the demo is the same on every run.
    juce::Random random (1234);
    const double chord[] = { 261.63, 329.63, 392.0, 523.25 };
    const double bass[] = { 65.41, 87.31, 98.0, 65.41 };
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        // Position within the current second, so both envelopes restart every second.
        const double beat = std::fmod (t, 1.0);
        double v = 0.02 * (random.nextDouble() * 2.0 - 1.0);
        for (double f : chord)
        {
            const double phase = std::fmod (t * f, 1.0);
            // 2 * phase - 1 turns the phase into a sawtooth from -1 to 1, decaying within each
            // second.
            v += 0.08 * (2.0 * phase - 1.0) * std::exp (-3.0 * beat);
        }
        // One bass note per second; the min keeps the index at 3 as t approaches 4.
        const double b = bass[std::min (3, static_cast<int> (t))];
        v += 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * b * t) * std::exp (-1.5 * beat);
        audio.setSample (0, i, static_cast<float> (v));
        // The right channel is 0.9 times the left plus its own small noise.
        audio.setSample (1, i, static_cast<float> (v * 0.9 + 0.01 * (random.nextDouble() * 2.0 - 1.0)));
    }
    return audio;
}

std::filesystem::path pathFromArg (const std::string& path)
{
    return std::filesystem::path (fileFromArg (path).getFullPathName().toStdString());
}

// Outputs are checked before any work is done, so a wrong target costs no
// waiting; they are written at the end through a temporary file.
void checkOutput (const std::string& path)
{
    resolveOutputTarget (pathFromArg (path));
}
} // namespace

namespace
{
// Removes every "--summary" from args and says whether there was one. It
// belongs to info and render only, so the shared option parser never sees it.
bool takeSummaryFlag (std::vector<std::string>& args)
{
    const auto before = args.size();
    // Removes every occurrence, so "--summary" given twice still counts as one flag.
    args.erase (std::remove (args.begin(), args.end(), std::string ("--summary")), args.end());
    return args.size() != before;
}

std::string dbText (double db)
{
    // Matches the -200 that toDb returns for silence.
    if (db <= -200.0)
        return "-inf dBFS";
    char text[32];
    std::snprintf (text, sizeof text, "%.1f dBFS", db);
    return text;
}
} // namespace

void printPluginUsage (std::ostream& out)
{
    out << "  talwick info [OPTIONS] [--summary]\n"
           "      Build the plug-in, apply OPTIONS, process one block of silence and\n"
           "      print its parameters (keyed by ID), latency, tail, program and dots\n"
           "      (the placed filters: frequency, gain and Q of each) as JSON.\n"
           "      --summary prints a few lines for people instead.\n"
           "  talwick render IN.wav OUT.wav [OPTIONS] [--midi FILE.mid] [--save-state FILE]\n"
           "                [--summary]\n"
           "      Run IN.wav (mono or stereo) through the plug-in and write OUT.wav as\n"
           "      32-bit float; MIDI events drive the chord follow. Prints the same JSON\n"
           "      with the output's levels, or with --summary a few lines for people.\n"
           "  talwick demo OUT.wav [--rate HZ]\n"
           "      Write the built-in demo signal (4 s, stereo, 32-bit float).\n"
           "  talwick params [--json]\n"
           "      List every parameter: ID, name, range, step, default, unit, and the\n"
           "      items of each choice with their indices.\n"
           "  OPTIONS:\n"
           "      --rate HZ        sample rate (info: default 48000; render: the file's)\n"
           "      --block N        host block size (default 512)\n"
           "      --program N      host program 0-14 (0 Default, 1-14 factory presets)\n"
           "      --state FILE     restore a state saved with --save-state\n"
           "      --set ID=VALUE   set a parameter to a plain value: a number, 0/1 for\n"
           "                       switches, an item's name or index for choices\n"
           "                       (--set heatMode=Tape); repeatable, applied in order.\n"
           "                       The IDs are the keys info prints under \"params\".\n"
           "      --models DIR     search only DIR for amp models (*.nam)\n";
}

int runInfoCommand (const std::vector<std::string>& commandArgs, std::ostream& out, std::ostream& err)
{
    return runReportingFailures (err, [&] {
        auto args = commandArgs;
        // Taken out before parseOptions, which would reject it as an unknown option.
        const bool summary = takeSummaryFlag (args);
        const auto o = parseOptions (args, false);
        if (! o.positional.empty())
            throw UsageError ("info takes no file arguments (got \"" + o.positional.front() + "\")");
        TalwickProcessor proc;
        configure (proc, o);
        proc.prepareToPlay (o.rate, o.block);
        settleAsyncUpdates (proc);
        // One stereo block of silence, so the report reflects a processor that has run.
        juce::AudioBuffer<float> silence (2, o.block);
        silence.clear();
        juce::MidiBuffer midi;
        proc.processBlock (silence, midi);
        if (summary)
            out << summarise (proc);
        else
            out << describe (proc).dump (2) << "\n";
        return 0;
    });
}

int runRenderCommand (const std::vector<std::string>& commandArgs, std::ostream& out, std::ostream& err)
{
    return runReportingFailures (err, [&] {
        auto args = commandArgs;
        const bool summary = takeSummaryFlag (args);
        const auto o = parseOptions (args, true);
        if (o.positional.size() != 2)
            throw UsageError ("render needs IN.wav and OUT.wav");

        const auto outPath = pathFromArg (o.positional[1]);
        // Both outputs are checked before the input is even read.
        checkOutput (o.positional[1]);
        if (! o.saveState.empty())
            checkOutput (o.saveState);

        WavData input = readWav (pathFromArg (o.positional[0]));
        const int channels = input.numChannels();
        if (channels < 1 || channels > 2)
            throw UsageError ("the input must be mono or stereo, " + o.positional[0] + " has " + std::to_string (channels) + " channels");
        // AudioBuffer counts samples in an int, so longer inputs are refused.
        if (input.numFrames() > static_cast<size_t> (std::numeric_limits<int>::max()))
            throw UsageError ("the input is too long");
        // A given --rate overrides the file's rate without resampling: the samples are processed
        // and written as if at that rate.
        const double rate = o.rateGiven ? o.rate : input.sampleRate;
        if (rate < 1000.0 || rate > 768000.0)
            throw UsageError ("unsupported sample rate " + std::to_string (input.sampleRate) + " Hz in " + o.positional[0]);

        // The plug-in works in place on the decoded samples.
        float* channelData[2] = { input.channels[0].data(), input.channels[(size_t) channels - 1].data() };
        // Refers to the decoded samples instead of copying them, so processing overwrites
        // input.channels, which is what gets written out.
        juce::AudioBuffer<float> audio (channelData, channels, static_cast<int> (input.numFrames()));
        // Measured before processing overwrites the same memory.
        const auto inputStats = levels (audio);
        // The rate is passed so the file's event times become sample positions at the processing
        // rate.
        MidiFeed midi (o.midiFile.empty() ? std::vector<MidiEvent>() : readMidiFile (pathFromArg (o.midiFile), rate));

        TalwickProcessor proc;
        // The bus layout is set before configure and prepareToPlay.
        setChannels (proc, channels);
        configure (proc, o);
        proc.prepareToPlay (rate, o.block);
        settleAsyncUpdates (proc);

        juce::MidiBuffer blockMidi;
        for (int start = 0; start < audio.getNumSamples(); start += o.block)
        {
            const int n = juce::jmin (o.block, audio.getNumSamples() - start);
            // A view into the same memory starting at `start`; n is shorter only for the last
            // block.
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), channels, start, n);
            midi.fill (blockMidi, start, n);
            proc.processBlock (view, blockMidi);
        }

        const auto outputStats = levels (audio);
        // input.channels now hold the processed audio.
        writeWavFloat32 (outPath, input.channels, rate);

        if (! o.saveState.empty())
        {
            juce::MemoryBlock state;
            proc.getStateInformation (state);
            writeFileSafely (pathFromArg (o.saveState), state.getData(), state.getSize());
        }
        if (summary)
        {
            char length[32];
            // Length in seconds at the processing rate.
            std::snprintf (length, sizeof length, "%.2f s", audio.getNumSamples() / rate);
            out << summarise (proc) << "Output   " << outPath.string() << "\n"
                << "         " << length << ", " << (channels == 1 ? "mono" : "stereo") << ", " << numberText (rate)
                << " Hz, 32-bit float\n"
                << "Level    peak " << dbText (outputStats.peakDb) << ", RMS " << dbText (outputStats.rmsDb)
                << " (input peak " << dbText (inputStats.peakDb) << ")\n";
            return 0;
        }
        auto report = describe (proc);
        report["render"] = { { "frames", audio.getNumSamples() },
                             { "channels", channels },
                             { "sampleRate", rate },
                             { "inputPeakDb", inputStats.peakDb },
                             { "outputPeakDb", outputStats.peakDb },
                             { "outputRmsDb", outputStats.rmsDb } };
        out << report.dump (2) << "\n";
        return 0;
    });
}

int runDemoCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return runReportingFailures (err, [&] {
        const auto o = parseOptions (args, false);
        if (o.positional.size() != 1)
            throw UsageError ("demo needs OUT.wav");
        // Without --rate the demo is written at 48000 Hz.
        const double rate = o.rateGiven ? o.rate : 48000.0;
        checkOutput (o.positional[0]);
        const auto audio = makeDemoSignal (rate);
        std::vector<std::vector<float>> channels;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            channels.emplace_back (audio.getReadPointer (c), audio.getReadPointer (c) + audio.getNumSamples());
        writeWavFloat32 (pathFromArg (o.positional[0]), channels, rate);
        out << "Wrote " << o.positional[0] << ": " << audio.getNumSamples() << " frames, 2 channels, " << rate << " Hz\n";
        return 0;
    });
}
} // namespace talwick::cli
