#pragma once

#include "plugin/news/Json.h"

#include <juce_core/juce_core.h>

namespace talwick::news
{
// The facts a notice is matched against; filled afresh for every selection.
struct Context
{
    juce::String format;    // wrapper name in lower case: "vst3", "lv2", "standalone"
    juce::String os;        // "mac", "linux", ...
    juce::String osVersion; // osVersionNumber()
    juce::String version;   // the plug-in's version
};

// The chosen notice; every field empty when nothing was chosen.
struct Message
{
    juce::String id, kind, headline, body, link, linkText;

    bool isEmpty() const { return id.isEmpty(); }
    bool operator== (const Message& o) const
    {
        return id == o.id && kind == o.kind && headline == o.headline && body == o.body && link == o.link
               && linkText == o.linkText;
    }
};

// The notice to show from a manifest, or an empty Message. Reads the
// dismissed ids and today's local date itself.
Message pickMessage (const juce::var& manifest, const Context& context);
// The same with today ("YYYY-MM-DD") and the dismissed ids given.
Message pickMessage (const juce::var& manifest, const Context& context, const juce::String& today,
                     const juce::StringArray& dismissed);

// The "dismissed" ids of "news_seen.json" in file order (empty when absent).
juce::StringArray dismissedIds();

// The banner's dismiss action on the file: appends the id unless present,
// keeps the newest 200 and writes "news_seen.json".
void addDismissedId (const juce::String& id);
inline constexpr int kMaxDismissedIds = 200;

// Whether an audience list allows a value (missing: yes; [] : yes; a string
// or any array element equal ignoring case: yes; any other type: no).
bool listAllows (const juce::var& targets, const char* key, const juce::String& value);

// "1.10beta.3" -> 1, 10, 3; stops at the first token without leading digits;
// never empty (a lone 0 when nothing is numeric).
juce::Array<int> versionParts (const juce::String& text);
// -1, 0 or 1; missing parts count as 0, so 2 equals 2.0.0.
int compareVersions (const juce::Array<int>& a, const juce::Array<int>& b);

// Only https links whose host is the maker's domain or one of its
// subdomains (no user info, backslashes or spaces in the host part).
bool linkAllowed (const juce::String& url);

// "mac" on macOS, "linux" on Linux, "windows" on Windows.
juce::String osName();
// The operating system's version as digits and dots ("14.4.1", "6.1.0").
juce::String osVersionNumber();
// The first run that starts with a digit and continues over digits and
// dots, or "0" when the text holds no digit.
juce::String leadingVersionRun (const juce::String& text);
// Today's local date as "%Y-%m-%d".
juce::String todayString();

// Manifest bodies are refused above this size and nesting depth, before
// the parser sees them, so a hostile server cannot make it allocate
// without bound or recurse deeply.
inline constexpr size_t kMaxManifestBytes = 262144;
inline constexpr int kMaxManifestDepth = 32;

// The manifest object of a response body, or void when the body is empty,
// too large, too deep, not UTF-8, not JSON or not an object.
juce::var parseManifestBody (const char* data, size_t size);
} // namespace talwick::news
