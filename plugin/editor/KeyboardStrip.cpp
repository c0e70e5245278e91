#include "plugin/editor/KeyboardStrip.h"

namespace talwick
{
KeyboardStrip::KeyboardStrip (TalwickProcessor& p) : processor (p)
{
    juce::ignoreUnused (processor);
}
} // namespace talwick
