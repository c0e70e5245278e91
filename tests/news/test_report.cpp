/*
 * Tests the usage report: which texts count as personal, and how reportBody orders, cleans and
 * leaves out fields. It also covers what gatherReport reads from a processor and the
 * once-per-process latch in queueReportOnce. Tests that touch settings use NewsStateTest, so the
 * analytics flag lands in a throwaway folder.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/news/MessageSelection.h"
#include "plugin/news/NewsService.h"
#include "plugin/news/Report.h"
#include "tests/news/NewsFixture.h"

using talwick::test::NewsStateTest;
namespace news = talwick::news;

TEST (Report, LooksPersonal)
{
    // Per the table, these mark text as personal: a path starting with a slash, a drive letter,
    // '@', '~/' or '~\' at a word start, a URL scheme, or a double backslash. A slash or a dot
    // alone does not, as 'Logic Pro/x', '/a/b.' and '/a/b.backup' show against '/a/b.wav'.
    struct Case
    {
        const char* text;
        bool personal;
    } cases[] = {
        { "C:/Music", true },          { "see notes.txt", false },     { "/a/b.wav", true },
        { "/a/b.backup", false },      { "/a.b/c", true },             { "x@y", true },
        { "~/x", true },               { "~\\x", true },               { "a~/", false },
        { "Live 11 ~/set", true },     { "http://x", true },           { "a\\\\b", true },
        { "run /home/ann", true },     { "/tmp/", true },              { "", false },
        { "Reaper 7.1", false },       { "Logic Pro/x", false },       { "Ableton Live 12.0.1", false },
        { "d:\\", true },               { "x d:\\y", true },            { "/a/b.", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (news::looksPersonal (juce::String::fromUTF8 (c.text)), c.personal) << c.text;
}

TEST (Report, BodyKeysInOrderAndOptionalKeysLeftOut)
{
    news::Report r;
    r.format = "vst3";
    r.os = "mac";
    r.osVersion = "14.4.1";
    r.version = "2.0.0";
    // The leading space and tab go, the "\r\n " run becomes one space, and the result is cut to
    // its first 48 characters, ending in "tha".
    r.host = " \tAbleton\r\n Live 12 with a very long description that goes on and on";
    r.sampleRate = 44100;
    r.blockSize = 512;
    // A zero band count is left out of the body, as are the unset fields of bare below, whose body
    // keeps only kind, product and version.
    r.bands = 0;
    EXPECT_EQ (news::reportBody (r),
               "{\"kind\": \"session\", \"product\": \"plugin\", \"version\": \"2.0.0\", \"format\": \"vst3\", "
               "\"os\": \"mac\", \"os_version\": \"14.4.1\", "
               "\"host\": \"Ableton Live 12 with a very long description tha\", "
               "\"sample_rate\": 44100, \"block_size\": 512}");
    news::Report bare;
    bare.version = "2.0.0";
    EXPECT_EQ (news::reportBody (bare), "{\"kind\": \"session\", \"product\": \"plugin\", \"version\": \"2.0.0\"}");
}

using ReportQueue = NewsStateTest;

TEST_F (ReportQueue, GatheredFactsOfAProcessor)
{
    // An unprepared processor reports 48000 Hz and zero bands; outside a plug-in wrapper the
    // format is empty.
    talwick::TalwickProcessor unprepared;
    const auto a = news::gatherReport (unprepared);
    EXPECT_EQ (a.sampleRate, 48000);
    EXPECT_EQ (a.bands, 0);
    EXPECT_EQ (a.format, ""); // not inside a plug-in wrapper
    EXPECT_EQ (a.os, news::osName());
    EXPECT_EQ (a.version, JucePlugin_VersionString);

    talwick::TalwickProcessor p;
    // The rate 44100.7 is reported as 44100 below, so it is not rounded to nearest; one processed
    // block is enough for bands to become positive.
    p.setRateAndBufferSizeDetails (44100.7, 256);
    p.prepareToPlay (44100.7, 256);
    juce::AudioBuffer<float> audio (2, 256);
    audio.clear();
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    const auto b = news::gatherReport (p);
    EXPECT_EQ (b.sampleRate, 44100);
    EXPECT_EQ (b.blockSize, 256);
    EXPECT_GT (b.bands, 0);
    EXPECT_EQ (news::formatName (juce::AudioProcessor::wrapperType_VST3), "vst3");
    EXPECT_EQ (news::formatName (juce::AudioProcessor::wrapperType_LV2), "lv2");
    EXPECT_EQ (news::formatName (juce::AudioProcessor::wrapperType_Standalone), "standalone");
    // The selection context shares its version and OS version with the gathered report.
    const auto context = news::selectionContext (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ (context.format, "vst3");
    EXPECT_EQ (context.version, b.version);
    EXPECT_EQ (context.osVersion, b.osVersion);
}

TEST_F (ReportQueue, OnePerProcessEvenWithTwoEditors)
{
    // Clears the process-wide latch so the order of the tests does not matter.
    news::detail::resetReportQueuedForTests();
    news::setSettingFlag ("analytics", true);
    talwick::TalwickProcessor first, second;
    news::NewsService service;
    EXPECT_TRUE (news::queueReportOnce (first, service));
    const auto queued = service.copyPendingReport();
    EXPECT_TRUE (queued.startsWith ("{\"kind\": \"session\", \"product\": \"plugin\"")) << queued;
    // Handing over an empty report clears the pending one, so the check below sees only what the
    // second call queues.
    service.handOverReport ({});
    // The second processor gets nothing, because the latch is per process, not per processor.
    EXPECT_FALSE (news::queueReportOnce (second, service));
    EXPECT_TRUE (service.copyPendingReport().isEmpty());
}

TEST_F (ReportQueue, SwitchedOffAtTheFirstEditorMeansNoneThisProcess)
{
    news::detail::resetReportQueuedForTests();
    talwick::TalwickProcessor p;
    news::NewsService service;
    EXPECT_FALSE (news::queueReportOnce (p, service)); // analytics defaults to off
    news::setSettingFlag ("analytics", true);
    // The first call set the latch even though analytics was off, so turning it on later still
    // queues nothing.
    EXPECT_FALSE (news::queueReportOnce (p, service));
    EXPECT_TRUE (service.copyPendingReport().isEmpty());
}

TEST_F (ReportQueue, ScreenRefusesPersonalHostText)
{
    news::setSettingFlag ("analytics", true);
    news::Report r;
    r.version = "2.0.0";
    r.host = "/Users/ann/host";
    juce::String why;
    // A personal host makes the screened body empty and fills why with the reason.
    EXPECT_TRUE (news::screenedReportBody (r, &why).isEmpty());
    EXPECT_EQ (why, "the host description looks personal");
    r.host = "Reaper";
    r.version = {};
    // An empty version also yields an empty body; the reason argument may be left out.
    EXPECT_TRUE (news::screenedReportBody (r, &why).isEmpty());
    r.version = "2.0.0";
    EXPECT_TRUE (news::screenedReportBody (r).isNotEmpty());
}
