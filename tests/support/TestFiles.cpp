/*
 * Names each TempDir from the test name, the process ID and a process-wide counter, so parallel
 * processes and repeated names get distinct folders; removal ignores errors.
 */
#include "tests/support/TestFiles.h"

#include <atomic>
#include <unistd.h>

namespace talwick::test
{
namespace
{
std::atomic<int> counter { 0 };
}

TempDir::TempDir (const std::string& name)
{
    dir = std::filesystem::path (TALWICK_TEST_TMP) / (name + "-" + std::to_string (getpid()) + "-" + std::to_string (counter++));
    std::filesystem::remove_all (dir);
    std::filesystem::create_directories (dir);
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all (dir, ec);
}
} // namespace talwick::test
