#pragma once

#include <exception>
#include <functional>
#include <string>

namespace talwick::test
{
// The message of the exception `f` throws, or "<no exception>": error-table
// tests compare exact texts, and a missing throw should read as a mismatch
// rather than end the test.
inline std::string messageOf (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<no exception>";
}
} // namespace talwick::test
