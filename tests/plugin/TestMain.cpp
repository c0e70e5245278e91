#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
// Plug-in, editor and news tests open processors and editors that read the
// user's presets, settings and amp models. The folders layer finds the home
// folder through the user database, so a scratch HOME is not enough: point
// both data roots at a folder of this run unless the caller chose one.
std::filesystem::path useScratchDataFolders()
{
    const auto root = std::filesystem::path (TALWICK_TEST_TMP) / ("data-" + std::to_string (::getpid()));
    const std::pair<const char*, const char*> roots[] = { { "TALWICK_USER_DATA_DIR", "user" },
                                                          { "TALWICK_SYSTEM_DATA_DIR", "system" } };
    for (auto [variable, leaf] : roots)
    {
        if (const char* set = std::getenv (variable); set != nullptr && *set != '\0')
            continue;
        const auto dir = root / leaf;
        std::filesystem::create_directories (dir);
        ::setenv (variable, dir.c_str(), 1);
    }
    return root;
}
} // namespace

// The JUCE initialiser must outlive every test: parameters, value trees and
// editors all expect the message manager to exist.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const auto scratch = useScratchDataFolders();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all (scratch, ignored);
    return result;
}
