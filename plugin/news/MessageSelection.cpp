/*
 * Chooses which server notice to show and keeps the list of dismissed notices. pickMessage walks
 * the manifest's "messages" array, skips entries without id or headline, dismissed ones, and those
 * whose targets or date window exclude the context, then keeps the highest priority. Version
 * strings are compared as integer arrays from versionParts, and links survive only when
 * linkAllowed passes. The two-argument pickMessage reads today's date and the seen file, then
 * delegates to the four-argument one, which touches neither clock nor disk.
 */
#include "plugin/news/MessageSelection.h"

#include "plugin/news/Endpoints.h"
#include "plugin/news/StateFiles.h"

#include <climits>

#if ! defined(_WIN32)
#include <sys/utsname.h>
#endif

namespace talwick::news
{
namespace
{
// Non-string values such as a numeric id read as empty, so "id": 5 gets the message skipped.
juce::String stringOf (const juce::var& object, const char* key)
{
    const auto v = object.getProperty (juce::Identifier (key), {});
    return v.isString() ? v.toString() : juce::String();
}

double numberOf (const juce::var& object, const char* key)
{
    const auto v = object.getProperty (juce::Identifier (key), {});
    // A priority given as a string such as "5" counts as 0.
    return v.isInt() || v.isInt64() || v.isDouble() ? static_cast<double> (v) : 0.0;
}
} // namespace

juce::StringArray dismissedIds()
{
    juce::StringArray ids;
    const auto seen = readJson (stateDir().getChildFile (kSeenFile));
    // A missing file, a missing key or a non-array value all give an empty list.
    if (const auto* list = seen.getProperty ("dismissed", {}).getArray())
        for (const auto& id : *list)
            ids.add (id.toString());
    return ids;
}

void addDismissedId (const juce::String& id)
{
    if (id.isEmpty())
        return;
    auto ids = dismissedIds();
    if (! ids.contains (id))
        ids.add (id);
    // The oldest ids sit at the front, so with 201 ids the first is dropped.
    if (ids.size() > kMaxDismissedIds)
        ids.removeRange (0, ids.size() - kMaxDismissedIds);
    juce::Array<juce::var> list;
    for (const auto& s : ids)
        list.add (s);
    auto* seen = new juce::DynamicObject();
    seen->setProperty ("dismissed", list);
    // The file is replaced by an object holding only "dismissed".
    writeJson (stateDir().getChildFile (kSeenFile), juce::var (seen));
}

bool listAllows (const juce::var& targets, const char* key, const juce::String& value)
{
    const auto list = targets.getProperty (juce::Identifier (key), {});
    if (list.isVoid())
        return true;
    if (const auto* items = list.getArray())
    {
        if (items->isEmpty())
            return true;
        for (const auto& item : *items)
            if (item.toString().equalsIgnoreCase (value))
                return true;
        return false;
    }
    if (list.isString())
        return list.toString().equalsIgnoreCase (value);
    return false;
}

juce::Array<int> versionParts (const juce::String& text)
{
    juce::Array<int> parts;
    juce::StringArray tokens;
    tokens.addTokens (text.trim(), ".", "");
    for (const auto& token : tokens)
    {
        auto p = token.getCharPointer();
        // A token not starting with a digit ends the parse, so "2.x.5" yields just 2.
        if (! (*p >= '0' && *p <= '9'))
            break;
        // Saturate rather than overflow: a server-chosen "99999999999" must
        // still compare as very large, not wrap around.
        long long n = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            n = std::min<long long> (n * 10 + (*p - '0'), INT_MAX);
        parts.add (static_cast<int> (n));
    }
    if (parts.isEmpty())
        parts.add (0);
    return parts;
}

int compareVersions (const juce::Array<int>& a, const juce::Array<int>& b)
{
    for (int i = 0; i < std::max (a.size(), b.size()); ++i)
    {
        // Example: [2] against [2, 0, 1] compares 2 = 2, 0 = 0, then 0 < 1, so the result is -1.
        const int x = a[i], y = b[i]; // out of range reads as 0
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool linkAllowed (const juce::String& url)
{
    if (! url.startsWithIgnoreCase ("https://"))
        return false;
    const auto rest = url.substring (8);
    int end = rest.length();
    for (auto stop : { '/', '?', '#' })
        if (const int at = rest.indexOfChar (stop); at >= 0)
            end = std::min (end, at);
    const auto host = rest.substring (0, end);
    if (host.isEmpty() || host.containsChar ('@') || host.containsChar ('\\') || host.containsChar (' '))
        return false;
    // The port is dropped and the name lowercased; a match needs the exact domain or a dot right
    // before it, so a name that merely ends in the domain's letters without that dot fails.
    const auto name = host.upToFirstOccurrenceOf (":", false, false).toLowerCase();
    const juce::String domain (kMakerDomain);
    return name == domain || name.endsWith ("." + domain);
}

juce::String leadingVersionRun (const juce::String& text)
{
    juce::String run;
    // Dots only extend a run already begun and the first other character after a run ends it:
    // "Windows 10" gives "10", a text without digits gives "0".
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c >= '0' && c <= '9')
            run += juce::String::charToString (c);
        else if (c == '.' && run.isNotEmpty())
            run += ".";
        else if (run.isNotEmpty())
            break;
    }
    return run.isEmpty() ? juce::String ("0") : run;
}

juce::String osName()
{
#if defined(__APPLE__)
    return "mac";
#elif defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

juce::String osVersionNumber()
{
#if defined(__APPLE__) || defined(_WIN32)
    return leadingVersionRun (juce::SystemStats::getOperatingSystemName());
#else
    // The kernel release ("6.1.0-28-amd64") is the version a Linux system
    // reliably reports.
    utsname u {};
    // When uname fails the version is "0", which any positive min_os_version rejects.
    if (uname (&u) != 0)
        return "0";
    return leadingVersionRun (juce::String (u.release));
#endif
}

juce::String todayString()
{
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
}

Message pickMessage (const juce::var& manifest, const Context& context)
{
    // Bails out before the seen file is read, so a malformed manifest costs no disk access.
    if (! isJsonObject (manifest) || ! manifest.getProperty ("messages", {}).isArray())
        return {};
    return pickMessage (manifest, context, todayString(), dismissedIds());
}

Message pickMessage (const juce::var& manifest, const Context& context, const juce::String& today,
                     const juce::StringArray& dismissed)
{
    Message best;
    if (! isJsonObject (manifest))
        return best;
    const auto* messages = manifest.getProperty ("messages", {}).getArray();
    if (messages == nullptr)
        return best;

    const auto version = versionParts (context.version);
    const auto osVersion = versionParts (context.osVersion);
    bool haveBest = false;
    double bestPriority = 0.0;
    for (const auto& m : *messages)
    {
        if (! isJsonObject (m))
            continue;
        const auto id = stringOf (m, "id").trim();
        const auto headline = stringOf (m, "headline");
        if (id.isEmpty() || headline.isEmpty() || dismissed.contains (id))
            continue;

        auto targets = m.getProperty ("targets", {});
        if (! isJsonObject (targets))
            targets = juce::var (new juce::DynamicObject());
        if (! listAllows (targets, "formats", context.format) || ! listAllows (targets, "os", context.os))
            continue;
        // max_version is inclusive: version 2.0 with max "2" passes, 2.0.1 is skipped.
        if (const auto maxV = stringOf (targets, "max_version"); maxV.isNotEmpty()
            && compareVersions (version, versionParts (maxV)) > 0)
            continue;
        if (const auto minV = stringOf (targets, "min_version"); minV.isNotEmpty()
            && compareVersions (version, versionParts (minV)) < 0)
            continue;
        if (const auto minOs = stringOf (targets, "min_os_version"); minOs.isNotEmpty()
            && compareVersions (osVersion, versionParts (minOs)) < 0)
            continue;

        // Plain text comparison: only zero-padded dates order correctly.
        if (const auto starts = stringOf (m, "starts"); starts.isNotEmpty() && starts.compare (today) > 0)
            continue;
        // Both date bounds are inclusive: a notice starting or ending today is shown.
        if (const auto ends = stringOf (m, "ends"); ends.isNotEmpty() && ends.compare (today) < 0)
            continue;

        const double priority = numberOf (m, "priority");
        // The first eligible message wins even with a negative priority, and strict > keeps the
        // earliest of equal priorities.
        if (! haveBest || priority > bestPriority)
        {
            const auto link = stringOf (m, "link").trim();
            // A link that fails linkAllowed is blanked, but the message itself is still chosen.
            best = { id,
                     stringOf (m, "kind"),
                     headline,
                     stringOf (m, "body"),
                     linkAllowed (link) ? link : juce::String(),
                     stringOf (m, "link_text") };
            bestPriority = priority;
        }
        haveBest = true;
    }
    return best;
}

juce::var parseManifestBody (const char* data, size_t size)
{
    if (size == 0 || size > kMaxManifestBytes)
        return {};
    auto parsed = parseJson (data, size, kMaxManifestDepth);
    return isJsonObject (parsed) ? parsed : juce::var();
}
} // namespace talwick::news
