/*
 * Checks how the plugin's data folders are resolved: an override set in code wins over the
 * TALWICK_* environment variables, which win over the platform default, and the model, preset and
 * settings folders are built from the resolved directories. EnvVar changes one environment
 * variable for a scope and puts the earlier state back when it is destroyed. The overrides are
 * global state, so the first test clears them again before it returns.
 */
#include "plugin/platform/Folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace talwick::platform;

namespace
{
// Sets (or removes) an environment variable for one test and restores it.
class EnvVar
{
public:
    // The previous value is saved before anything is changed. A null value removes the variable
    // instead of setting it.
    EnvVar (const char* n, const char* value) : name (n)
    {
        if (const char* old = std::getenv (n))
            saved = old;
        if (value != nullptr)
            setenv (n, value, 1);
        else
            unsetenv (n);
    }
    // Guards are destroyed in reverse order, so nested guards on the same name restore correctly.
    ~EnvVar()
    {
        if (saved)
            setenv (name, saved->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    // An empty optional means the variable was unset, which is not the same as set to an empty
    // string.
    std::optional<std::string> saved;
};
} // namespace

TEST (PlatformFolders, SetterBeatsEnvironmentBeatsDefault)
{
    EnvVar sys ("TALWICK_SYSTEM_DATA_DIR", "/tmp/talwick-env-system");
    EnvVar usr ("TALWICK_USER_DATA_DIR", "/tmp/talwick-env-user");
    EXPECT_EQ (systemDataDir(), fs::path ("/tmp/talwick-env-system"));
    EXPECT_EQ (userDataDir(), fs::path ("/tmp/talwick-env-user"));

    setSystemDataDirOverride ("/tmp/talwick-set-system");
    setUserDataDirOverride ("/tmp/talwick-set-user");
    EXPECT_EQ (systemDataDir(), fs::path ("/tmp/talwick-set-system"));
    EXPECT_EQ (userDataDir(), fs::path ("/tmp/talwick-set-user"));

    const std::vector<fs::path> expected { "/tmp/talwick-set-system/Models", "/tmp/talwick-set-user/Models" };
    EXPECT_EQ (modelFolders(), expected);
    EXPECT_EQ (userPresetFolder(), fs::path ("/tmp/talwick-set-user/Presets"));
    EXPECT_EQ (settingsFolder(), fs::path ("/tmp/talwick-set-user"));

    // Passing an empty path clears the override, so userDataDir falls back to the environment
    // again.
    setSystemDataDirOverride ({});
    setUserDataDirOverride ({});
    EXPECT_EQ (userDataDir(), fs::path ("/tmp/talwick-env-user"));
}

#if defined(__linux__)
TEST (PlatformFolders, LinuxDefaultsFollowXdgDataHome)
{
    EnvVar sys ("TALWICK_SYSTEM_DATA_DIR", nullptr);
    EnvVar usr ("TALWICK_USER_DATA_DIR", nullptr);
    EXPECT_EQ (systemDataDir(), fs::path ("/usr/share/Orvastel/TALWICK"));
    {
        EnvVar xdg ("XDG_DATA_HOME", "/tmp/xdg-data");
        EXPECT_EQ (userDataDir(), fs::path ("/tmp/xdg-data/Orvastel/TALWICK"));
    }
    {
        // A relative XDG_DATA_HOME is ignored, and the default under the home folder is used.
        EnvVar xdg ("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ (userDataDir(), homeDir() / ".local/share/Orvastel/TALWICK");
    }
    {
        // The home folder comes from the user database, not from $HOME.
        EnvVar xdg ("XDG_DATA_HOME", nullptr);
        EnvVar home ("HOME", "/tmp/not-the-home");
        EXPECT_FALSE (homeDir().empty());
        EXPECT_NE (homeDir(), fs::path ("/tmp/not-the-home"));
        EXPECT_EQ (userDataDir(), homeDir() / ".local/share/Orvastel/TALWICK");
    }
}

TEST (PlatformFolders, PathOrderIsByteOrderOnLinux)
{
    EXPECT_TRUE (pathLess ("/m/1 Clean.nam", "/m/2 Edge.nam"));
    // In byte order 'B' (0x42) sorts before 'a' (0x61).
    EXPECT_TRUE (pathLess ("/m/B.nam", "/m/a.nam")); // case-sensitive file system
    EXPECT_FALSE (pathLess ("/m/a.nam", "/m/a.nam"));
}
#endif
