/*
 * Exercises NewsService end to end against a loopback HTTPS update server, checking what each pass
 * writes to the cache file, which generation it publishes and which requests reach the server. The
 * fixture points the service at that server and its CA before every test. The helpers either seed
 * the cache through a throwaway service's writeState or run one runOnce pass with no start delay.
 * The cases cover a 200 followed by a 304, size and nesting limits, the failure back-off,
 * certificate refusal, the news and analytics settings, shutdown while a connection hangs, and
 * damaged cache contents.
 */
#include "plugin/news/MessageSelection.h"
#include "plugin/news/NewsService.h"
#include "plugin/news/Report.h"
#include "tests/news/NewsFixture.h"
#include "tests/news/UpdateServer.h"

#include <chrono>
#include <thread>

namespace news = talwick::news;
using talwick::test::UpdateServer;

namespace
{
// Two one-message manifests with different ids, so a test can tell the fetched manifest from the
// cached one.
const juce::String kManifest = R"({"messages": [{"id": "hello", "headline": "Hello"}]})";
const juce::String kOldManifest = R"({"messages": [{"id": "old", "headline": "Old"}]})";

// Compares parsed values through their JSON text rather than comparing var objects directly.
juce::String json (const juce::var& v) { return juce::JSON::toString (v, true); }

// Every test here talks to the reference server over TLS on 127.0.0.1.
class NewsOverHttps : public talwick::test::NewsStateTest
{
protected:
    void SetUp() override
    {
        NewsStateTest::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the
        // server.
        if (! server().isRunning())
            GTEST_FAIL() << "the loopback update server did not start (python3 and openssl needed)";
        // Each test starts with the server serving kManifest. The two overrides then send the
        // service to that server and make it trust the server's CA.
        server().reset (kManifest);
        news::setServerOverride (server().baseUrl());
        news::setCaFileOverride (server().caFile().getFullPathName());
    }

    static UpdateServer& server() { return UpdateServer::get(); }

    juce::var cache() const { return news::readJson (file (news::kCacheFile)); }

    // Seeds the cache through writeState of a separate service, so the file has the same layout
    // the service reads back.
    void writeCache (const juce::String& manifest, const juce::String& etag, double nextCheck, int failures)
    {
        news::NewsService writer;
        writer.writeState (juce::JSON::parse (manifest), etag, nextCheck, failures);
    }

    // One pass without the start delay; returns the published generation.
    int pass()
    {
        news::NewsService service;
        service.setStartDelayMs (0);
        // The tests read the cache and the generation as soon as runOnce returns, so they rely on
        // the pass being finished by then.
        service.runOnce();
        return service.getManifestGeneration();
    }
};
} // namespace

TEST_F (NewsOverHttps, OkWithTagThenNotModified)
{
    const double before = news::nowSeconds();
    // With no cached tag, the first fetch gets a 200 and publishes generation 1. The next check
    // must fall between one day after the start and one day plus 21600 seconds after now.
    EXPECT_EQ (pass(), 1);
    auto state = cache();
    EXPECT_EQ (json (state["manifest"]), json (juce::JSON::parse (kManifest)));
    const auto tag = state["etag"].toString();
    EXPECT_TRUE (tag.startsWith ("\"") && tag.length() > 2) << tag;
    EXPECT_EQ (static_cast<int> (state["failures"]), 0);
    EXPECT_GE (static_cast<double> (state["next_check"]), before + 86400);
    EXPECT_LE (static_cast<double> (state["next_check"]), news::nowSeconds() + 86400 + 21600);

    // Due again after five failures: the 304 keeps manifest and tag, resets
    // the count and publishes only the cached copy.
    writeCache (kManifest, tag, 0, 5);
    EXPECT_EQ (pass(), 1);
    state = cache();
    EXPECT_EQ (json (state["manifest"]), json (juce::JSON::parse (kManifest)));
    EXPECT_EQ (state["etag"].toString(), tag);
    EXPECT_EQ (static_cast<int> (state["failures"]), 0);
    EXPECT_GE (static_cast<double> (state["next_check"]), before + 86400);

    // Both passes send the same GET with an Accept header. Only the second may carry
    // If-None-Match, holding the tag from the first 200.
    const auto requests = server().requests();
    ASSERT_EQ (requests.size(), 2);
    for (const auto& r : requests)
    {
        EXPECT_EQ (r["method"].toString(), "GET");
        EXPECT_EQ (r["path"].toString(), "/talwick/messages.json");
        EXPECT_EQ (r["headers"]["accept"].toString(), "application/json");
    }
    EXPECT_TRUE (requests[0]["headers"]["if-none-match"].isVoid());
    EXPECT_EQ (requests[1]["headers"]["if-none-match"].toString(), tag);
}

