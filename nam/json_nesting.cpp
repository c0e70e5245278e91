/*
 * Refuses model JSON that nests too deeply, then parses it. The text form counts brackets of the
 * first value, and the parsed form walks a value's containers. parse_model_json runs the text
 * check and then reads one value from a stream over the caller's memory.
 */
#include "nam/json_nesting.h"

#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace nam
{
namespace
{
[[noreturn]] void tooDeep()
{
    throw std::runtime_error ("Model file nests JSON deeper than " + std::to_string (kMaxJsonNesting) + " levels");
}
} // namespace

void check_json_nesting (const char* begin, const char* end)
{
    int depth = 0;
    bool inString = false;
    for (const char* p = begin; p < end; ++p)
    {
        const char c = *p;
        if (inString)
        {
            // Skipping the escaped character keeps \" from closing the string.
            if (c == '\\')
                ++p; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            if (++depth > kMaxJsonNesting)
                tooDeep();
        }
        else if (c == '}' || c == ']')
        {
            // Depth back at zero means the first value has closed, so any text after it is not
            // scanned.
            if (--depth <= 0)
                return; // the first value is complete (or the text is malformed)
        }
    }
}

void check_json_nesting (const nlohmann::json& value)
{
    if (!value.is_structured())
        return;
    // An explicit stack of (node, depth) pairs, starting with the root at depth 1, so the walk
    // itself cannot recurse deeply.
    std::vector<std::pair<const nlohmann::json*, int>> pending { { &value, 1 } };
    while (!pending.empty())
    {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxJsonNesting)
            tooDeep();
        for (const auto& child : *node)
            if (child.is_structured())
                pending.emplace_back (&child, depth + 1);
    }
}

nlohmann::json parse_model_json (const char* begin, const char* end)
{
    check_json_nesting (begin, end);
    // Reading from a stream parses one value and leaves whatever follows it.
    struct MemoryBuffer : std::streambuf
    {
        MemoryBuffer (const char* b, const char* e)
        {
            // The get area points straight at the caller's bytes, which are only read.
            setg (const_cast<char*> (b), const_cast<char*> (b), const_cast<char*> (e));
        }
    } buffer (begin, end);
    std::istream stream (&buffer);
    nlohmann::json result;
    stream >> result;
    return result;
}
} // namespace nam
