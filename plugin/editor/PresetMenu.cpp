/*
 * Fills the preset combo box with the processor's programs followed by user preset files from a
 * folder, and turns a pick into either a program change or a user preset written into the
 * parameters. Item ids start at 1, with programs first and user files after them. choose maps user
 * ids through the file list that build stored, so build must run first. After each pick the box
 * goes back to no selection.
 */
#include "plugin/editor/PresetMenu.h"

#include "plugin/PluginProcessor.h"
#include "plugin/PresetFile.h"
#include "plugin/platform/Folders.h"

#include <algorithm>
#include <filesystem>

namespace talwick
{
// Keeps only ASCII letters and digits, lower-cased, so "Clean_Pyramid 2" gives "cleanpyramid2";
// any other character is dropped, and two names with none of these characters both give an empty
// key and so match.
juce::String presetNameKey (const juce::String& name)
{
    juce::String key;
    for (auto c : name)
    {
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (letterOrDigit)
            key += juce::CharacterFunctions::toLowerCase (c);
    }
    return key;
}

juce::Array<juce::File> listUserPresetFiles (const juce::File& folder, const juce::StringArray& factoryNames)
{
    if (! folder.isDirectory())
        return {};

    // Factory keys are computed once rather than once per file.
    juce::StringArray factoryKeys;
    for (const auto& name : factoryNames)
        factoryKeys.add (presetNameKey (name));

    // Only the folder itself is searched, not its subfolders.
    auto found = folder.findChildFiles (juce::File::findFiles, false, "*.xml", juce::File::FollowSymlinks::yes);
    // Listing order depends on the file system; a sorted menu is the same on
    // every machine.
    std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b) {
        return platform::pathLess (std::filesystem::path (a.getFullPathName().toStdString()),
                                   std::filesystem::path (b.getFullPathName().toStdString()));
    });

    // Filtering after the sort keeps the sorted order.
    juce::Array<juce::File> files;
    for (const auto& f : found)
        if (! factoryKeys.contains (presetNameKey (f.getFileNameWithoutExtension())))
            files.add (f);
    return files;
}

PresetMenu::PresetMenu (TalwickProcessor& p, juce::ComboBox& b) : processor (p), box (b)
{
}

void PresetMenu::build (const std::filesystem::path& userPresetFolder)
{
    // Cleared without a notification, so rebuilding never triggers a choice.
    box.clear (juce::dontSendNotification);
    juce::StringArray factoryNames;
    const int numPrograms = processor.getNumPrograms();
    for (int i = 0; i < numPrograms; ++i)
    {
        factoryNames.add (processor.getProgramName (i));
        // Ids start at 1 because id 0 is the box's "nothing selected".
        box.addItem (factoryNames[i], i + 1);
    }

    // Cleared first, so a rebuild with a relative path drops files listed by an earlier build.
    userPresetFiles.clear();
    // Without a home folder the path comes out relative: there are no user
    // presets then, rather than files looked up in the working folder.
    if (userPresetFolder.is_absolute())
        userPresetFiles = listUserPresetFiles (juce::File (juce::String (userPresetFolder.string())), factoryNames);
    // User ids continue after the programs: with 3 programs, the first file is id 4.
    for (int j = 0; j < userPresetFiles.size(); ++j)
        box.addItem (userPresetFiles[j].getFileNameWithoutExtension(), numPrograms + j + 1);

    box.onChange = [this] { choose (box.getSelectedId()); };
}

void PresetMenu::choose (int itemId)
{
    // Id 0, the empty selection, has nothing to apply.
    if (itemId < 1)
        return;
    // A chooser, not a display: it never keeps a selection.
    box.setSelectedId (0, juce::dontSendNotification);

    const int numPrograms = processor.getNumPrograms();
    // With 3 programs, id 3 selects program index 2.
    if (itemId <= numPrograms)
    {
        processor.setCurrentProgram (itemId - 1);
        return;
    }
    // With 3 programs, id 5 gives j = 1, the second user file.
    const int j = itemId - numPrograms - 1;
    if (j >= userPresetFiles.size())
        return;
    // A file that cannot be read yields nothing, and the parameters stay as they were.
    const auto preset = presets::readUserPresetFile (userPresetFiles[j]);
    if (! preset)
        return;
    presets::applyUserPreset (*preset, processor.parameters);
    // Only this user-file path clears the per-dot tweaks here; the factory path leaves it to
    // setCurrentProgram.
    processor.resetDots();
}
} // namespace talwick
