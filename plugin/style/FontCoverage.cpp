/*
 * Answers whether a font file maps a character by reading the file's tables directly, and uses
 * that answer in a typeface that borrows glyphs. fontFileMapsCharacter finds the 'cmap' table and
 * picks a Unicode subtable of format 12 or 4. It looks the character up through Reader, whose
 * reads give 0 beyond the data. FallbackTypeface holds the same bytes. It copies a glyph from the
 * primary face when that face's file maps the character, draws a triangle for the two arrows, and
 * otherwise copies from the default sans-serif face.
 */
#include "plugin/style/FontCoverage.h"

#include <cstdint>

namespace talwick
{
namespace
{
struct Reader
{
    const std::uint8_t* p;
    size_t n;

    // Checks the offset first and then the remaining length, so offset + bytes is never computed
    // and cannot overflow.
    bool has (size_t offset, size_t bytes) const { return offset <= n && bytes <= n - offset; }
    // Big-endian reads; any read past the end gives 0, so damaged data makes lookups fail instead
    // of reading outside the buffer.
    std::uint32_t u16 (size_t o) const { return has (o, 2) ? (std::uint32_t (p[o]) << 8) | p[o + 1] : 0; }
    std::uint32_t u32 (size_t o) const { return has (o, 4) ? (u16 (o) << 16) | u16 (o + 2) : 0; }
};

bool format4Maps (const Reader& r, size_t t, std::uint32_t c)
{
    // Format 4 covers only the 16-bit range of characters.
    if (c > 0xffff || ! r.has (t, 14))
        return false;

    // The header stores twice the segment count at +6. The end codes start at +14, followed by a
    // 2-byte pad, then the start, delta and range-offset arrays.
    const size_t segCount = r.u16 (t + 6) / 2;
    const size_t ends = t + 14, starts = ends + 2 * segCount + 2;
    const size_t deltas = starts + 2 * segCount, rangeOffsets = deltas + 2 * segCount;

    // The range-offset array lies last, so checking that it fits covers the three arrays before
    // it.
    if (! r.has (rangeOffsets, 2 * segCount))
        return false;

    for (size_t i = 0; i < segCount; ++i)
    {
        // Segments are sorted by end code, so the first segment whose end is at or above c is the
        // only candidate; if c lies below its start, c is unmapped.
        if (c > r.u16 (ends + 2 * i))
            continue;

        const auto start = r.u16 (starts + 2 * i);

        if (c < start)
            return false;

        const auto delta = r.u16 (deltas + 2 * i);
        const auto rangeOffset = r.u16 (rangeOffsets + 2 * i);

        if (rangeOffset == 0)
            return ((c + delta) & 0xffff) != 0;

        // The offset counts from the range-offset entry's own position. For example i = 0,
        // rangeOffset 8 and c two past the start give rangeOffsets + 8 + 4.
        const size_t at = rangeOffsets + 2 * i + rangeOffset + 2 * (c - start);

        if (! r.has (at, 2))
            return false;

        const auto glyph = r.u16 (at);
        return glyph != 0 && ((glyph + delta) & 0xffff) != 0;
    }

    return false;
}

bool format12Maps (const Reader& r, size_t t, std::uint32_t c)
{
    // The group count is at +12, and 12-byte groups of start, end and first glyph follow from +16.
    const auto groups = r.u32 (t + 12);

    if (! r.has (t + 16, size_t (groups) * 12))
        return false;

    for (std::uint32_t i = 0; i < groups; ++i)
    {
        const size_t g = t + 16 + size_t (i) * 12;

        if (c >= r.u32 (g) && c <= r.u32 (g + 4))
            return r.u32 (g + 8) + (c - r.u32 (g)) != 0;
    }

    return false;
}
} // namespace

bool fontFileMapsCharacter (const void* fontData, size_t numBytes, juce::juce_wchar c)
{
    // Null data counts as zero length, so every read fails and the result is false.
    const Reader r { static_cast<const std::uint8_t*> (fontData), fontData != nullptr ? numBytes : 0 };
    const auto numTables = r.u16 (4);
    size_t cmap = 0;

    // Table records follow the 12-byte header, 16 bytes each, with the table offset at +8; the
    // last 'cmap' record found wins.
    for (size_t i = 0; i < numTables; ++i)
        if (r.u32 (12 + 16 * i) == 0x636d6170) // 'cmap'
            cmap = r.u32 (12 + 16 * i + 8);

    if (cmap == 0 || ! r.has (cmap, 4))
        return false;

    // Prefer the full-repertoire subtable (format 12), then the BMP one.
    size_t best = 0;
    std::uint32_t bestFormat = 0;

    for (size_t i = 0; i < r.u16 (cmap + 2); ++i)
    {
        const size_t rec = cmap + 4 + 8 * i;
        const auto platform = r.u16 (rec), encoding = r.u16 (rec + 2);
        // Platform 0 is any Unicode subtable, and platform 3 counts with encoding 1 (the 16-bit
        // range) or 10 (the full range).
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        const size_t table = cmap + r.u32 (rec + 4);
        const auto format = r.u16 (table);

        // Format 12 always takes over, while format 4 is taken only while no format 12 has been
        // seen.
        if (unicode && (format == 12 || (format == 4 && bestFormat != 12)))
        {
            best = table;
            bestFormat = format;
        }
    }

    if (bestFormat == 12)
        return format12Maps (r, best, (std::uint32_t) c);

    return bestFormat == 4 && format4Maps (r, best, (std::uint32_t) c);
}

//==============================================================================
FallbackTypeface::FallbackTypeface (const void* fontData, size_t numBytes)
    : data (fontData), size (numBytes),
      primary (juce::Typeface::createSystemTypefaceFor (fontData, numBytes))
{
    // Without a primary face, loadGlyphIfPossible returns false for every character.
    if (primary == nullptr)
        return;

    setCharacteristics (primary->getName(), primary->getStyle(), primary->getAscent(), L' ');

    // The arrows are sized from the face's own lowercase height.
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    // xHeight is the height of the outline of "x"; it stays at 0.5 when the glyph or its outline
    // is missing.
    primary->getGlyphPositions ("x", glyphs, offsets);
    juce::Path x;

    if (! glyphs.isEmpty() && primary->getOutlineForGlyph (glyphs[0], x) && ! x.isEmpty())
        xHeight = x.getBounds().getHeight();
}

bool FallbackTypeface::mapsCharacter (juce::juce_wchar c) const
{
    return fontFileMapsCharacter (data, size, c);
}

bool FallbackTypeface::addFromTypeface (juce::Typeface& source, juce::juce_wchar c)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    source.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);

    // offsets[1] is the glyph's advance, so fewer than two offsets leave nothing to add.
    if (glyphs.isEmpty() || glyphs[0] < 0 || offsets.size() < 2)
        return false;

    juce::Path outline;
    source.getOutlineForGlyph (glyphs[0], outline);
    // Both faces measure in units of their own line height, like this one.
    addGlyph (c, outline, offsets[1]);
    return true;
}

