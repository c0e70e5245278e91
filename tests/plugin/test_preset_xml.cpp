/*
 * Tests readXmlRootElement, which turns preset text into an optional root element holding its name
 * and its attributes in order. It returns nothing for any text that is not a single well-formed
 * document. The cases cover entity and character references, attribute-value normalisation, a long
 * list of malformed inputs, deep nesting, a large slow-to-parse file from the source tree and a
 * very large number of attributes that includes one duplicate.
 */
#include "plugin/PresetXml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using talwick::presets::readXmlRootElement;

// The root comes after a declaration, blank lines and a comment, and its content holds a child
// with CDATA, an empty element, an entity and a processing instruction. Only the root's name and
// its three attributes are returned.
TEST (PresetXml, ReadsTheRootElementAndResolvesReferences)
{
    const auto root = readXmlRootElement ("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                                          "<!-- saved by hand -->\n"
                                          "<TALWICKPreset gain = \"&#51;&#x2e;5\" name='a&amp;b &lt;&quot;&apos;&gt; \xc3\xa9&#xE9;'\n"
                                          "  tab=\"x\ty\">\n"
                                          "  <child a='1'><![CDATA[ <not> & markup ]]><empty/></child>&amp;<?pi data?>\n"
                                          "</TALWICKPreset>\n");
    ASSERT_TRUE (root.has_value());
    EXPECT_EQ (root->name, "TALWICKPreset");
    ASSERT_EQ (root->attributes.size(), 3u);
    // Decimal and hexadecimal character references are both decoded inside a value, and in name
    // the referenced character compares equal to its literal UTF-8 spelling.
    EXPECT_EQ (*root->find ("gain"), "3.5");
    EXPECT_EQ (*root->find ("name"), "a&b <\"'> \xc3\xa9\xc3\xa9");
    // The tab inside the quoted value becomes a single space, as XML attribute-value normalisation
    // requires.
    EXPECT_EQ (*root->find ("tab"), "x y");
    // Lookup is case-sensitive and gives nullptr for a name that is absent.
    EXPECT_EQ (root->find ("Gain"), nullptr);
}

TEST (PresetXml, RefusesAnythingNotWellFormed)
{
    // Each of these once was, or stands for, a way to make a general XML
    // reader loop, read past the end or half-apply a damaged file.
    const char* const refused[] = {
        "",
        "   ",
        "not xml at all",
        "<TALWICKPreset",
        "<TALWICKPreset gain='3'",
        "<TALWICKPreset gain='3>",
        "<TALWICKPreset gain=3/>",
        "<TALWICKPreset gain='3'q='1'/>",
        "<TALWICKPreset gain='1' gain='2'/>",
        "<TALWICKPreset a='<'/>",
        "<TALWICKPreset>",
        "<TALWICKPreset><a></TALWICKPreset>",
        "<TALWICKPreset><a></b></TALWICKPreset>",
        "<TALWICKPreset></talwickpreset>",
        "<TALWICKPreset/><second/>",
        "<TALWICKPreset/>trailing",
        "<TALWICKPreset>a&&&&b</TALWICKPreset>",
        "<TALWICKPreset>&yei;</TALWICKPreset>",
        "<TALWICKPreset a='&#0;'/>",
        "<TALWICKPreset a='&#xD800;'/>",
        "<TALWICKPreset a='&#x110000;'/>",
        "<TALWICKPreset a='&#99999999999999999999;'/>",
        "<TALWICKPreset a='&#;'/>",
        "<!DOCTYPE x [<!ENTITY e \"<a/>\">]><TALWICKPreset gain='3'/>",
        "<TALWICKPreset>x<?" "?!<!>!<!?" "?>?<!DOCT/></TALWICKPreset>",
        "<!-- unclosed <TALWICKPreset/>",
        "<!-- a -- b --><TALWICKPreset/>",
        "<TALWICKPreset><![CDATA[ open </TALWICKPreset>",
        "<?xml version='1.0'",
        "<TALWICKPreset/><?xml version='1.0'?>",
        "\xff\xfe<TALWICKPreset/>",
        "<TALWICKPreset a='\xc3'/>",
        "<lw\276\220\214\322z\232<lw\276\220\214/~\377>",
    };
    // Every entry must give an empty optional. They include truncated tags, unquoted, unseparated
    // or repeated attributes, unclosed or mismatched end tags, a second root or trailing text, bad
    // or out-of-range references, a DOCTYPE, broken comments, CDATA or declarations, and stray
    // bytes.
    for (const char* text : refused)
        EXPECT_FALSE (readXmlRootElement (text).has_value()) << text;
}

TEST (PresetXml, DeepNestingIsRefusedWithoutRecursion)
{
    std::string deep = "<TALWICKPreset>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // 100,000 open tags that are never closed must be refused.
    EXPECT_FALSE (readXmlRootElement (deep).has_value());

    std::string nested = "<TALWICKPreset>";
    for (int i = 0; i < 200; ++i)
        nested += "<a>";
    for (int i = 0; i < 200; ++i)
        nested += "</a>";
    // 200 balanced levels below the root do parse, so moderate nesting is accepted.
    EXPECT_TRUE (readXmlRootElement (nested + "</TALWICKPreset>").has_value());
}

TEST (PresetXml, TheSlowParseFuzzInputIsRefusedQuickly)
{
    // A damaged file on which a general XML reader spent more than ten
    // seconds: it has no well-formed root element.
    std::ifstream in (TALWICK_SOURCE_DIR "/fuzz/corpus/preset/regression-slow-parse.xml", std::ios::binary);
    // Fails outright if the file cannot be opened, instead of passing because the text is empty.
    ASSERT_TRUE (in.good());
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // An empty or truncated file would be refused for the wrong reason, so a minimum size is
    // required.
    ASSERT_GT (text.size(), 100u);
    EXPECT_FALSE (readXmlRootElement (text).has_value());
}

TEST (PresetXml, ManyAttributesAreReadAndADuplicateAmongThemFound)
{
    // 150,000 attributes under the 1 MB preset limit: each name is checked
    // against all the others once.
    std::string text = "<TALWICKPreset";
    // Names a0 to a149999 are all distinct, and each has an empty value.
    for (int i = 0; i < 150000; ++i)
        text += " a" + std::to_string (i) + "=''";
    const auto root = readXmlRootElement (text + "/>");
    ASSERT_TRUE (root.has_value());
    EXPECT_EQ (root->attributes.size(), 150000u);
    EXPECT_EQ (root->attributes.back().first, "a149999");
    // Adding a77777 a second time, even with a different value, must get the whole document
    // refused.
    EXPECT_FALSE (readXmlRootElement (text + " a77777='x'/>").has_value());
}
