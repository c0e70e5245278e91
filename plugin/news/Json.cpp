/*
 * Parses UTF-8 JSON with nlohmann's non-throwing parser after a byte scan bounds bracket nesting,
 * then converts the tree recursively into juce::var values. maxBracketDepth is the cheap
 * pre-check, parseJson refuses on it or on parser failure, and toVar maps each JSON type, keeping
 * object key order because ordered_json is used.
 */
#include "plugin/news/Json.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace talwick::news
{
namespace
{
using Json = nlohmann::ordered_json;

juce::var toVar (const Json& j)
{
    switch (j.type())
    {
        case Json::value_t::boolean:
            return j.get<bool>();
        case Json::value_t::number_integer:
        {
            const auto v = j.get<std::int64_t>();
            // Integers that fit in int stay int and the rest become int64; for example 3000000000
            // becomes an int64.
            if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                return static_cast<int> (v);
            return static_cast<juce::int64> (v);
        }
        case Json::value_t::number_unsigned:
        {
            const auto v = j.get<std::uint64_t>();
            // Unsigned values take the narrowest of int, int64 or double; 18446744073709551615
            // exceeds int64 and so becomes a double, losing exact digits.
            if (v <= static_cast<std::uint64_t> (std::numeric_limits<int>::max()))
                return static_cast<int> (v);
            if (v <= static_cast<std::uint64_t> (std::numeric_limits<juce::int64>::max()))
                return static_cast<juce::int64> (v);
            return static_cast<double> (v);
        }
        case Json::value_t::number_float:
            return j.get<double>();
        case Json::value_t::string:
        {
            const auto& s = j.get_ref<const std::string&>();
            return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
        }
        case Json::value_t::array:
        {
            juce::Array<juce::var> items;
            items.ensureStorageAllocated (static_cast<int> (j.size()));
            for (const auto& item : j)
                items.add (toVar (item));
            return items;
        }
        case Json::value_t::object:
        {
            // The var takes the DynamicObject by reference count, so this allocation is released
            // together with the last var that holds it.
            auto* object = new juce::DynamicObject();
            for (const auto& [key, value] : j.items())
                object->setProperty (juce::Identifier (juce::String::fromUTF8 (key.data(), static_cast<int> (key.size()))),
                                     toVar (value));
            return juce::var (object);
        }
        case Json::value_t::null:
        case Json::value_t::binary:
        case Json::value_t::discarded:
        default:
            return {};
    }
}
} // namespace

int maxBracketDepth (const char* data, size_t size)
{
    // Clearing bit 0x20 folds '{' onto '[' and '}' onto ']'. Bytes of
    // multi-byte UTF-8 sequences are all >= 0x80, so walking bytes finds the
    // same brackets as walking code points.
    int depth = 0, deepest = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const auto c = static_cast<unsigned char> (data[i]) & ~0x20u;
        if (c == '[')
            deepest = std::max (deepest, ++depth);
        else if (c == ']')
            --depth;
    }
    // Only the peak is returned: "[{}]" reaches 2 and "[][]" reaches 1.
    return deepest;
}

juce::var parseJson (const char* data, size_t size, int maxDepth)
{
    // The depth check comes first: it bounds the parser's and the
    // conversion's recursion.
    if (size == 0 || maxBracketDepth (data, size) > maxDepth)
        return {};
    // Passing false for exceptions makes malformed input, invalid UTF-8 included, come back as a
    // discarded value instead of throwing; nullptr means no parse callback.
    const auto parsed = Json::parse (data, data + size, nullptr, false);
    if (parsed.is_discarded())
        return {};
    return toVar (parsed);
}
} // namespace talwick::news
