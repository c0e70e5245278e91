/*
 * Reads and writes the small JSON files of the per-user settings folder. readJson yields only a
 * top-level object. writeJson replaces a file through a flushed temporary file followed by a
 * rename. The flag helpers re-read settings.json on each call, and a write puts the whole object
 * back with one key changed.
 */
#include "plugin/news/StateFiles.h"

#include "plugin/platform/Folders.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#if ! defined(_WIN32)
#include <unistd.h>
#endif

namespace talwick::news
{
juce::File stateDir()
{
    return juce::File (juce::String (platform::settingsFolder().string()));
}

juce::var readJson (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // A missing file, a directory or a failed read all give a void var.
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return {};
    // The cache holds a manifest of up to 32 levels inside its own object.
    auto parsed = parseJson (static_cast<const char*> (bytes.getData()), bytes.getSize(), 64);
    return isJsonObject (parsed) ? parsed : juce::var();
}

bool writeJson (const juce::File& file, const juce::var& value)
{
    namespace fs = std::filesystem;
    const fs::path target (file.getFullPathName().toStdString());
    std::error_code ec;
    // The error from creating the folder is ignored; the is_directory check that follows decides
    // whether writing can go on.
    fs::create_directories (target.parent_path(), ec);
    if (! fs::is_directory (target.parent_path(), ec))
        return false;

    const std::string text = juce::JSON::toString (value, true).toStdString();
    // A unique name beside the target keeps the rename on one file system and
    // lets two processes write at once without sharing a temporary file.
    const fs::path temp = target.parent_path()
                          / ("." + target.filename().string() + ".tmp-"
                             + juce::String::toHexString (juce::Random().nextInt64()).toStdString());

    bool ok = false;
    if (std::FILE* f = std::fopen (temp.c_str(), "wb"))
    {
        // A short write or a failed flush marks the attempt as failed.
        ok = std::fwrite (text.data(), 1, text.size(), f) == text.size() && std::fflush (f) == 0;
#if ! defined(_WIN32)
        // Syncing before the rename makes the data reach the disk before the target's name points
        // at it.
        ok = ok && ::fsync (fileno (f)) == 0;
#endif
        // fclose runs even after an earlier failure, so the handle is always released.
        ok = (std::fclose (f) == 0) && ok;
    }
    if (ok)
    {
        fs::rename (temp, target, ec);
        ok = ! ec;
    }
    // On any failure only the temporary file is removed, and the existing target stays as it was.
    if (! ok)
        fs::remove (temp, ec);
    return ok;
}

bool settingFlag (const char* name, bool defaultValue)
{
    const auto settings = readJson (stateDir().getChildFile (kSettingsFile));
    if (! isJsonObject (settings))
        return defaultValue;
    const auto value = settings.getProperty (juce::Identifier (name), {});
    // A present value converts through var's bool rule, so for example a stored 0 reads as false.
    return value.isVoid() ? defaultValue : static_cast<bool> (value);
}

void setSettingFlag (const char* name, bool value)
{
    const auto file = stateDir().getChildFile (kSettingsFile);
    auto settings = readJson (file);
    // A missing or non-object file starts from an empty object, so any content that was not an
    // object is replaced.
    if (! isJsonObject (settings))
        settings = juce::var (new juce::DynamicObject());
    settings.getDynamicObject()->setProperty (juce::Identifier (name), value);
    writeJson (file, settings);
}
} // namespace talwick::news
