#pragma once

#include <cstddef>
#include <functional>

namespace talwick::test
{
// Runs `body` in a forked child whose files may grow to at most `maxFileBytes`
// (RLIMIT_FSIZE, with SIGXFSZ ignored so a write past it fails with EFBIG
// instead of killing the child) and returns what `body` returned, or -1 if
// the child did not exit normally. Lets a test show what a failed write
// leaves behind without filling a disk.
int runWithFileSizeLimit (std::size_t maxFileBytes, const std::function<int()>& body);
} // namespace talwick::test
