/*
 * Checks the JSON state helpers on files in the fixture's folder. readJson yields an object or
 * nothing. writeJson writes one line and leaves no temporary file behind. The setting flags fall
 * back to defaults and rewrite the settings file while keeping other keys.
 */
#include "tests/news/NewsFixture.h"

using talwick::test::NewsStateTest;
namespace news = talwick::news;

using StateFiles = NewsStateTest;

TEST_F (StateFiles, ReadJsonReturnsOnlyObjects)
{
    struct Case
    {
        const char* text;
        bool object;
    } cases[] = { { "{\"news\": false}", true }, { "{}", true }, { "[1, 2]", false }, { "\"text\"", false },
                  { "{\"news\": ", false },      { "", false } };
    for (const auto& c : cases)
    {
        writeText (news::kSettingsFile, c.text);
        // Arrays, strings, truncated text and an empty file must all come back without a dynamic
        // object.
        EXPECT_EQ (news::readJson (file (news::kSettingsFile)).getDynamicObject() != nullptr, c.object) << c.text;
    }
    // A missing file and a folder in place of a file both give a void var.
    EXPECT_TRUE (news::readJson (file ("missing.json")).isVoid());
    file ("folder.json").createDirectory();
    EXPECT_TRUE (news::readJson (file ("folder.json")).isVoid());
    EXPECT_FALSE (dir.getChildFile ("never").exists()) << "reading must not create anything";
}

TEST_F (StateFiles, WriteJsonIsOneLineAndLeavesNoTemporaryFile)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("news", false);
    o->setProperty ("list", juce::Array<juce::var> { "a", "b" });
    // writeJson must create the missing deep/er folders itself.
    ASSERT_TRUE (news::writeJson (dir.getChildFile ("deep/er/x.json"), juce::var (o)));
    EXPECT_EQ (dir.getChildFile ("deep/er/x.json").loadFileAsString(), "{\"news\": false, \"list\": [\"a\", \"b\"]}");
    // One entry counting everything but hidden files, and no dot-files at all, so no temporary
    // file stays beside x.json.
    EXPECT_EQ (dir.getChildFile ("deep/er").getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                   | juce::File::ignoreHiddenFiles, "*"),
               1);
    EXPECT_EQ (dir.getChildFile ("deep/er").getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST_F (StateFiles, SettingFlagsKeepOtherKeysAndFallBackToDefaults)
{
    // With no settings file, each flag falls back to the default passed in.
    EXPECT_TRUE (news::settingFlag ("news", true));
    EXPECT_FALSE (news::settingFlag ("analytics", false));
    writeText (news::kSettingsFile, "{\"news\": false, \"theme\": \"dark\"}");
    news::setSettingFlag ("analytics", true);
    // The new key goes after the existing ones, which keep their values and order.
    EXPECT_EQ (file (news::kSettingsFile).loadFileAsString(), "{\"news\": false, \"theme\": \"dark\", \"analytics\": true}");
    EXPECT_FALSE (news::settingFlag ("news", true));
    EXPECT_TRUE (news::settingFlag ("analytics", false));

    // Text that is not JSON reads as defaults, and the next write replaces it with just the one
    // key.
    writeText (news::kSettingsFile, "not json");
    EXPECT_TRUE (news::settingFlag ("news", true));
    news::setSettingFlag ("news", false);
    EXPECT_EQ (file (news::kSettingsFile).loadFileAsString(), "{\"news\": false}");
}
