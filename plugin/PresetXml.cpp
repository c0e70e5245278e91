/*
 * Checks that a whole document is well-formed XML but keeps only the root element's name and
 * attributes. readXmlRootElement first requires valid UTF-8. Reader then moves a single position
 * through the text: an optional byte-order mark and declaration, then whitespace, comments and
 * processing instructions. After those come the root start tag and its content up to the matching
 * end tag, and finally more of the same filler up to the end of input. Child elements are checked
 * for names, quoting, references and matching end tags, but their attributes are thrown away. Any
 * error yields no result, never a partial root.
 */
#include "plugin/PresetXml.h"

#include "plugin/StateFormat.h"

#include <cstdint>
#include <unordered_set>

namespace talwick::presets
{
namespace
{
// Nesting deeper than this is not a preset; the bound keeps the tag stack
// small whatever the file holds.
constexpr std::size_t kMaxDepth = 256;

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameStart (char c)
{
    const auto u = static_cast<unsigned char> (c);
    // Bytes of 0x80 and above count as name characters without being decoded; the text was already
    // checked as UTF-8.
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

bool isNameChar (char c)
{
    // Digits, '-' and '.' may follow the first character of a name but cannot start one.
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

void appendUtf8 (std::string& out, std::uint32_t cp)
{
    // The caller passes only code points that isXmlChar accepted, so cp never exceeds 0x10FFFF.
    // For example, 0xE9 becomes 0xC3 0xA9.
    if (cp < 0x80)
        out += static_cast<char> (cp);
    else if (cp < 0x800)
    {
        out += static_cast<char> (0xc0 | (cp >> 6));
        out += static_cast<char> (0x80 | (cp & 0x3f));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char> (0xe0 | (cp >> 12));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char> (0x80 | (cp & 0x3f));
    }
    else
    {
        out += static_cast<char> (0xf0 | (cp >> 18));
        out += static_cast<char> (0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char> (0x80 | (cp & 0x3f));
    }
}

bool isXmlChar (std::uint32_t cp)
{
    // Rejects control characters other than tab, LF and CR, the surrogate range, and 0xFFFE and
    // 0xFFFF, so "&#0;" fails.
    return cp == 0x9 || cp == 0xa || cp == 0xd || (cp >= 0x20 && cp <= 0xd7ff) || (cp >= 0xe000 && cp <= 0xfffd)
           || (cp >= 0x10000 && cp <= 0x10ffff);
}

class Reader
{
public:
    explicit Reader (std::string_view textToRead) : s (textToRead) {}

    std::optional<XmlRootElement> document()
    {
        if (startsWith ("\xef\xbb\xbf"))
            pos += 3;
        // A declaration needs a space or '?' after "<?xml", so "<?xml-stylesheet" falls through to
        // skipMisc as an ordinary processing instruction. The declaration's own contents are not
        // checked.
        if (startsWith ("<?xml") && pos + 5 < s.size() && (isSpace (s[pos + 5]) || s[pos + 5] == '?'))
            if (! skipPast ("?>"))
                return std::nullopt;
        // A root opened by "<!" (a DOCTYPE or CDATA) is refused, as is a second declaration, which
        // processingInstruction rejects.
        if (! skipMisc() || ! startsWith ("<") || startsWith ("<!"))
            return std::nullopt;

        ++pos;
        XmlRootElement root;
        bool empty = false;
        std::string_view name;
        if (! startTag (name, &root.attributes, empty))
            return std::nullopt;
        root.name = std::string (name);
        if (! empty && ! content (name))
            return std::nullopt;
        // Only whitespace, comments and processing instructions may follow the root; any other
        // trailing text fails the whole read.
        if (! skipMisc() || pos != s.size())
            return std::nullopt;
        return root;
    }

private:
    // substr clips at the end, so a prefix running past the input compares unequal; this relies on
    // pos never passing s.size(), which each advance below respects.
    bool startsWith (std::string_view prefix) const { return s.substr (pos, prefix.size()) == prefix; }

    bool skipPast (std::string_view terminator)
    {
        const auto end = s.find (terminator, pos);
        if (end == std::string_view::npos)
            return false;
        pos = end + terminator.size();
        return true;
    }

    void skipSpace()
    {
        while (pos < s.size() && isSpace (s[pos]))
            ++pos;
    }

    bool name (std::string_view& out)
    {
        const auto start = pos;
        if (pos >= s.size() || ! isNameStart (s[pos]))
            return false;
        while (pos < s.size() && isNameChar (s[pos]))
            ++pos;
        out = s.substr (start, pos - start);
        return true;
    }

    // At "<!--": a comment may not contain "--".
    bool comment()
    {
        // The first "--" after the opener must begin "-->": "<!-- x --->" fails because "---"
        // matches "--" but not "-->".
        pos += 4;
        const auto end = s.find ("--", pos);
        if (end == std::string_view::npos || s.substr (end, 3) != "-->")
            return false;
        pos = end + 3;
        return true;
    }

    // At "<?": a processing instruction, which may not be another declaration.
    bool processingInstruction()
    {
        pos += 2;
        std::string_view target;
        if (! name (target))
            return false;
        // Setting bit 0x20 lower-cases ASCII letters, so "xml" in any case is refused as a target.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            return false;
        return skipPast ("?>");
    }

    // Whitespace, comments and processing instructions around the root.
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (startsWith ("<!--"))
            {
                if (! comment())
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! processingInstruction())
                    return false;
            }
            else
                return true;
        }
    }

    // At '&': one of the five predefined entities or a character reference.
    bool reference (std::string& out)
    {
        ++pos;
        const auto end = s.find (';', pos);
        // The name between '&' and ';' may be at most 10 characters. Unknown entities such as
        // "&nbsp;" fail below.
        if (end == std::string_view::npos || end - pos > 10)
            return false;
        const auto ref = s.substr (pos, end - pos);
        pos = end + 1;
        static constexpr std::pair<std::string_view, char> predefined[] = {
            { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "quot", '"' }, { "apos", '\'' }
        };
        for (const auto& [entity, c] : predefined)
            if (ref == entity)
            {
                out += c;
                return true;
            }
        if (ref.size() < 2 || ref[0] != '#')
            return false;
        // Only a lower-case 'x' marks hex; "&#X41;" fails because 'X' is not a decimal digit.
        const bool hex = ref[1] == 'x';
        const auto digits = ref.substr (hex ? 2 : 1);
        if (digits.empty())
            return false;
        std::uint32_t cp = 0;
        for (const char c : digits)
        {
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                v = (c | 0x20) - 'a' + 10;
            if (v < 0)
                return false;
            cp = cp * (hex ? 16u : 10u) + static_cast<std::uint32_t> (v);
            // Checking after every digit keeps cp at most 0x10FFFF * 16 + 15, so the uint32 never
            // wraps. "&#65;" yields 'A'.
            if (cp > 0x10ffff)
                return false;
        }
        if (! isXmlChar (cp))
            return false;
        appendUtf8 (out, cp);
        return true;
    }

    bool attributeValue (std::string& out)
    {
        if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\''))
            return false;
        const char quote = s[pos++];
        while (pos < s.size() && s[pos] != quote)
        {
            const char c = s[pos];
            // A raw '<' is not allowed inside a quoted value.
            if (c == '<')
                return false;
            if (c == '&')
            {
                if (! reference (out))
                    return false;
                continue;
            }
            // Attribute-value normalisation: line breaks and tabs read as spaces.
            out += isSpace (c) ? ' ' : c;
            ++pos;
        }
        // The input ended before the closing quote.
        if (pos >= s.size())
            return false;
        ++pos;
        return true;
    }

