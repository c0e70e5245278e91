#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>

namespace talwick
{
class TalwickProcessor;

// Names are compared by their letters and digits only, ignoring case, so
// "Clean_Pyramid" and "clean pyramid" are the same preset name.
juce::String presetNameKey (const juce::String& name);

// The "*.xml" files directly inside a folder (symbolic links followed),
// sorted by path, leaving out every file whose name matches one of the
// factory names: a user file can never shadow a factory preset. A missing
// folder gives none.
juce::Array<juce::File> listUserPresetFiles (const juce::File& folder, const juce::StringArray& factoryNames);

// The editor's one-shot preset chooser: the processor's programs, then the
// user's files, on one combo box that shows "Presets" again after every
// choice, so picking the same item twice applies it twice. Factory programs
// are applied by the processor; a user file is read here and, when it is a
// valid preset, applied parameter by parameter and the per-dot tweaks
// cleared. A file that cannot be read changes nothing.
class PresetMenu
{
public:
    PresetMenu (TalwickProcessor&, juce::ComboBox&);

    // Fills the box once, with the user files found in the folder now.
    void build (const std::filesystem::path& userPresetFolder);

    // What picking item id does (ids from 1: programs, then user files).
    void choose (int itemId);

    const juce::Array<juce::File>& getUserPresetFiles() const { return userPresetFiles; }

private:
    TalwickProcessor& processor;
    juce::ComboBox& box;
    juce::Array<juce::File> userPresetFiles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenu)
};
} // namespace talwick
