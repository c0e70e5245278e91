#include "plugin/PresetFile.h"

#include "plugin/Parameters.h"
#include "plugin/StateFormat.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>

namespace talwick::presets
{
namespace
{
// Preset files are a single element with attributes. Text that is not
// well-formed in ways JUCE's XML reader handles badly is refused before
// parsing: a bare '&' or a named entity other than the predefined five (it
// can follow them past the end of the text or loop on them), and
// comments, DTDs and processing instructions after the XML declaration (an
// unclosed one can make it loop without end). Presets are small; anything
// larger than 64 KB is not one.
bool isSafeXmlText (const char* text)
{
    const char* p = text;
    if (std::strlen (text) > 65536)
        return false;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    if (std::strncmp (p, "<?xml", 5) == 0)
    {
        const char* end = std::strstr (p, "?>");
        if (end == nullptr)
            return false;
        p = end + 2;
    }
    for (; *p != 0; ++p)
    {
        if (*p == '<' && (p[1] == '!' || p[1] == '?'))
            return false;
        if (*p != '&')
            continue;
        // Only the predefined entities and character references: JUCE looks
        // other names up in ways that can loop without end on damaged text.
        const char* q = p + 1;
        int length = 0;
        if (*q == '#')
        {
            ++q;
            const bool hex = *q == 'x';
            if (hex)
                ++q;
            while ((hex ? std::isxdigit (static_cast<unsigned char> (*q)) : std::isdigit (static_cast<unsigned char> (*q))) && length <= 8)
                ++q, ++length;
        }
        else
        {
            for (const char* name : { "amp", "lt", "gt", "quot", "apos" })
                if (std::strncmp (q, name, std::strlen (name)) == 0)
                {
                    length = static_cast<int> (std::strlen (name));
                    q += length;
                    break;
                }
        }
        if (length == 0 || length > 8 || *q != ';')
            return false;
        p = q;
    }
    return true;
}

// Numbers are read with the C library: JUCE's own number parsing overflows a
// signed int on long digit runs, which a damaged file can hold.
double parseNumber (const juce::String& text)
{
    return std::strtod (text.toRawUTF8(), nullptr);
}

int parseInteger (const juce::String& text, int lo, int hi)
{
    const long long v = std::strtoll (text.toRawUTF8(), nullptr, 10);
    return static_cast<int> (std::clamp<long long> (v, lo, hi));
}

float readNumber (const juce::XmlElement& root, const char* name, float fallback, float lo, float hi)
{
    if (! root.hasAttribute (name))
        return fallback;
    // Text that is not a number reads as 0 (then clamped), like atof.
    const double v = parseNumber (root.getStringAttribute (name));
    if (! std::isfinite (v))
        return fallback;
    return juce::jlimit (lo, hi, static_cast<float> (v));
}

bool readFlag (const juce::XmlElement& root, const char* name)
{
    return root.getBoolAttribute (name, false);
}

void setPlain (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    if (auto* p = state.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}
} // namespace

std::optional<UserPreset> parseUserPreset (const juce::String& xmlText)
{
    // A file cut short is refused as a whole rather than half-applied; JUCE's
    // parser accepts an element whose tag is never closed, so check that the
    // document ends where an XML document must.
    if (! xmlText.trimEnd().endsWithChar ('>'))
        return std::nullopt;
    // JUCE's XML reader walks multi-byte sequences by their lead byte and can
    // step past the end of malformed UTF-8, so such files are refused first.
    if (! isValidUtf8 (xmlText.toRawUTF8(), std::strlen (xmlText.toRawUTF8())) || ! isSafeXmlText (xmlText.toRawUTF8()))
        return std::nullopt;
    juce::XmlDocument document (xmlText);
    const auto root = document.getDocumentElement();
    if (root == nullptr || document.getLastParseError().isNotEmpty() || ! root->getTagName().equalsIgnoreCase ("TALWICKPreset"))
        return std::nullopt;

    UserPreset p;
    if (root->hasAttribute ("key"))
        p.key = parseInteger (root->getStringAttribute ("key"), 0, 11);
    if (root->hasAttribute ("scale"))
        p.scale = parseInteger (root->getStringAttribute ("scale"), 0, 10);
    p.degreeMask = root->hasAttribute ("degreeMask") ? parseInteger (root->getStringAttribute ("degreeMask"), INT_MIN, INT_MAX) : 127;
    p.low = readNumber (*root, "low", 60.0f, 20.0f, 20000.0f);
    p.high = readNumber (*root, "high", 16000.0f, 20.0f, 20000.0f);
    p.taper = readNumber (*root, "taper", 0.0f, 0.0f, 100.0f);
    p.harmonics = readFlag (*root, "harmonics");
    p.gain = readNumber (*root, "gain", 0.0f, -24.0f, 24.0f);
    p.q = readNumber (*root, "q", 24.0f, 3.0f, 200.0f);
    p.dynamics = readNumber (*root, "dynamics", 0.0f, 0.0f, 100.0f);
    p.decay = readNumber (*root, "decay", 10.0f, 0.05f, 10.0f);
    p.tilt = readNumber (*root, "tilt", 0.0f, -100.0f, 100.0f);
    p.inverse = readFlag (*root, "inverse");
    return p;
}

std::optional<UserPreset> readUserPresetFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return std::nullopt;
    return parseUserPreset (file.loadFileAsString());
}

void applyUserPreset (const UserPreset& p, juce::AudioProcessorValueTreeState& state)
{
    namespace id = params::id;
    if (p.key)
        setPlain (state, id::key, static_cast<float> (*p.key));
    if (p.scale)
        setPlain (state, id::scale, static_cast<float> (*p.scale));
    for (int d = 0; d < params::kNumDegrees; ++d)
        setPlain (state, params::degreeId (d + 1), (p.degreeMask >> d) & 1 ? 1.0f : 0.0f);
    setPlain (state, id::rangeLow, p.low);
    setPlain (state, id::rangeHigh, p.high);
    setPlain (state, id::taper, p.taper);
    setPlain (state, id::harmonics, p.harmonics ? 1.0f : 0.0f);
    setPlain (state, id::gain, p.gain);
    setPlain (state, id::q, p.q);
    setPlain (state, id::dynamics, p.dynamics);
    setPlain (state, id::decay, p.decay);
    setPlain (state, id::tilt, p.tilt);
    setPlain (state, id::inverse, p.inverse ? 1.0f : 0.0f);
}
} // namespace talwick::presets
