/*
 * Runs one background pass that loads the cached manifest, sends a pending diagnostics report and
 * fetches a fresh manifest when the daily check is due. Both requests go through performActive,
 * which registers the request so the destructor can cancel it from another thread. writeState
 * stores each outcome in the cache file: success schedules the next check a day plus up to six
 * hours ahead, failures back off exponentially. stateLock guards the manifest and pending report,
 * and manifestGeneration lets pollers notice a new manifest.
 */
#include "plugin/news/NewsService.h"

#include "plugin/news/Endpoints.h"
#include "plugin/news/MessageSelection.h"
#include "plugin/news/StateFiles.h"

#include <cmath>

namespace talwick::news
{
namespace
{
constexpr double kDaySeconds = 86400.0;
constexpr double kJitterSeconds = 21600.0;

// An entity tag goes back to the server as a header line: one carrying a
// line break or another control character could smuggle in a header of its
// own, so such a tag is not kept.
juce::String safeTag (const juce::String& tag)
{
    // A tag over 1024 characters or holding a character below 0x20 or DEL is dropped, so the next
    // request sends no If-None-Match.
    if (tag.length() > 1024)
        return {};
    for (auto p = tag.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return {};
    return tag;
}

// A count read from the cache file; out-of-range numbers must not reach an
// int conversion.
int storedCount (const juce::var& value)
{
    const double d = static_cast<double> (value);
    // NaN and infinity become 0; other values are clamped to plus or minus 1e9 before the int
    // cast.
    return std::isfinite (d) ? static_cast<int> (juce::jlimit (-1.0e9, 1.0e9, d)) : 0;
}

double nextDailyCheck()
{
    juce::Random random (juce::Time::getHighResolutionTicks());
    // Example: a random draw of 0.5 schedules the check 24 + 3 = 27 hours ahead.
    return nowSeconds() + kDaySeconds + random.nextDouble() * kJitterSeconds;
}
} // namespace

double nowSeconds()
{
    return static_cast<double> (juce::Time::currentTimeMillis()) / 1000.0;
}

double backOffSeconds (int failures)
{
    // One failure waits 1800 s and three wait 7200 s; from 7 on (2^7 * 900 = 115200) the wait is
    // capped at 86400 s.
    return std::min (std::pow (2.0, failures) * 900.0, kDaySeconds);
}

NewsService::NewsService() : juce::Thread ("talwick-news") {}

NewsService::~NewsService()
{
    signalThreadShouldExit();
    notify(); // ends the start delay at once
    {
        // performActive sets and clears activeStream under the same lock, so the pointer seen here
        // is always a request still inside perform.
        const juce::ScopedLock l (streamLock);
        if (activeStream != nullptr)
            activeStream->cancel();
    }
    stopThread (10000);
}

juce::String NewsService::handOverReport (juce::String reportJson)
{
    const juce::ScopedLock l (stateLock);
    std::swap (pendingReport, reportJson);
    return reportJson;
}

bool NewsService::startIfWanted()
{
    // exchange lets only the first call get past, even when that call then declines to start the
    // thread.
    if (started.exchange (true))
        return false;
    // With news switched off, the thread still starts when a report waits to be sent.
    if (! settingFlag ("news", true) && copyPendingReport().isEmpty())
        return false;
    return startThread (juce::Thread::Priority::low);
}

juce::var NewsService::copyManifest() const
{
    const juce::ScopedLock l (stateLock);
    return manifest;
}

juce::String NewsService::copyPendingReport() const
{
    const juce::ScopedLock l (stateLock);
    return pendingReport;
}

void NewsService::publish (const juce::var& newManifest)
{
    {
        const juce::ScopedLock l (stateLock);
        manifest = newManifest;
    }
    // After the lock: a poller that sees the new number finds the new manifest.
    manifestGeneration.fetch_add (1);
}

void NewsService::run()
{
    const auto state = readJson (stateDir().getChildFile (kCacheFile));
    if (const auto cached = state.getProperty ("manifest", {}); isJsonObject (cached))
        publish (cached);

    const double nextCheck = static_cast<double> (state.getProperty ("next_check", 0.0));
    // A missing next_check reads as 0, so with news on the first run is due.
    const bool due = settingFlag ("news", true) && nextCheck <= nowSeconds();
    const juce::String report = handOverReport ({});
    if (report.isEmpty() && ! due)
        return;

    if (const int delay = startDelayMs.load(); delay > 0 && wait (delay))
        return; // woken: the service is going away
    if (threadShouldExit())
        return;

    // Read again: the user may have switched diagnostics off meanwhile.
    if (report.isNotEmpty() && settingFlag ("analytics", false))
        postReport (report);

    if (! due || threadShouldExit())
        return;
    fetchManifest (state);
}

HttpsRequest::Result NewsService::performActive (HttpsRequest& request)
{
    {
        const juce::ScopedLock l (streamLock);
        activeStream = &request;
        // Exit may have been signalled before activeStream was set, which the destructor's cancel
        // would miss, so the request is cancelled here instead.
        if (threadShouldExit())
            request.cancel();
    }
    auto result = request.perform();
    const juce::ScopedLock l (streamLock);
    activeStream = nullptr;
    return result;
}

void NewsService::postReport (const juce::String& report)
{
    const auto utf8 = report.toUTF8();
    const juce::MemoryBlock body (utf8.getAddress(), utf8.sizeInBytes() - 1); // without the terminator
    HttpsRequest request (serverBaseUrl() + kReportPath, "Content-Type: application/json", body, true,
                          kConnectTimeoutMs, 65536);
    performActive (request); // the answer is read and ignored; no retry
}

void NewsService::fetchManifest (const juce::var& state)
{
    const auto storedTag = safeTag (state.getProperty ("etag", {}).toString());
    const int storedFailures = storedCount (state.getProperty ("failures", 0));

    juce::String headers = "Accept: application/json";
    if (storedTag.isNotEmpty())
        headers << "\r\nIf-None-Match: " << storedTag;
    HttpsRequest request (serverBaseUrl() + kMessagesPath, headers, {}, false, kConnectTimeoutMs,
                          kMaxManifestBytes + 1);
    const auto result = performActive (request);

    // A missing connection, any error or shutdown counts as a failure, which keeps the cached
    // manifest and tag.
    if (! result.connected || result.error.isNotEmpty() || threadShouldExit())
    {
        recordFailure (state, storedFailures);
        return;
    }
    // 304 means the cached manifest is current: it is written back with the same tag and the
    // failure count reset.
    if (result.status == 304)
    {
        writeState (state.getProperty ("manifest", {}), storedTag, nextDailyCheck(), 0);
        return;
    }
    // Status 0 goes on to the parse step, which decides.
    if (result.status != 0 && (result.status < 200 || result.status > 299))
    {
        recordFailure (state, storedFailures);
        return;
    }
    // A body cut at kMaxManifestBytes + 1 bytes exceeds the manifest limit and is refused here.
    const auto parsed = parseManifestBody (static_cast<const char*> (result.body.getData()), result.body.getSize());
    if (! isJsonObject (parsed))
    {
        recordFailure (state, storedFailures);
        return;
    }
    writeState (parsed, safeTag (result.headers.getValue ("ETag", {})), nextDailyCheck(), 0);
    publish (parsed);
}

void NewsService::writeState (const juce::var& cachedManifest, const juce::String& etag, double nextCheck,
                              int failures)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("manifest", cachedManifest);
    object->setProperty ("etag", etag);
    object->setProperty ("next_check", nextCheck);
    object->setProperty ("failures", failures);
    writeJson (stateDir().getChildFile (kCacheFile), juce::var (object));
}

void NewsService::recordFailure (const juce::var& state, int storedFailures)
{
    // Counts stop at 8: 7 becomes 8 and 8 stays 8, so the wait remains at its one-day cap.
    const int failures = storedFailures < 7 ? storedFailures + 1 : 8;
    writeState (state.getProperty ("manifest", {}), state.getProperty ("etag", {}).toString(),
                nowSeconds() + backOffSeconds (failures), failures);
}
} // namespace talwick::news
