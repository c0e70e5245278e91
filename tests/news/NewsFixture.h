#pragma once

#include "plugin/news/Endpoints.h"
#include "plugin/news/StateFiles.h"
#include "plugin/platform/Folders.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace talwick::test
{
// A fresh, empty state folder per test under the build's scratch folder, so
// no test ever reads or writes the real home; the news overrides are cleared
// so nothing can reach the maker's server by accident.
class NewsStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = juce::File (TALWICK_TEST_TMP).getChildFile ("news-state")
                  .getChildFile (juce::String (info->test_suite_name()) + "." + info->name())
                  .getChildFile (juce::String (juce::Random().nextInt64()));
        dir.deleteRecursively();
        platform::setUserDataDirOverride (dir.getFullPathName().toStdString());
        news::setServerOverride ("https://127.0.0.1:9"); // closed port: fails fast if reached
        news::setCaFileOverride ({});
    }

    void TearDown() override
    {
        platform::setUserDataDirOverride ({});
        news::setServerOverride ({});
        news::setCaFileOverride ({});
        dir.getParentDirectory().deleteRecursively();
    }

    juce::File file (const char* name) const { return dir.getChildFile (name); }
    void writeText (const char* name, const juce::String& text) const
    {
        dir.createDirectory();
        file (name).replaceWithText (text);
    }

    juce::File dir;
};
} // namespace talwick::test
