/*
 * Resolves the update server's base URL and an optional extra CA file, each from a value set in
 * code or, when that is empty, an environment variable. One mutex guards both stored values, so
 * setters and readers may run on different threads.
 */
#include "plugin/news/Endpoints.h"

#include <mutex>

namespace talwick::news
{
namespace
{
std::mutex overrideLock;
juce::String serverOverride, caOverride;

juce::String fromSetterOrEnvironment (const juce::String& setter, const char* variable)
{
    if (setter.isNotEmpty())
        return setter;
    return juce::SystemStats::getEnvironmentVariable (variable, {});
}
} // namespace

juce::String serverBaseUrl()
{
    juce::String url;
    {
        std::lock_guard<std::mutex> l (overrideLock);
        url = fromSetterOrEnvironment (serverOverride, "TALWICK_NEWS_SERVER").trim();
    }
    while (url.endsWithChar ('/'))
        url = url.dropLastCharacters (1);
    if (url.startsWithIgnoreCase ("https://") && url.length() > 8)
        return url;
    return juce::String ("https://") + kUpdateServerHost;
}

void setServerOverride (const juce::String& baseUrl)
{
    std::lock_guard<std::mutex> l (overrideLock);
    serverOverride = baseUrl;
}

juce::String extraCaFile()
{
    std::lock_guard<std::mutex> l (overrideLock);
    return fromSetterOrEnvironment (caOverride, "TALWICK_NEWS_CA_FILE").trim();
}

void setCaFileOverride (const juce::String& pemFile)
{
    std::lock_guard<std::mutex> l (overrideLock);
    caOverride = pemFile;
}
} // namespace talwick::news
