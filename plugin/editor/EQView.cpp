#include "plugin/editor/EQView.h"

namespace talwick
{
EQView::EQView (TalwickProcessor& p) : processor (p)
{
    juce::ignoreUnused (processor);
}
} // namespace talwick