TEST_F (NewsOverHttps, LargestAndDeepestBodiesAreAccepted)
{
    std::string padded = R"({"messages": []})";
    // Spaces go in after the opening brace, taking the 16-byte body to exactly 262144 bytes, one
    // byte under the oversize case below. The deep body nests 31 arrays inside an object, giving
    // depth 32, one under the depth-33 case.
    padded.insert (1, 262144 - padded.size(), ' ');
    const std::string deep = "{\"a\": " + std::string (31, '[') + std::string (31, ']') + "}";
    for (const auto& body : { padded, deep })
    {
        server().reset (juce::MemoryBlock (body.data(), body.size()));
        // A null manifest with three failures and a due time of 0 makes the pass fetch. Success
        // must reset the count to 0 and store an object.
        writeCache ("null", {}, 0, 3);
        EXPECT_EQ (pass(), 1) << body.size();
        EXPECT_EQ (static_cast<int> (cache()["failures"]), 0);
        EXPECT_TRUE (cache()["manifest"].isObject());
    }
}

// Each case seeds the old manifest and tag with a stored failure count and makes the server fail
// in one way. It expects the count to rise by one and the next check to move by the back-off,
// while the cached manifest and tag stay. The delays double from 1800 s at one failure to the
// 86400 s cap, first reached at seven. The timeout row stores 40 and expects 8, so the count
// itself stops at 8.
TEST_F (NewsOverHttps, FailuresBackOffAndKeepTheCache)
{
    // A manifest whose string value holds 32 opening brackets; the case expects it to be refused
    // just like real nesting of depth 33.
    const auto inString = "{\"a\": \"" + juce::String::repeatedString ("[", 32) + "\"}";
    struct Case
    {
        const char* what;
        juce::String behaviour, manifest;
        int stored, expected;
        double delay;
    } cases[] = {
        { "empty body", R"({"body": "empty"})", kManifest, 0, 1, 1800 },
        { "top-level array", R"({"body": "array"})", kManifest, 1, 2, 3600 },
        { "status 500", R"({"status": 500})", kManifest, 2, 3, 7200 },
        { "dropped connection", R"({"drop": true})", kManifest, 3, 4, 14400 },
        { "262145 bytes", R"({"body": "oversize"})", kManifest, 4, 5, 28800 },
        { "depth 33", R"({"body": "deep"})", kManifest, 5, 6, 57600 },
        { "depth 33 inside a string", "{}", inString, 6, 7, 86400 },
        { "redirect not followed", R"({"status": 301})", kManifest, 7, 8, 86400 },
        { "timeout", R"({"delay": 4.5})", kManifest, 40, 8, 86400 },
    };
    for (const auto& c : cases)
    {
        server().reset (c.manifest);
        server().behave (c.behaviour);
        writeCache (kOldManifest, "\"old\"", 0, c.stored);
        const double before = news::nowSeconds();
        EXPECT_EQ (pass(), 1) << c.what << ": only the cached manifest is published";
        const auto state = cache();
        EXPECT_EQ (static_cast<int> (state["failures"]), c.expected) << c.what;
        // The new next_check must sit within ten seconds of the start plus the listed delay.
        EXPECT_NEAR (static_cast<double> (state["next_check"]) - before, c.delay, 10.0) << c.what;
        EXPECT_EQ (json (state["manifest"]), json (juce::JSON::parse (kOldManifest))) << c.what;
        EXPECT_EQ (state["etag"].toString(), "\"old\"") << c.what;
    }
    // Five failures give 1800 doubled four times.
    EXPECT_EQ (news::backOffSeconds (5), 28800);
}

