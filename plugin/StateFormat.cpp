/*
 * Checks state bytes before JUCE reads them. A Walker steps once through JUCE's binary value-tree
 * layout, never past the given size, and refuses impossible counts, lengths, deep nesting or bad
 * UTF-8. The walker uses isValidUtf8 for its strings, and the two restore functions clamp saved
 * per-dot tweaks to the editor's ranges.
 */
#include "plugin/StateFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talwick
{
namespace
{
// Reads forward from pos, which only grows; byte and skip, and every count check, compare against
// remaining before touching data.
class Walker
{
public:
    Walker (const std::uint8_t* d, std::size_t n) : data (d), size (n) {}

    bool tree (int depth)
    {
        // Deeper nesting than any real state only serves to exhaust the stack.
        if (depth > 32)
            return false;
        std::size_t typeLength = 0;
        if (! string (typeLength) || typeLength == 0)
            return false;
        int numProps = 0;
        // Each property takes at least two bytes, so a count above the remaining bytes cannot be
        // genuine and is refused before the loop runs.
        if (! compressedInt (numProps) || numProps < 0 || (std::size_t) numProps > remaining())
            return false;
        for (int i = 0; i < numProps; ++i)
        {
            std::size_t nameLength = 0;
            // Each property value starts its own nesting count at 0.
            if (! string (nameLength) || nameLength == 0 || ! value (0))
                return false;
        }
        int numChildren = 0;
        if (! compressedInt (numChildren) || numChildren < 0 || (std::size_t) numChildren > remaining())
            return false;
        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;
        return true;
    }

private:
    std::size_t remaining() const { return size - pos; }

    bool byte (std::uint8_t& b)
    {
        if (pos >= size)
            return false;
        b = data[pos++];
        return true;
    }

    bool skip (std::size_t n)
    {
        if (n > remaining())
            return false;
        pos += n;
        return true;
    }

    // A null-terminated string, which must be valid UTF-8: JUCE's string
    // code trusts lead bytes and would read past the end of a bad sequence.
    bool string (std::size_t& length)
    {
        const std::size_t start = pos;
        length = 0;
        // length counts the terminator too: for "ab" followed by 0 the loop runs three times and
        // the decrement leaves 2.
        for (std::uint8_t c = 1; c != 0; ++length)
            if (! byte (c))
                return false;
        --length;
        return isValidUtf8 (data + start, length);
    }


    bool compressedInt (int& value)
    {
        std::uint8_t sizeByte = 0;
        if (! byte (sizeByte))
            return false;
        // Low seven bits give the byte count and the top bit the sign, least significant byte
        // first: 0x82 0x05 0x00 reads as -5.
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || (std::size_t) numBytes > remaining())
            return false;
        std::uint32_t v = 0;
        for (int i = 0; i < numBytes; ++i)
            v |= (std::uint32_t) data[pos++] << (8 * i);
        // Magnitudes above INT_MAX are refused, so the negation below cannot overflow.
        if (v > 0x7fffffffu)
            return false;
        value = (sizeByte & 0x80) ? -(int) v : (int) v;
        return true;
    }

    // A var: compressed byte count, then a type marker and its payload.
    bool value (int depth)
    {
        if (depth > 32)
            return false;
        int numBytes = 0;
        if (! compressedInt (numBytes) || numBytes < 0 || (std::size_t) numBytes > remaining())
            return false;
        // A var of zero bytes has no marker and is accepted.
        if (numBytes == 0)
            return true;
        const std::size_t end = pos + (std::size_t) numBytes;
        std::uint8_t marker = 0;
        // Cannot fail: numBytes is at least 1 and fits in the remaining bytes, so end also lies
        // within the data.
        byte (marker);
        switch (marker)
        {
            case 1: return skip (4) && pos <= end;                 // int
            case 2: case 3: return true;                           // bools
            case 4: case 6: return skip (8) && pos <= end;         // double, int64
            // The string payload runs up to end and must be valid UTF-8.
            case 5: return isValidUtf8 (data + pos, end - pos) && skip (end - pos); // string
            case 8: return skip (end - pos);                                  // binary
            case 7:                                                 // array
            {
                int count = 0;
                if (! compressedInt (count) || count < 0 || (std::size_t) count > remaining())
                    return false;
                for (int i = 0; i < count; ++i)
                    if (! value (depth + 1))
                        return false;
                return true;
            }
            default: return skip (end - pos); // undefined and unknown: skipped whole
        }
    }

    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};
} // namespace

bool isValidUtf8 (const void* data, std::size_t n)
{
    const auto* s = static_cast<const std::uint8_t*> (data);
    for (std::size_t i = 0; i < n;)
    {
        const std::uint8_t c = s[i];
        // The lead byte gives the number of continuation bytes: 110xxxxx gives 1, 1110xxxx 2,
        // 11110xxx 3. A stray continuation byte, or a lead of 0xF8 or above, is refused.
        const std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : 99;
        // The whole sequence must lie before n: a lead byte 0xC3 in the last position gives i + 1
        // >= n and fails.
        if (extra == 99 || i + extra >= n)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool isCompleteValueTree (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    Walker w (static_cast<const std::uint8_t*> (data), size);
    // Bytes after the first complete tree are not examined.
    return w.tree (0);
}
std::optional<float> restoredDotGainOffsetDb (double savedValue)
{
    if (! std::isfinite (savedValue))
        return std::nullopt;
    // A saved 200 dB restores as 24 dB; NaN or infinity restores nothing.
    return static_cast<float> (std::clamp (savedValue, -kMaxDotGainOffsetDb, kMaxDotGainOffsetDb));
}

std::optional<float> restoredDotQScale (double savedValue)
{
    if (! std::isfinite (savedValue))
        return std::nullopt;
    // A fifty-fold Q scale restores as 8.
    return static_cast<float> (std::clamp (savedValue, kMinDotQScale, kMaxDotQScale));
}
} // namespace talwick
