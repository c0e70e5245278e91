/*
 * Resolves the machine-wide and per-user data roots and the folders derived from them. Each root
 * is looked up in order: first an override set in-process under a mutex, then an environment
 * variable, then a platform default built from the home folder or the system environment. Models,
 * presets and settings are fixed children of those roots. pathLess orders full paths the way each
 * platform compares names.
 */
#include "plugin/platform/Folders.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#if ! defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace talwick::platform
{
namespace fs = std::filesystem;

namespace
{
// One mutex guards both overrides, and lookups copy the path out while holding it.
std::mutex overrideLock;
fs::path systemOverride, userOverride;

fs::path fromEnvironment (const char* name)
{
    const char* v = std::getenv (name);
    // Unset and empty variables both give an empty path, which callers treat as "not set".
    return v != nullptr && *v != '\0' ? fs::path (v) : fs::path();
}

const char* const kMaker = "Orvastel";
const char* const kProduct = "TALWICK";
} // namespace

fs::path homeDir()
{
#if ! defined(_WIN32)
    // The user database entry is used only when it has a non-empty home directory.
    if (const passwd* pw = getpwuid (getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
        return fs::path (pw->pw_dir);
#endif
    // No user database entry (containers, sandboxes): the environment is the
    // only other hint the system gives.
#if defined(_WIN32)
    return fromEnvironment ("USERPROFILE");
#else
    return fromEnvironment ("HOME");
#endif
}

void setSystemDataDirOverride (const fs::path& dir)
{
    std::lock_guard<std::mutex> l (overrideLock);
    systemOverride = dir;
}

void setUserDataDirOverride (const fs::path& dir)
{
    std::lock_guard<std::mutex> l (overrideLock);
    userOverride = dir;
}

fs::path systemDataDir()
{
    {
        std::lock_guard<std::mutex> l (overrideLock);
        // The lock is dropped at the end of this block, before the environment and file system are
        // consulted.
        if (! systemOverride.empty())
            return systemOverride;
    }
    if (auto env = fromEnvironment ("TALWICK_SYSTEM_DATA_DIR"); ! env.empty())
        return env;
#if defined(__APPLE__)
    return fs::path ("/Library/Application Support") / kMaker / kProduct;
#elif defined(_WIN32)
    return fromEnvironment ("ProgramData") / kMaker / kProduct;
#else
    return fs::path ("/usr/share") / kMaker / kProduct;
#endif
}

fs::path userDataDir()
{
    {
        std::lock_guard<std::mutex> l (overrideLock);
        if (! userOverride.empty())
            return userOverride;
    }
    if (auto env = fromEnvironment ("TALWICK_USER_DATA_DIR"); ! env.empty())
        return env;
#if defined(__APPLE__)
    return homeDir() / "Library" / "Application Support" / kMaker / kProduct;
#elif defined(_WIN32)
    return fromEnvironment ("APPDATA") / kMaker / kProduct;
#else
    fs::path base = fromEnvironment ("XDG_DATA_HOME");
    // For example XDG_DATA_HOME="data" is ignored, and the folder becomes "~/.local/share" below
    // the home folder.
    if (base.empty() || ! base.is_absolute()) // relative values are to be ignored
        base = homeDir() / ".local" / "share";
    return base / kMaker / kProduct;
#endif
}

std::vector<fs::path> modelFolders()
{
    // Search order: the machine-wide models come first, then the user's.
    return { systemDataDir() / "Models", userDataDir() / "Models" };
}

fs::path userPresetFolder()
{
    return userDataDir() / "Presets";
}

fs::path settingsFolder()
{
    return userDataDir();
}

bool pathLess (const fs::path& a, const fs::path& b)
{
    const std::string x = a.string();
    const std::string y = b.string();
#if defined(__APPLE__) || defined(_WIN32)
    // Characters are compared after lowercasing. "B" and "a" therefore sort with "a" first here,
    // while byte order would put "B" (66) before "a" (97).
    return std::lexicographical_compare (x.begin(), x.end(), y.begin(), y.end(), [] (char p, char q) {
        return std::tolower (static_cast<unsigned char> (p)) < std::tolower (static_cast<unsigned char> (q));
    });
#else
    return x < y;
#endif
}
} // namespace talwick::platform
