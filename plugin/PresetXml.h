#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talwick::presets
{
// The root element of an XML document: its tag name and its attributes with
// entity and character references resolved, in document order.
struct XmlRootElement
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;

    // Attribute names are compared exactly, as XML does.
    const std::string* find (std::string_view attributeName) const;
};

// A preset is one element with attributes, so it is read by a small, strict
// reader instead of a general XML parser: it walks the text once, never
// looks beyond its end, and accepts only well-formed UTF-8 documents made of
// an optional declaration, comments, processing instructions, one root
// element (whose content, child elements included, is checked for
// well-formedness and otherwise ignored) and whitespace. Document type
// declarations are refused, so only the five predefined entities and
// character references can appear. Nothing is returned for anything else,
// including a document cut short.
std::optional<XmlRootElement> readXmlRootElement (std::string_view text);
} // namespace talwick::presets
