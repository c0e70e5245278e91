/*
 * Implements `talwick news`: parse splits the arguments into a subcommand, positional words,
 * valued options and --set pairs, applyOverrides points the news code at the requested state
 * folder, server and CA file, and runNewsCommand dispatches to one handler per subcommand.
 * Handlers print JSON or a one-word answer to out. Each UsageError is caught once at the top and
 * becomes status 2, a manifest that fails the gate gives 1, and other exceptions are not caught
 * here.
 */
#include "tools/talwick/news/NewsCommand.h"

#include "plugin/PluginProcessor.h"
#include "plugin/news/Endpoints.h"
#include "plugin/news/MessageSelection.h"
#include "plugin/news/NewsService.h"
#include "plugin/news/Report.h"
#include "plugin/news/StateFiles.h"
#include "plugin/platform/Folders.h"

#include <map>
#include <optional>
#include <stdexcept>

namespace talwick::cli
{
namespace
{
// Only this type is caught by runNewsCommand, so any other exception leaves it.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Options
{
    // args[0]; positional holds the non-option words after it.
    std::string sub;
    std::vector<std::string> positional;
    // A repeated option keeps its last value, since each one overwrites the map entry.
    std::map<std::string, std::string> values;
    // --set may repeat; pairs keep their order and duplicates and are applied in that order by
    // runReport.
    std::vector<std::pair<std::string, std::string>> sets;
    bool noWait = false;

    std::optional<std::string> get (const std::string& key) const
    {
        if (auto it = values.find (key); it != values.end())
            return it->second;
        return std::nullopt;
    }
};

// Options that take the next argument as their value; any other word starting with "--", apart
// from --no-wait and --set, is refused.
const char* const kValueOptions[] = { "--state-dir", "--server", "--ca-file", "--report-json", "--manifest",
                                      "--format",    "--os",     "--os-version", "--version",  "--today",
                                      "--host",      "--rate",   "--block",      "--program" };

Options parse (const std::vector<std::string>& args)
{
    Options o;
    if (args.empty())
        throw UsageError ("news needs a subcommand (pass, pick, report, check-link, looks-personal, info)");
    o.sub = args[0];
    for (size_t i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Advances i past the value so the loop skips it; throws when the option is the last word.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw UsageError (a + " needs a value");
            return args[++i];
        };
        if (a == "--no-wait")
            o.noWait = true;
        else if (a == "--set")
        {
            const auto kv = value();
            const auto eq = kv.find ('=');
            // No '=' or an empty ID is refused; an empty value after '=' is accepted.
            if (eq == std::string::npos || eq == 0)
                throw UsageError ("--set needs ID=VALUE, got \"" + kv + "\"");
            o.sets.emplace_back (kv.substr (0, eq), kv.substr (eq + 1));
        }
        else if (std::find (std::begin (kValueOptions), std::end (kValueOptions), a) != std::end (kValueOptions))
            o.values[a] = value();
        else if (a.rfind ("--", 0) == 0)
            throw UsageError ("unknown option " + a);
        else
            o.positional.push_back (a);
    }
    return o;
}

double number (const std::string& text, const std::string& what)
{
    const auto s = juce::String (text).trim();
    // Only the character set is checked, so a text like "1-2" passes here and is left to
    // getDoubleValue.
    if (s.isEmpty() || ! s.containsOnly ("0123456789.-+eE"))
        throw UsageError (what + ": not a number: " + text);
    return s.getDoubleValue();
}

juce::File fileFromArg (const std::string& path)
{
    // Relative paths resolve against the current working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

// The same overrides the plug-in reads, set from the command line.
void applyOverrides (const Options& o)
{
    // The state folder override is stored as an absolute path.
    if (auto dir = o.get ("--state-dir"))
        platform::setUserDataDirOverride (fileFromArg (*dir).getFullPathName().toStdString());
    if (auto server = o.get ("--server"))
    {
        // Case-insensitive prefix check; a plain http URL is refused before any override is set.
        if (! juce::String (*server).startsWithIgnoreCase ("https://"))
            throw UsageError ("--server must be an https URL");
        news::setServerOverride (*server);
    }
    if (auto ca = o.get ("--ca-file"))
    {
        const auto file = fileFromArg (*ca);
        // The CA file must already exist when the command runs.
        if (! file.existsAsFile())
            throw UsageError ("--ca-file: no such file " + *ca);
        news::setCaFileOverride (file.getFullPathName());
    }
}

void expectPositional (const Options& o, size_t n, const char* what)
{
    // The count must match exactly; what is spliced into the message.
    if (o.positional.size() != n)
        throw UsageError ("news " + o.sub + " takes " + what);
}

int runPass (const Options& o, std::ostream& out)
{
    expectPositional (o, 0, "no positional arguments");
    news::NewsService service;
    // --no-wait sets the service's start delay to 0 so the pass runs at once.
    if (o.noWait)
        service.setStartDelayMs (0);
    if (auto report = o.get ("--report-json"))
        service.handOverReport (*report);
    service.runOnce();

    // The cache is read back after the pass; when it is missing or not a JSON object, an empty
    // object stands in so the two properties can still be added.
    auto cache = news::readJson (news::stateDir().getChildFile (news::kCacheFile));
    if (! news::isJsonObject (cache))
        cache = juce::var (new juce::DynamicObject());
    // "published" is true exactly when the manifest generation is above 0.
    cache.getDynamicObject()->setProperty ("published", service.getManifestGeneration() > 0);
    cache.getDynamicObject()->setProperty ("generation", service.getManifestGeneration());
    out << juce::JSON::toString (cache, true) << "\n";
    return 0;
}

int runPick (const Options& o, std::ostream& out, std::ostream& err)
{
    expectPositional (o, 0, "no positional arguments");
    const auto path = o.get ("--manifest");
    if (! path)
        throw UsageError ("news pick needs --manifest FILE");
    juce::MemoryBlock bytes;
    // An unreadable file is a usage error with status 2, unlike a file that fails the manifest
    // gate, which gives 1.
    if (! fileFromArg (*path).loadFileAsData (bytes))
        throw UsageError ("cannot read " + *path);
    // The same gate as a downloaded manifest.
    const auto manifest = news::parseManifestBody (static_cast<const char*> (bytes.getData()), bytes.getSize());
    if (! news::isJsonObject (manifest))
    {
        err << "talwick: " << *path << " is no manifest (empty, over " << news::kMaxManifestBytes
            << " bytes, nested deeper than " << news::kMaxManifestDepth << ", or not a JSON object)\n";
        return 1;
    }
    // Each field falls back to what news reports for this machine and plug-in; the format is
    // lower-cased, so VST3 and vst3 select alike.
    news::Context context { juce::String (o.get ("--format").value_or ("standalone")).toLowerCase(),
                            juce::String (o.get ("--os").value_or (news::osName().toStdString())),
                            juce::String (o.get ("--os-version").value_or (news::osVersionNumber().toStdString())),
                            juce::String (o.get ("--version").value_or (news::pluginVersion().toStdString())) };
    const auto today = juce::String (o.get ("--today").value_or (news::todayString().toStdString()));
    const auto m = news::pickMessage (manifest, context, today, news::dismissedIds());

    // The object is handed to juce::var, which holds it by reference count, so it is not deleted
    // here.
    auto* result = new juce::DynamicObject();
    result->setProperty ("id", m.id);
    result->setProperty ("kind", m.kind);
    result->setProperty ("headline", m.headline);
    result->setProperty ("body", m.body);
    result->setProperty ("link", m.link);
    result->setProperty ("link_text", m.linkText);
    out << juce::JSON::toString (juce::var (result), true) << "\n";
    return 0;
}

int runReport (const Options& o, std::ostream& out, std::ostream& err)
{
    expectPositional (o, 0, "no positional arguments");
    TalwickProcessor proc;
    // The program is set before the --set values, so those are applied on top of it; the cast
    // truncates, e.g. 2.9 selects program 2.
    if (auto program = o.get ("--program"))
        proc.setCurrentProgram (static_cast<int> (number (*program, "--program")));
    for (const auto& [id, text] : o.sets)
    {
        auto* param = proc.parameters.getParameter (juce::String (id));
        if (param == nullptr)
            throw UsageError ("unknown parameter ID \"" + id + "\"");
        // Values are given in the parameter's own units and mapped to 0..1 before being set.
        param->setValueNotifyingHost (param->convertTo0to1 (static_cast<float> (number (text, "--set " + id))));
    }
    // 0 when --block is absent, which means no block size is asked for.
    const int block = o.get ("--block") ? static_cast<int> (number (*o.get ("--block"), "--block")) : 0;
    if (auto rate = o.get ("--rate"))
    {
        // Prepared and run for one block, as in a host, so that the filters
        // are placed and counted.
        const double hz = number (*rate, "--rate");
        if (hz <= 0)
            throw UsageError ("--rate must be above 0");
        // Without a positive --block, 512 samples are used, e.g. --rate 44100 alone runs one
        // silent stereo block of 512.
        const int n = block > 0 ? block : 512;
        proc.setRateAndBufferSizeDetails (hz, n);
        proc.prepareToPlay (hz, n);
        juce::AudioBuffer<float> audio (2, n);
        audio.clear();
        juce::MidiBuffer midi;
        proc.processBlock (audio, midi);
        // Afterwards the block size goes back to the requested one, 0 when none was given, while
        // the rate stays.
        proc.setRateAndBufferSizeDetails (hz, block);
    }
    else if (block > 0)
        proc.setRateAndBufferSizeDetails (0.0, block);

    auto report = news::gatherReport (proc);
    // --host and --format replace what gatherReport found; the format is lower-cased as in pick.
    if (auto host = o.get ("--host"))
        report.host = juce::String::fromUTF8 (host->c_str());
    if (auto format = o.get ("--format"))
        report.format = juce::String (*format).toLowerCase();
    juce::String why;
    // An empty body means the report was withheld; why then holds the reason, printed to err with
    // status 0, since this is not a failure.
    const auto body = news::screenedReportBody (report, &why);
    if (body.isEmpty())
    {
        err << "talwick: no report: " << why << "\n";
        return 0;
    }
    out << body << "\n";
    return 0;
}

// Shows the settings after applyOverrides, so --server, --ca-file and --state-dir appear here;
// true and false are passed as defaults for the two flags.
int runInfo (std::ostream& out)
{
    auto* info = new juce::DynamicObject();
    info->setProperty ("domain", news::kMakerDomain);
    info->setProperty ("server", news::serverBaseUrl());
    info->setProperty ("caFile", news::extraCaFile());
    info->setProperty ("stateDir", news::stateDir().getFullPathName());
    info->setProperty ("news", news::settingFlag ("news", true));
    info->setProperty ("analytics", news::settingFlag ("analytics", false));
    out << juce::JSON::toString (juce::var (info), true) << "\n";
    return 0;
}
} // namespace

void printNewsUsage (std::ostream& out)
{
    out << "  talwick news pass [--state-dir DIR] [--server URL] [--ca-file FILE] [--no-wait] [--report-json TEXT]\n"
           "      Run one pass of the news service; print the cache with \"published\" and \"generation\".\n"
           "  talwick news pick --manifest FILE [--format F] [--os OS] [--os-version V] [--version V]\n"
           "                    [--today YYYY-MM-DD] [--state-dir DIR]\n"
           "      Print the notice that would be shown (six fields, empty when none).\n"
           "  talwick news report [--host TEXT] [--format F] [--rate HZ] [--block N] [--program N] [--set ID=VALUE]...\n"
           "      Print the diagnostics report an editor would queue, or the reason for none on stderr.\n"
           "  talwick news check-link URL | looks-personal TEXT | info\n"
           "      Test a notice link, screen a text for personal data, show the settings in force.\n";
}

int runNewsCommand (const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    try
    {
        const auto o = parse (args);
        // Every option parses for every subcommand; unused ones are ignored, but these three
        // overrides always take effect first.
        applyOverrides (o);
        if (o.sub == "pass")
            return runPass (o, out);
        if (o.sub == "pick")
            return runPick (o, out, err);
        if (o.sub == "report")
            return runReport (o, out, err);
        if (o.sub == "check-link")
        {
            expectPositional (o, 1, "one URL");
            // The argument is read as UTF-8.
            out << (news::linkAllowed (juce::String::fromUTF8 (o.positional[0].c_str())) ? "allowed" : "refused") << "\n";
            return 0;
        }
        if (o.sub == "looks-personal")
        {
            expectPositional (o, 1, "one text");
            out << (news::looksPersonal (juce::String::fromUTF8 (o.positional[0].c_str())) ? "true" : "false") << "\n";
            return 0;
        }
        if (o.sub == "info")
        {
            expectPositional (o, 0, "no positional arguments");
            return runInfo (out);
        }
        // Reached only for an unknown subcommand, after the overrides have already been applied.
        throw UsageError ("unknown news subcommand \"" + o.sub + "\"");
    }
    catch (const UsageError& e)
    {
        err << "talwick: " << e.what() << "\n";
        return 2;
    }
}
} // namespace talwick::cli
