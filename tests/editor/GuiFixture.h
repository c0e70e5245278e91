/*
 * Helpers for editor tests. openEditor builds GuiOptions from an optional size, parameter settings
 * and a display area, and returns a GuiSession. The other functions find a component of that
 * session by name and give its bounds in editor coordinates, its centre for clicks or a typed
 * pointer to it; plain reads a raw parameter value.
 */
#pragma once

#include "tools/talwick/gui/GuiSession.h"

#include <gtest/gtest.h>
#include <memory>

namespace talwick::test
{
// Opens the real editor on a fresh processor through the headless driver,
// with options as on the command line ("--size", "1240x660", "--set", ...).
inline std::unique_ptr<cli::GuiSession> openEditor (std::optional<juce::Point<int>> size = std::nullopt,
                                                     std::vector<std::pair<std::string, std::string>> sets = {},
                                                     std::optional<juce::Rectangle<int>> display = std::nullopt)
{
    cli::GuiOptions o;
    o.size = size;
    o.display = display;
    o.plugin.sets = std::move (sets);
    return std::make_unique<cli::GuiSession> (o);
}

inline juce::Rectangle<int> boundsOf (cli::GuiSession& s, const juce::String& name)
{
    auto* c = s.find (name);
    EXPECT_NE (c, nullptr) << name;
    if (c == nullptr)
        return {};
    // getBounds is relative to the parent, so the parent's origin in editor coordinates is added;
    // an unknown name fails the test and returns an empty rectangle.
    return c->getBounds() + s.getEditor().getLocalPoint (c->getParentComponent(), juce::Point<int>());
}

inline juce::Point<float> centreOf (cli::GuiSession& s, const juce::String& name)
{
    return boundsOf (s, name).getCentre().toFloat();
}

inline float plain (cli::GuiSession& s, const char* id)
{
    return s.getProcessor().parameters.getRawParameterValue (id)->load();
}

template <typename T>
T* componentAs (cli::GuiSession& s, const juce::String& name)
{
    auto* c = dynamic_cast<T*> (s.find (name));
    EXPECT_NE (c, nullptr) << name;
    return c;
}
} // namespace talwick::test
