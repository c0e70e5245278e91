#pragma once

#include "plugin/news/HttpsRequest.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace talwick::news
{
// The background worker behind the editor's notices and the diagnostics
// report. One object is shared by every editor of the host process (hold it
// in a juce::SharedResourcePointer); each object's thread makes at most one
// pass: publish the cached manifest, post a queued report, and fetch the
// manifest again when the daily check is due.
//
// Editor side, all on the message thread:
//   1. The first editor may queue a report: handOverReport().
//   2. Then startIfWanted(): starts the thread once per object when notices
//      are on or a report is waiting.
//   3. Each timer tick: when getManifestGeneration() differs from the last
//      value seen (start from -1), copyManifest() and run pickMessage() on
//      the copy.
// Destroying the object cancels a connection in progress and returns
// without waiting for any network timeout.
class NewsService : public juce::Thread
{
public:
    NewsService();
    ~NewsService() override;

    // Queues a report (replacing any), returns what was queued before.
    juce::String handOverReport (juce::String reportJson);
    // The start decision; true when this call started the thread.
    bool startIfWanted();
    bool hasStarted() const { return started.load(); }

    int getManifestGeneration() const { return manifestGeneration.load(); }
    juce::var copyManifest() const;
    juce::String copyPendingReport() const;

    // One pass on the calling thread (the command line's "news pass").
    void runOnce() { run(); }
    // The pause before any network work (10 s), so that nothing touches the
    // network while a host is loading a project. Tests and tools shorten it.
    void setStartDelayMs (int ms) { startDelayMs = ms; }

    void run() override;

    // Writes the cache file: manifest, entity tag, next check (epoch
    // seconds) and failure count, in that order.
    void writeState (const juce::var& manifest, const juce::String& etag, double nextCheck, int failures);
    // Schedules the next try after a failed fetch, keeping the cached
    // manifest and tag: 2^n x 900 s, at most a day.
    void recordFailure (const juce::var& state, int storedFailures);

    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kDefaultStartDelayMs = 10000;

private:
    void publish (const juce::var& newManifest);
    void postReport (const juce::String& report);
    void fetchManifest (const juce::var& state);
    // Runs a request registered as the active stream, so that the
    // destructor can cancel it.
    HttpsRequest::Result performActive (HttpsRequest& request);

    mutable juce::CriticalSection stateLock; // guards manifest, pendingReport
    juce::var manifest;
    juce::String pendingReport;
    juce::CriticalSection streamLock; // guards activeStream
    HttpsRequest* activeStream = nullptr;
    std::atomic<bool> started { false };
    std::atomic<int> manifestGeneration { 0 };
    std::atomic<int> startDelayMs { kDefaultStartDelayMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsService)
};

// Seconds since the Unix epoch, with millisecond resolution.
double nowSeconds();
// The delay after a failure that leaves `failures` in the cache.
double backOffSeconds (int failures);
} // namespace talwick::news
