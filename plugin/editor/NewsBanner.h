#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace talwick::news
{
// The one-line message strip under the header. Nothing feeds it yet, so it
// stays hidden; show() reports whether its visibility changed.
class NewsBanner : public juce::Component
{
public:
    NewsBanner() = default;

    bool show() { return false; }

    std::function<void()> onDismissed;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsBanner)
};
} // namespace talwick::news
