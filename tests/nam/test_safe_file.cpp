/*
 * Exercises writeFileSafely and readRegularFile. Writes must refuse any target that is not a
 * regular file. Writes through a symbolic link must replace the file it points to while keeping
 * the link and the permissions. A write that fails partway must leave the old file in place.
 * contents reads a file back as bytes, and entries counts folder entries, which lets each test
 * confirm that no temporary file remains.
 */
#include "tools/talwick/common/SafeFile.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sys/stat.h>

using talwick::cli::FileError;
namespace fs = std::filesystem;

namespace
{
std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t entries(const fs::path& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
} // namespace

TEST(SafeFile, RefusesTargetsThatAreNotRegularFilesAndTouchesNothing)
{
    talwick::test::TempDir dir("safe-refuse");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "missing", dir / "broken");
    fs::create_symlink(dir / "loop-b", dir / "loop-a");
    fs::create_symlink(dir / "loop-a", dir / "loop-b");
    // to-folder is a working link whose target is a folder, so the reason says "which is a folder"
    // instead of reporting a broken link.
    fs::create_symlink(dir / "folder", dir / "to-folder");
    struct Case
    {
        fs::path target;
        const char* reason;
    };
    const Case cases[] = {
        {dir / "folder", "is a folder, not a regular file"},
        {dir / "fifo", "is a FIFO, not a regular file"},
        {"/dev/null", "is a device, not a regular file"},
        {dir / "broken", "broken symbolic link"},
        {dir / "loop-a", "symbolic link loop"},
        {dir / "to-folder", "which is a folder, not a regular file"},
        {dir / "no-such-folder" / "x.wav", "no such folder"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target.string());
        try
        {
            talwick::cli::writeFileSafely(c.target, std::string_view("new"));
            ADD_FAILURE() << "written";
        }
        catch (const FileError& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // The six entries are the folder, the FIFO and the four links made above.
    EXPECT_EQ(entries(dir.path()), 6u); // no temporary file left behind
}

TEST(SafeFile, ReplacesTheFileALinkPointsToAndKeepsLinkAndPermissions)
{
    talwick::test::TempDir dir("safe-link");
    std::ofstream(dir / "song.wav") << "old";
    fs::permissions(dir / "song.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link target is relative, so it resolves inside the same folder.
    fs::create_symlink("song.wav", dir / "link.wav");

    talwick::cli::writeFileSafely(dir / "link.wav", std::string_view("new contents"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(contents(dir / "song.wav"), "new contents");
    EXPECT_EQ(fs::status(dir / "song.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only song.wav and link.wav remain, so the file used for the replacement was removed or
    // renamed over the target.
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(SafeFile, AWriteCutShortLeavesTheOldFileIntact)
{
    talwick::test::TempDir dir("safe-limit");
    const std::string old(3000, 'o');
    std::ofstream(dir / "out.bin") << old;
    const std::string big(100000, 'n');
    // The limit of 20000 sits between the 3000-byte old file and the 100000-byte new one, so the
    // write fails partway. The child returns 7 only when the error says the file was not changed,
    // 8 for any other error and 0 if the write succeeded.
    const int code = talwick::test::runWithFileSizeLimit(20000, [&] {
        try
        {
            talwick::cli::writeFileSafely(dir / "out.bin", big);
            return 0;
        }
        catch (const FileError& e)
        {
            return std::string(e.what()).find("the file was not changed") != std::string::npos ? 7 : 8;
        }
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(contents(dir / "out.bin"), old);
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(SafeFile, InputsMustBeRegularFiles)
{
    talwick::test::TempDir dir("safe-input");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A FIFO without a writer would block an open() forever.
    EXPECT_THROW(talwick::cli::readRegularFile(dir / "fifo"), FileError);
    // A folder and a character device are refused just as the FIFO is.
    EXPECT_THROW(talwick::cli::readRegularFile(dir.path()), FileError);
    EXPECT_THROW(talwick::cli::readRegularFile("/dev/zero"), FileError);
    std::ofstream(dir / "data") << "abc";
    const auto bytes = talwick::cli::readRegularFile(dir / "data");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
}