    // After '<': the tag name, its attributes (kept when `attributes` is
    // given) and whether the element is empty ("/>").
    bool startTag (std::string_view& tagName, std::vector<std::pair<std::string, std::string>>* attributes, bool& empty)
    {
        if (! name (tagName))
            return false;
        // The set holds views into s, which outlives this call. Duplicates are only checked when
        // attributes are kept, that is for the root; repeated names on child elements pass.
        std::unordered_set<std::string_view> seenNames;
        for (;;)
        {
            const auto before = pos;
            skipSpace();
            if (startsWith ("/>"))
            {
                pos += 2;
                empty = true;
                return true;
            }
            if (startsWith (">"))
            {
                ++pos;
                empty = false;
                return true;
            }
            // Attributes must be separated from the name and each other.
            std::string_view attributeName;
            // pos == before means no whitespace came after the name or the previous value, so '<a
            // x="1"y="2">' fails. ">" and "/>" may follow with no space.
            if (pos == before || ! name (attributeName))
                return false;
            skipSpace();
            if (! startsWith ("="))
                return false;
            ++pos;
            skipSpace();
            std::string value;
            if (! attributeValue (value))
                return false;
            if (attributes != nullptr)
            {
                // A hashed set of the names seen so far: comparing each new
                // name with all earlier ones made a file of many attributes
                // take time growing with their square.
                if (! seenNames.insert (attributeName).second)
                    return false;
                attributes->emplace_back (std::string (attributeName), std::move (value));
            }
        }
    }

    // After the root's start tag: text, references, CDATA, comments,
    // processing instructions and child elements, up to the matching end tag.
    bool content (std::string_view rootName)
    {
        // A stack of open element names, starting with the root; the loop ends when the root's end
        // tag pops it.
        std::vector<std::string_view> open { rootName };
        std::string scratch;
        while (! open.empty())
        {
            if (pos >= s.size())
                return false;
            const char c = s[pos];
            if (c == '&')
            {
                // References in text are decoded into scratch only to check them; the result is
                // discarded.
                scratch.clear();
                if (! reference (scratch))
                    return false;
            }
            else if (c != '<')
                ++pos;
            else if (startsWith ("</"))
            {
                pos += 2;
                std::string_view endName;
                if (! name (endName) || endName != open.back())
                    return false;
                skipSpace();
                if (! startsWith (">"))
                    return false;
                ++pos;
                open.pop_back();
            }
            else if (startsWith ("<!--"))
            {
                if (! comment())
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                pos += 9;
                // CDATA content is skipped unchecked up to the first "]]>".
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! processingInstruction())
                    return false;
            }
            else
            {
                ++pos;
                std::string_view childName;
                bool empty = false;
                // Child attributes are parsed but not kept. Empty children ("/>") never enter the
                // stack.
                if (! startTag (childName, nullptr, empty))
                    return false;
                if (! empty)
                {
                    // The root counts as one entry, so at most 255 open children can nest below
                    // it; the next one is refused.
                    if (open.size() >= kMaxDepth)
                        return false;
                    open.push_back (childName);
                }
            }
        }
        return true;
    }

    std::string_view s;
    std::size_t pos = 0;
};
} // namespace

const std::string* XmlRootElement::find (std::string_view attributeName) const
{
    // Linear search; the root cannot hold two attributes with the same name, because startTag
    // refuses them.
    for (const auto& [n, value] : attributes)
        if (n == attributeName)
            return &value;
    return nullptr;
}

std::optional<XmlRootElement> readXmlRootElement (std::string_view text)
{
    // UTF-8 is checked for the whole text up front, so Reader can take any byte of 0x80 or above
    // as part of a valid sequence.
    if (! isValidUtf8 (text.data(), text.size()))
        return std::nullopt;
    return Reader (text).document();
}
} // namespace talwick::presets
