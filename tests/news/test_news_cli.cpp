/*
 * Runs the news command line through runNewsCommand with captured output and error streams, inside
 * NewsStateTest's fresh state folder. The tests check the line that pick prints, the report that
 * the analytics setting gates, and the answers from check-link, looks-personal and info. They also
 * check the exit codes for a bad manifest and for a plain-http server.
 */
#include "tests/news/NewsFixture.h"
#include "tools/talwick/news/NewsCommand.h"

#include <sstream>

using NewsCli = talwick::test::NewsStateTest;

namespace
{
struct Run
{
    int code;
    std::string out, err;
};

// Returns the exit code together with everything written to each stream.
Run news (std::vector<std::string> args)
{
    std::ostringstream out, err;
    const int code = talwick::cli::runNewsCommand (args, out, err);
    return { code, out.str(), err.str() };
}
} // namespace

TEST_F (NewsCli, PickPrintsTheSixFields)
{
    writeText ("m.json", R"({"messages": [{"id": "a", "headline": "A", "targets": {"formats": "vst3"}},
                                           {"id": "b", "headline": "B", "link": "https://orvastel.com/b",
                                            "ends": "2024-12-31"}]})");
    const auto manifest = file ("m.json").getFullPathName().toStdString();
    const auto state = dir.getFullPathName().toStdString();
    // The end date is inclusive, so b still shows on its last day. a never shows, even though it
    // comes first, because its format target does not match this command's context.
    EXPECT_EQ (news ({ "pick", "--manifest", manifest, "--state-dir", state, "--today", "2024-12-31" }).out,
               "{\"id\": \"b\", \"kind\": \"\", \"headline\": \"B\", \"body\": \"\", \"link\": \"https://orvastel.com/b\", "
               "\"link_text\": \"\"}\n");
    // One day later nothing matches and all six fields print empty.
    EXPECT_EQ (news ({ "pick", "--manifest", manifest, "--state-dir", state, "--today", "2025-01-01" }).out,
               "{\"id\": \"\", \"kind\": \"\", \"headline\": \"\", \"body\": \"\", \"link\": \"\", \"link_text\": \"\"}\n");
    writeText ("m.json", "[]");
    // A top-level array is not a manifest, so pick exits with 1.
    EXPECT_EQ (news ({ "pick", "--manifest", manifest }).code, 1);
}

TEST_F (NewsCli, ReportCheckLinkLooksPersonalAndInfo)
{
    const auto state = dir.getFullPathName().toStdString();
    auto off = news ({ "report", "--state-dir", state, "--host", "Reaper" });
    EXPECT_EQ (off.code, 0);
    EXPECT_EQ (off.out, "");
    EXPECT_NE (off.err.find ("switched off"), std::string::npos);

    // The setting is written in the fixture's state folder, the same one passed as --state-dir.
    talwick::news::setSettingFlag ("analytics", true);
    // The tab is dropped from the host text, the format is lower-cased, and the sample rate falls
    // back to 48000 when none is given.
    const auto on = news ({ "report", "--state-dir", state, "--host", "Reaper\t7", "--format", "VST3", "--block", "64" });
    EXPECT_EQ (on.out.rfind ("{\"kind\": \"session\", \"product\": \"plugin\", \"version\": \"", 0), 0u) << on.out;
    EXPECT_NE (on.out.find ("\"format\": \"vst3\""), std::string::npos) << on.out;
    EXPECT_NE (on.out.find ("\"host\": \"Reaper7\", \"sample_rate\": 48000, \"block_size\": 64}"), std::string::npos) << on.out;

    EXPECT_EQ (news ({ "check-link", "https://user@orvastel.com/" }).out, "refused\n");
    // An upper-case scheme and an explicit port 443 are accepted, while user info before the host
    // is refused.
    EXPECT_EQ (news ({ "check-link", "HTTPS://www.orvastel.com:443/x" }).out, "allowed\n");
    EXPECT_EQ (news ({ "looks-personal", "C:/Music" }).out, "true\n");
    EXPECT_EQ (news ({ "looks-personal", "see notes.txt" }).out, "false\n");

    // info prints JSON naming the allowed domain, the state folder in use and the analytics
    // setting.
    const auto info = juce::JSON::parse (juce::String (news ({ "info", "--state-dir", state }).out));
    EXPECT_EQ (info["domain"].toString(), "orvastel.com");
    EXPECT_EQ (info["stateDir"].toString(), dir.getFullPathName());
    EXPECT_EQ (static_cast<bool> (info["analytics"]), true);
    EXPECT_EQ (news ({ "pass", "--server", "http://127.0.0.1:1" }).code, 2) << "plain http is refused";
}
