/*
 * Forks so that a test body runs in its own process with a file-size limit, while the parent waits
 * and turns the child's exit into an int. The child reserves 250 for a failed setrlimit and 252
 * for a body that threw. Only the low eight bits of the body's result survive.
 */
#include "tests/support/ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talwick::test
{
int runWithFileSizeLimit (std::size_t maxFileBytes, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        std::signal (SIGXFSZ, SIG_IGN);
        const rlimit limit { static_cast<rlim_t> (maxFileBytes), static_cast<rlim_t> (maxFileBytes) };
        if (setrlimit (RLIMIT_FSIZE, &limit) != 0)
            _exit (250);
        int code = 251;
        try
        {
            code = body();
        }
        catch (...)
        {
            code = 252;
        }
        _exit (code & 0xff); // no atexit handlers or static destructors in the copy
    }
    int status = 0;
    if (waitpid (child, &status, 0) != child || ! WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}
} // namespace talwick::test
