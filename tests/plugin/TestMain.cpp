#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The JUCE initialiser must outlive every test: parameters, value trees and
// editors all expect the message manager to exist.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