void FallbackTypeface::addArrowGlyph (juce::juce_wchar c)
{
    // A solid small triangle centred on the lowercase height, as wide as the
    // face's broad letters suggest.
    const float h = xHeight * 0.6f, w = h * 1.4f, side = 0.07f;
    // Glyph space has y growing downward with the baseline at 0, so mid lies above the baseline.
    // With xHeight 0.5 this gives h 0.3, w 0.42, mid -0.25 and an advance of 0.56.
    const float mid = -xHeight * 0.5f;
    const bool down = c == 0x25be;
    juce::Path arrow;
    arrow.addTriangle (side, down ? mid - h * 0.5f : mid + h * 0.5f,
                       side + w, down ? mid - h * 0.5f : mid + h * 0.5f,
                       side + w * 0.5f, down ? mid + h * 0.5f : mid - h * 0.5f);
    addGlyph (c, arrow, w + 2.0f * side);
}

bool FallbackTypeface::loadGlyphIfPossible (juce::juce_wchar c)
{
    if (primary == nullptr)
        return false;

    if (mapsCharacter (c))
        return addFromTypeface (*primary, c);

    if (c == 0x25be || c == 0x25b4)
    {
        addArrowGlyph (c);
        return true;
    }

    // The default face is fetched once and kept for later misses.
    if (system == nullptr)
        system = juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain).getTypefacePtr();

    // The identity check stops this typeface from copying a glyph out of itself.
    return system != nullptr && system.get() != this && addFromTypeface (*system, c);
}
} // namespace talwick
