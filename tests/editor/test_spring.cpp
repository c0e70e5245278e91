#include "plugin/editor/InteractionSpring.h"

#include <gtest/gtest.h>

TEST (InteractionSpring, UnknownComponentIsIdle)
{
    talwick::InteractionSpring spring;
    juce::Component c;
    EXPECT_FLOAT_EQ (spring.scaleOf (&c), 1.0f);
}
