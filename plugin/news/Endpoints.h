#pragma once

#include <juce_core/juce_core.h>

namespace talwick::news
{
// The maker's web domain: notice links must point at it (or a subdomain).
inline constexpr const char* kMakerDomain = "orvastel.com";
// The update server that serves notices and takes diagnostics reports.
inline constexpr const char* kUpdateServerHost = "updates.orvastel.com";

inline constexpr const char* kMessagesPath = "/talwick/messages.json";
inline constexpr const char* kReportPath = "/talwick/report";

// Base URL of the update server in force ("https://host[:port]", no trailing
// slash). Staging and tests point it elsewhere, in this order of precedence:
// setServerOverride(), then the environment variable TALWICK_NEWS_SERVER.
// Only https URLs are taken; anything else falls back to the maker's server,
// so a stray setting can never turn the traffic into plain text.
juce::String serverBaseUrl();
void setServerOverride (const juce::String& baseUrl); // empty removes it

// An extra certificate authority (PEM file) trusted on top of the system's,
// for a staging server with a private CA: setCaFileOverride(), then the
// environment variable TALWICK_NEWS_CA_FILE. Empty when none.
juce::String extraCaFile();
void setCaFileOverride (const juce::String& pemFile); // empty removes it
} // namespace talwick::news
