#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talwick::platform
{
// Where the plug-in keeps its data on this machine. Two roots: a machine-wide
// one (installed models) and the current user's (models, presets, settings).
//
//   macOS: "/Library/Application Support/Orvastel/TALWICK" and
//          "~/Library/Application Support/Orvastel/TALWICK"
//   Linux: "/usr/share/Orvastel/TALWICK" and
//          "$XDG_DATA_HOME/Orvastel/TALWICK" (default "~/.local/share/...")
//
// The home folder comes from the user database entry of the current user,
// not from $HOME. Each root can be replaced, by the environment variables
// TALWICK_SYSTEM_DATA_DIR / TALWICK_USER_DATA_DIR or by the setters below
// (a setter wins over the environment), so tests and portable installs
// never touch the real folders.
std::filesystem::path systemDataDir();
std::filesystem::path userDataDir();

// An empty path removes the override.
void setSystemDataDirOverride (const std::filesystem::path& dir);
void setUserDataDirOverride (const std::filesystem::path& dir);

// The current user's home folder ("" when it cannot be found).
std::filesystem::path homeDir();

// Model folders in search order: machine-wide first, then the user's.
std::vector<std::filesystem::path> modelFolders();
std::filesystem::path userPresetFolder();
// Folder for settings.json and the news files.
std::filesystem::path settingsFolder();

// Full-path ordering of the host's file system: case-insensitive where
// names are (macOS, Windows), byte order elsewhere.
bool pathLess (const std::filesystem::path& a, const std::filesystem::path& b);
} // namespace talwick::platform
