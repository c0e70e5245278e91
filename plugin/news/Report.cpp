/*
 * Builds the anonymous diagnostics report a plug-in instance may send, and the context that
 * notices are matched against. gatherReport collects a processor's facts. screenedReportBody then
 * refuses the report when diagnostics are off, the version is empty or the host text looks
 * personal. reportBody turns what is left into JSON and drops optional keys that are empty or
 * zero. queueReportOnce ties these steps together behind a process-wide latch, so only the first
 * caller in a process gathers a report and hands its body to the NewsService.
 */
#include "plugin/news/Report.h"

#include "plugin/PluginProcessor.h"
#include "plugin/news/MessageSelection.h"
#include "plugin/news/NewsService.h"
#include "plugin/news/StateFiles.h"

#include <atomic>
#include <vector>

namespace talwick::news
{
namespace
{
// Set by the first queueReportOnce call whatever that call ends up queuing; only the test reset
// clears it again.
std::atomic<bool> reportQueued { false };

constexpr int kMaxHostChars = 48;

// Removes CR, LF and tabs anywhere in the text, trims the ends and then keeps at most 48
// characters, so a long description loses its tail.
juce::String cleanHost (const juce::String& host)
{
    return host.removeCharacters ("\r\n\t").trim().substring (0, kMaxHostChars);
}

bool isSlash (juce::juce_wchar c) { return c == '/' || c == '\\'; }

// Looks for a separator followed later by a short extension: "/a/b.wav".
bool hasFileNameAfterSeparator (const std::vector<juce::juce_wchar>& s)
{
    const int n = static_cast<int> (s.size());
    auto find = [&] (juce::juce_wchar c, int from) {
        for (int i = from; i < n; ++i)
            if (s[(size_t) i] == c)
                return i;
        return -1;
    };
    for (int p = 0; p < n; ++p)
    {
        if (! isSlash (s[(size_t) p]))
            continue;
        const int d = find ('.', p + 1);
        if (d < 0)
            continue;
        // find returns -1 when a character is absent, so the max yields whichever of the two
        // separators occurs, or -1 for neither.
        const int sep = std::max (find ('/', p + 1), find ('\\', p + 1));
        if (sep >= 0 && sep < d)
            continue;
        int count = 0;
        // Counting stops at six, so an extension of six or more letters or digits is not taken as
        // a file name.
        for (int i = d + 1; i < n && count < 6 && juce::CharacterFunctions::isLetterOrDigit (s[(size_t) i]); ++i)
            ++count;
        if (count >= 1 && count <= 5)
            return true;
    }
    return false;
}
} // namespace

juce::String pluginVersion()
{
#ifdef JucePlugin_VersionString
    return JucePlugin_VersionString;
#else
    return {};
#endif
}

juce::String formatName (juce::AudioProcessor::WrapperType type)
{
    if (type == juce::AudioProcessor::wrapperType_Undefined)
        return {};
    return juce::String (juce::AudioProcessor::getWrapperTypeDescription (type)).toLowerCase();
}

Context selectionContext (juce::AudioProcessor::WrapperType type)
{
    return { formatName (type), osName(), osVersionNumber(), pluginVersion() };
}

Report gatherReport (const TalwickProcessor& processor)
{
    Report r;
    r.format = formatName (processor.wrapperType);
    r.os = osName();
    r.osVersion = osVersionNumber();
    r.version = pluginVersion();
    r.host = juce::PluginHostType().getHostDescription();
    // Before the first prepare the rate is still 0, and the report then carries 48000.
    r.sampleRate = processor.currentSampleRate > 0.0 ? static_cast<int> (processor.currentSampleRate) : 48000;
    r.blockSize = processor.getBlockSize();
    r.bands = processor.dotCount.load();
    return r;
}

bool looksPersonal (const juce::String& text)
{
    // Catches mail-style text with '@', doubled slashes and double backslashes anywhere in the
    // text.
    if (text.containsChar ('@') || text.contains ("//") || text.contains ("\\\\"))
        return true;
    if (text.startsWith ("~/") || text.startsWith ("~\\"))
        return true;
    for (auto* fragment : { " ~/", " ~\\", "/Users/", "/home/", "/Volumes/", "/var/", "/tmp/", "/private/",
                            "/mnt/", "/media/", "/root/" })
        if (text.contains (fragment))
            return true;

    std::vector<juce::juce_wchar> s;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        s.push_back (*p);
    // Matches a drive-letter prefix such as "C:\" or "d:/" at any position.
    for (size_t k = 0; k + 2 < s.size(); ++k)
        if (juce::CharacterFunctions::isLetter (s[k]) && s[k + 1] == ':' && isSlash (s[k + 2]))
            return true;
    return hasFileNameAfterSeparator (s);
}

juce::String reportBody (const Report& r)
{
    // The var built from this object at the end holds the reference that keeps it alive.
    auto* o = new juce::DynamicObject();
    o->setProperty ("kind", r.kind);
    o->setProperty ("product", "plugin");
    o->setProperty ("version", r.version);
    if (r.format.isNotEmpty())
        o->setProperty ("format", r.format);
    if (r.os.isNotEmpty())
        o->setProperty ("os", r.os);
    if (r.osVersion.isNotEmpty())
        o->setProperty ("os_version", r.osVersion);
    if (const auto host = cleanHost (r.host); host.isNotEmpty())
        o->setProperty ("host", host);
    if (r.sampleRate > 0)
        o->setProperty ("sample_rate", r.sampleRate);
    if (r.blockSize > 0)
        o->setProperty ("block_size", r.blockSize);
    if (r.bands > 0)
        o->setProperty ("bands", r.bands);
    // The true argument puts the whole JSON on one line.
    return juce::JSON::toString (juce::var (o), true);
}

juce::String screenedReportBody (const Report& r, juce::String* whyNot)
{
    // Writes the reason only when the caller passed somewhere to put it, and always yields an
    // empty body.
    auto refuse = [whyNot] (const char* reason) {
        if (whyNot != nullptr)
            *whyNot = reason;
        return juce::String();
    };
    // Read afresh from settings.json on every call, with diagnostics off when the key is absent.
    if (! settingFlag ("analytics", false))
        return refuse ("anonymous diagnostics are switched off");
    if (r.version.isEmpty())
        return refuse ("the plug-in has no version");
    if (looksPersonal (r.host))
        return refuse ("the host description looks personal");
    return reportBody (r);
}

bool queueReportOnce (const TalwickProcessor& processor, NewsService& service)
{
    // The latch is set before anything is gathered, so any second call returns false, even when
    // the first refused or queued nothing.
    if (reportQueued.exchange (true))
        return false;
    const auto body = screenedReportBody (gatherReport (processor));
    if (body.isEmpty())
        return false;
    service.handOverReport (body);
    return true;
}

namespace detail
{
void resetReportQueuedForTests() { reportQueued = false; }
} // namespace detail
} // namespace talwick::news
