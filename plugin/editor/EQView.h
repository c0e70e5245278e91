#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace talwick
{
class TalwickProcessor;

// The comb display in the middle of the editor. For now it holds its place
// in the layout and the dot selection the editor's reset button acts on.
class EQView : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit EQView (TalwickProcessor&);

    int selectionCount() const { return static_cast<int> (selection.size()); }
    const std::vector<int>& selectedIndices() const { return selection; }
    void setSelection (std::vector<int> dotIndices) { selection = std::move (dotIndices); }

private:
    TalwickProcessor& processor;
    std::vector<int> selection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQView)
};
} // namespace talwick
