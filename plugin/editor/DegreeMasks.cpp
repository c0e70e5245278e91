/*
 * Turns a note-set shortcut into a bitmask of the degree switches. Chromatic and Custom count
 * semitones, and every other scale counts its own degrees.
 */
#include "plugin/editor/DegreeMasks.h"

#include "plugin/comb/Scales.h"

namespace talwick
{
unsigned degreeMaskFor (int scale, MaskShortcut shortcut)
{
    const bool semitones = scale == static_cast<int> (Scale::chromatic) || scale == static_cast<int> (Scale::custom);
    if (semitones)
    {
        switch (shortcut)
        {
            case MaskShortcut::full:      return 4095u;
            case MaskShortcut::noFourth:  return 4063u;
            // 145 sets bits 0, 4 and 7, and 129 sets bits 0 and 7.
            case MaskShortcut::triad:     return 145u;
            case MaskShortcut::rootFifth: return 129u;
            case MaskShortcut::root:      return 1u;
        }
        return 1u;
    }
    const int n = scaleDef (static_cast<Scale> (scale)).count;
    // For a seven-note scale, all is 127, noFourth clears bit 3 to give 119, triad 21 is bits 0, 2
    // and 4, and rootFifth 17 is bits 0 and 4.
    const unsigned all = (1u << n) - 1u;
    switch (shortcut)
    {
        case MaskShortcut::full:      return all;
        case MaskShortcut::noFourth:  return all & ~(1u << 3);
        case MaskShortcut::triad:     return 21u;
        case MaskShortcut::rootFifth: return 17u;
        case MaskShortcut::root:      return 1u;
    }
    // Only reached when shortcut holds a value outside the five enumerators.
    return 1u;
}
} // namespace talwick
