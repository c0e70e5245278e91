#pragma once

#include "plugin/news/Endpoints.h"
#include "plugin/news/StateFiles.h"
#include "plugin/platform/Folders.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace talwick::test
{
// Every editor opens the news service, which reads and writes the user's
// folder and may go online. Editor tests keep it in a scratch folder, with
// notices off unless a test switches them on, and the server on a closed
// loopback port, so nothing ever reaches the maker's server or the real home.
inline juce::File useScratchNewsState (const juce::String& name, bool newsOn = false)
{
    const auto dir = juce::File (TALWICK_TEST_TMP).getChildFile ("editor-news").getChildFile (name);
    dir.deleteRecursively();
    platform::setUserDataDirOverride (dir.getFullPathName().toStdString());
    news::setServerOverride ("https://127.0.0.1:9");
    news::setCaFileOverride ({});
    news::setSettingFlag ("news", newsOn);
    return dir;
}

// A fresh state folder per test; afterwards the offline default comes back
// (never the real folders).
class NewsScratchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = useScratchNewsState (juce::String (info->test_suite_name()) + "." + info->name());
    }
    void TearDown() override
    {
        useScratchNewsState ("default");
    }

    juce::File file (const char* name) const { return dir.getChildFile (name); }

    juce::File dir;
};
} // namespace talwick::test