TEST_F (NewsOverHttps, NotDueAndNoReportPublishesTheCacheWithoutWaiting)
{
    // The check is due in an hour and no report is queued, so this pass must not contact the
    // server.
    writeCache (kOldManifest, "\"t\"", news::nowSeconds() + 3600, 2);
    news::NewsService service; // with the full start delay
    const auto start = juce::Time::getMillisecondCounter();
    service.runOnce();
    // The service keeps its default start delay, yet the cached manifest must be published within
    // a second.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
    EXPECT_EQ (service.getManifestGeneration(), 1);
    EXPECT_EQ (json (service.copyManifest()), json (juce::JSON::parse (kOldManifest)));
    EXPECT_TRUE (server().requests().isEmpty());
}

TEST_F (NewsOverHttps, CertificateFromAnotherCaIsRefused)
{
    // When only a different CA is trusted, the handshake fails: the pass counts one failure and
    // the server log stays empty.
    news::setCaFileOverride (server().otherCaFile().getFullPathName());
    pass();
    EXPECT_EQ (static_cast<int> (cache()["failures"]), 1);
    EXPECT_TRUE (server().requests().isEmpty()) << "nothing may be sent before the server is verified";
}

TEST_F (NewsOverHttps, NewsOffAndNoReportStartsNothing)
{
    news::setSettingFlag ("news", false);
    writeCache (kManifest, "\"t\"", 0, 0);
    news::NewsService service;
    // With news off, no report and a due cache, startIfWanted returns false. It still marks the
    // service as started, but starts no thread and publishes nothing, not even the cache.
    EXPECT_FALSE (service.startIfWanted());
    EXPECT_TRUE (service.hasStarted());
    EXPECT_FALSE (service.isThreadRunning());
    EXPECT_EQ (service.getManifestGeneration(), 0);
    EXPECT_TRUE (server().requests().isEmpty());
}

TEST_F (NewsOverHttps, NewsOffWithReportPublishesCachePostsOnlyWithAnalytics)
{
    // Fixed facts, so the report body can be compared below as one literal string.
    news::Report facts;
    facts.format = "vst3";
    facts.os = "linux";
    facts.osVersion = "6.1.0";
    facts.version = "2.0.0";
    facts.host = "Reaper";
    facts.sampleRate = 48000;
    facts.blockSize = 128;
    facts.bands = 17;
    const auto body = news::reportBody (facts);
    // Runs once with analytics on and once off. Both times the thread must publish the cached
    // manifest without fetching and must empty the pending report. Only with analytics on may the
    // report reach the server, as a POST.
    for (const bool analytics : { true, false })
    {
        server().reset (kManifest);
        news::setSettingFlag ("news", false);
        news::setSettingFlag ("analytics", analytics);
        writeCache (kOldManifest, "\"t\"", 0, 0);

        news::NewsService service;
        service.setStartDelayMs (0);
        service.handOverReport (body);
        EXPECT_TRUE (service.startIfWanted());
        ASSERT_TRUE (service.waitForThreadToExit (15000));
        EXPECT_EQ (service.getManifestGeneration(), 1);
        EXPECT_EQ (json (service.copyManifest()), json (juce::JSON::parse (kOldManifest)));
        EXPECT_TRUE (service.copyPendingReport().isEmpty());

        const auto requests = server().requests();
        if (analytics)
        {
            ASSERT_EQ (requests.size(), 1);
            EXPECT_EQ (requests[0]["method"].toString(), "POST");
            EXPECT_EQ (requests[0]["path"].toString(), "/talwick/report");
            EXPECT_EQ (requests[0]["headers"]["content-type"].toString(), "application/json");
            EXPECT_EQ (server().reports(), juce::StringArray (body)) << "accepted as well-formed, byte for byte";
            EXPECT_EQ (body, "{\"kind\": \"session\", \"product\": \"plugin\", \"version\": \"2.0.0\", \"format\": \"vst3\", "
                             "\"os\": \"linux\", \"os_version\": \"6.1.0\", \"host\": \"Reaper\", "
                             "\"sample_rate\": 48000, \"block_size\": 128, \"bands\": 17}");
        }
        else
            EXPECT_TRUE (requests.isEmpty());
        // News is off, so the due time of 0 written above must survive the pass.
        EXPECT_EQ (static_cast<double> (cache()["next_check"]), 0.0) << "no fetch: the schedule is untouched";
    }
}

