/*
 * Turns preset XML text into a fully resolved UserPreset and pushes one into the parameter tree.
 * readUserPresetFile rejects missing or oversized files and hands the text to parseUserPreset.
 * That function runs readXmlRootElement, checks the root name, and passes each attribute through
 * parseInteger, readNumber or readFlag, which fill in defaults and clamp. applyUserPreset then
 * writes the values through setPlain. Parsing ends before any parameter is touched, so text that
 * is not XML, or has the wrong root, changes nothing.
 */
#include "plugin/PresetFile.h"

#include "plugin/Parameters.h"
#include "plugin/PresetXml.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#if defined(__APPLE__)
    #include <xlocale.h>
#endif

namespace talwick::presets
{
namespace
{
// A preset is a small text file; anything much larger is not one and is
// not read into memory.
constexpr juce::int64 kMaxPresetFileBytes = 1 << 20;

// Numbers are read like atoi/atof (leading spaces, then as many characters
// as form a number; text that is not a number reads as 0), but always with
// '.' as the decimal point: hosts may set a locale that reads "0.5" as 0.
int parseInteger (const std::string& text, int lo, int hi)
{
    // strtoll saturates on overflow and the clamp then fits the int range, so "15" for key reads
    // as 11 and "abc" reads as 0.
    const long long v = std::strtoll (text.c_str(), nullptr, 10);
    return static_cast<int> (std::clamp<long long> (v, lo, hi));
}

double parseDouble (const std::string& text)
{
#if defined(_WIN32)
    // The "C" locale is created once, on the first call, and reused by every later parse.
    static const _locale_t c = _create_locale (LC_NUMERIC, "C");
    return _strtod_l (text.c_str(), nullptr, c);
#else
    static const locale_t c = newlocale (LC_NUMERIC_MASK, "C", static_cast<locale_t> (nullptr));
    return strtod_l (text.c_str(), nullptr, c);
#endif
}

float readNumber (const XmlRootElement& root, const char* name, float fallback, float lo, float hi)
{
    const auto* text = root.find (name);
    if (text == nullptr)
        return fallback;
    // strtod accepts "inf" and "nan", which the finiteness test turns back into the fallback; text
    // with no number reads as 0 and is then clamped, so q="abc" gives 3, not the default 24.
    const double v = parseDouble (*text);
    if (! std::isfinite (v))
        return fallback;
    return std::clamp (static_cast<float> (v), lo, hi);
}

// A boolean attribute is on when its text starts, after spaces, with T, t,
// Y, y or 1.
bool readFlag (const XmlRootElement& root, const char* name)
{
    const auto* text = root.find (name);
    if (text == nullptr)
        return false;
    const auto first = text->find_first_not_of (" \t\r\n");
    // An empty or all-space attribute finds no character and reads as off; " yes" reads as on and
    // "false" as off.
    return first != std::string::npos && std::string_view ("TtYy1").find ((*text)[first]) != std::string_view::npos;
}

void setPlain (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    // An unknown id finds no parameter and is skipped without error.
    if (auto* p = state.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}
} // namespace

std::optional<UserPreset> parseUserPreset (const juce::String& xmlText)
{
    const char* utf8 = xmlText.toRawUTF8();
    // The length comes from strlen, so the parser sees the text only up to its first NUL byte.
    const auto root = readXmlRootElement (std::string_view (utf8, std::strlen (utf8)));
    if (! root || ! juce::String::fromUTF8 (root->name.c_str()).equalsIgnoreCase ("TALWICKPreset"))
        return std::nullopt;

    UserPreset p;
    // Key and scale stay empty when absent, which tells applyUserPreset to leave those parameters
    // unchanged.
    if (root->find ("key") != nullptr)
        p.key = parseInteger (*root->find ("key"), 0, 11);
    if (root->find ("scale") != nullptr)
        p.scale = parseInteger (*root->find ("scale"), 0, 10);
    // Any int is kept here; applyUserPreset reads only the low kNumDegrees bits. An absent
    // attribute keeps the default 127.
    if (const auto* mask = root->find ("degreeMask"))
        p.degreeMask = parseInteger (*mask, INT_MIN, INT_MAX);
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
    // 1 << 20 is 1,048,576 bytes; larger files are refused before anything is loaded.
    if (! file.existsAsFile() || file.getSize() > kMaxPresetFileBytes)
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
