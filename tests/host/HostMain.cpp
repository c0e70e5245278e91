#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// JUCE's LV2 host always scans ~/.lv2 first, and a copy installed there would
// hide the build tree's bundle (same URI). The tests therefore run with an
// empty home folder of their own, set before JUCE starts.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const auto home = juce::File (TALWICK_TEST_TMP).getChildFile ("home");
    home.deleteRecursively();
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