TEST (NewsServiceShutdown, DestroyingWhileTheConnectionHangsReturnsWithinASecond)
{
    // Accepts connections (the kernel completes the handshake) and never
    // says a word.
    juce::StreamingSocket silent;
    // Port 0 lets the kernel choose a free port, which getBoundPort then feeds into the server
    // override.
    ASSERT_TRUE (silent.createListener (0, "127.0.0.1"));
    // A random folder name keeps repeated runs apart. This test has no fixture, so it sets and
    // later clears the data folder and server overrides itself.
    const auto dir = juce::File (TALWICK_TEST_TMP).getChildFile ("news-hang-" + juce::String (juce::Random().nextInt64()));
    talwick::platform::setUserDataDirOverride (dir.getFullPathName().toStdString());
    news::setServerOverride ("https://127.0.0.1:" + juce::String (silent.getBoundPort()));

    // One round with no start delay and one with the default, so destruction must be quick both
    // while blocked in the connection and while waiting out the delay.
    for (const int startDelay : { 0, news::NewsService::kDefaultStartDelayMs })
    {
        auto service = std::make_unique<news::NewsService>();
        service->setStartDelayMs (startDelay);
        // The first round's cancelled fetch schedules a back-off; a queued
        // report still makes the second pass wait out its start delay.
        service->handOverReport ("{}");
        ASSERT_TRUE (service->startIfWanted());
        // Gives the thread time to reach the hanging connection or the delay before destruction is
        // timed.
        std::this_thread::sleep_for (std::chrono::milliseconds (400));
        ASSERT_TRUE (service->isThreadRunning());
        const auto start = std::chrono::steady_clock::now();
        service.reset();
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        EXPECT_LT (ms, 1000.0) << "start delay " << startDelay;
    }
    // Clears the overrides so later tests see their own settings again.
    talwick::platform::setUserDataDirOverride ({});
    news::setServerOverride ({});
    dir.deleteRecursively();
}

TEST_F (NewsOverHttps, DamagedCacheIsReadSafely)
{
    // A tag with a line break must not become a header of its own, and
    // out-of-range numbers must not upset the schedule.
    writeText (news::kCacheFile, "{\"manifest\": [1], \"etag\": \"a\\r\\nX-Evil: 1\", \"next_check\": \"soon\", "
                                 "\"failures\": 1e300}");
    // The cached manifest is an array, not an object, so only the fetched one is published as
    // generation 1.
    EXPECT_EQ (pass(), 1) << "only the fetched manifest is published";
    const auto requests = server().requests();
    ASSERT_EQ (requests.size(), 1);
    // The tag holding CR LF is dropped entirely: no If-None-Match is sent and no X-Evil header
    // arrives.
    EXPECT_TRUE (requests[0]["headers"]["if-none-match"].isVoid());
    EXPECT_TRUE (requests[0]["headers"]["x-evil"].isVoid());
    // The successful fetch replaces the 1e300 failure count with 0.
    EXPECT_EQ (static_cast<int> (cache()["failures"]), 0);

    writeText (news::kCacheFile, "{\"manifest\": null, \"next_check\": 0, \"failures\": -1e300}");
    server().behave (R"({"status": 503})");
    pass();
    // A count of -1e300 is expected to be clamped to -1e9 before the 503 adds one to it.
    EXPECT_EQ (static_cast<int> (cache()["failures"]), static_cast<int> (-1.0e9) + 1);
}
