/*
 * Tests message choice: pickMessage runs against manifests wrapped around a messages array, with a
 * fixed context and the date 2025-03-07. It also tests the helpers pickMessage relies on: link
 * checks, version numbers, target lists, manifest size and depth limits, and the dismissed ids
 * kept in the seen file. The dismissed-id tests run in NewsStateTest's fresh folder, so the seen
 * file starts absent.
 */
#include "plugin/news/MessageSelection.h"
#include "tests/news/NewsFixture.h"

#include <climits>

using talwick::test::NewsStateTest;
namespace news = talwick::news;

namespace
{
// Holds format, OS, OS version and plug-in version, as the later edits of osVersion and the
// version cases show.
const news::Context kVst3Mac { "vst3", "mac", "14.4.1", "2.0.0" };

juce::var manifestOf (const juce::String& messagesJson)
{
    return juce::JSON::parse ("{\"messages\": " + messagesJson + "}");
}

juce::String pickId (const juce::String& messagesJson, const news::Context& c = kVst3Mac,
                     const juce::StringArray& dismissed = {})
{
    // Every pick uses 2025-03-07 as today, the date the start and end cases are set around.
    return news::pickMessage (manifestOf (messagesJson), c, "2025-03-07", dismissed).id;
}
} // namespace

TEST (MessageSelection, PrioritiesAndTies)
{
    // Equal priorities keep array order, and 5.0 ties with 5.
    EXPECT_EQ (pickId (R"([{"id":"a","headline":"A","priority":5},{"id":"b","headline":"B","priority":5},
                            {"id":"c","headline":"C","priority":5.0}])"), "a");
    // A missing priority ranks below 1.
    EXPECT_EQ (pickId (R"([{"id":"a","headline":"A"},{"id":"b","headline":"B","priority":1}])"), "b");
    EXPECT_EQ (pickId (R"([{"id":"a","headline":"A","priority":-3},{"id":"b","headline":"B","priority":-4}])"), "a");
    // A priority given as the string "9" is not read as 9, so b with 1 wins.
    EXPECT_EQ (pickId (R"([{"id":"a","headline":"A","priority":"9"},{"id":"b","headline":"B","priority":1}])"), "b");
    // Non-objects, a blank id and an empty headline are skipped; the id " c " comes back trimmed.
    EXPECT_EQ (pickId (R"([1, "x", {"id":"   ","headline":"A"},{"id":"b","headline":""},{"id":" c ","headline":"C"}])"), "c");
}

TEST (MessageSelection, TargetsVersionsAndDates)
{
    struct Case
    {
        const char* message; // fields after id and headline
        bool chosen;
    } cases[] = {
        { R"("targets":"all")", true },
        { R"("targets":{"formats":[]})", true },
        { R"("targets":{"formats":["AU"]})", false },
        { R"("targets":{"formats":"VST3"})", true },
        { R"("targets":{"formats":["au","Vst3"]})", true },
        { R"("targets":{"formats":3})", false },
        { R"("targets":{"os":"MAC"})", true },
        { R"("targets":{"os":["windows"]})", false },
        { R"("targets":{"max_version":"2"})", true },
        { R"("targets":{"max_version":"1.9.9"})", false },
        { R"("targets":{"min_version":"2.0.1"})", false },
        { R"("targets":{"min_version":"2.0"})", true },
        { R"("targets":{"min_version":""})", true },
        { R"("targets":{"min_os_version":"14"})", true },
        { R"("targets":{"min_os_version":"14.5"})", false },
        { R"("starts":"2025-03-07","ends":"2025-03-07")", true },
        { R"("starts":"2025-03-08")", false },
        { R"("ends":"2025-03-06")", false },
        { R"("starts":"2025-3-1")", false }, // not zero-padded: sorts after "2025-03-07"
        { R"("targets":{"starts":"2099-01-01"})", true }, // dates count only outside targets
    };
    // Format and OS lists match without regard to case, and a single string counts as a one-item
    // list; an empty list allows all, while a number refuses. Version bounds are inclusive after
    // padding with zeros, so max_version 2 admits 2.0.0, and an empty min_version admits anything.
    // Dates are inclusive and compared as text, and they are read only at the message's top level.
    for (const auto& c : cases)
        EXPECT_EQ (pickId (juce::String ("[{\"id\":\"m\",\"headline\":\"H\",") + c.message + "}]") == "m", c.chosen)
            << c.message;

    // 13.6.7 falls below min_os_version 14, while 14.0 equals it once zeros are padded.
    auto onOs = kVst3Mac;
    onOs.osVersion = "13.6.7";
    EXPECT_EQ (pickId (R"([{"id":"m","headline":"H","targets":{"min_os_version":"14"}}])", onOs), "");
    onOs.osVersion = "14.0";
    EXPECT_EQ (pickId (R"([{"id":"m","headline":"H","targets":{"min_os_version":"14"}}])", onOs), "m");
}

TEST (MessageSelection, DismissedIdsAreCaseSensitive)
{
    const auto messages = R"([{"id":"Sale","headline":"A"},{"id":"next","headline":"B"}])";
    // Dismissed ids match case-sensitively: Sale is skipped, sale is not.
    EXPECT_EQ (pickId (messages, kVst3Mac, { "Sale" }), "next");
    EXPECT_EQ (pickId (messages, kVst3Mac, { "sale" }), "Sale");
}

TEST (MessageSelection, ChosenFieldsAndLinks)
{
    const auto m = news::pickMessage (manifestOf (R"([{"id":" x ","kind":"alert","headline":" Hi ","body":"b",
        "link":"  https://Shop.Orvastel.com/x  ","link_text":"Go"}])"),
                                      kVst3Mac, "2025-03-07", {});
    // The id and link are trimmed while the headline keeps its spaces; letter case in the link is
    // kept.
    EXPECT_EQ (m, (news::Message { "x", "alert", " Hi ", "b", "https://Shop.Orvastel.com/x", "Go" }));
    const auto refused = news::pickMessage (manifestOf (R"([{"id":"x","headline":"H","link":"http://orvastel.com"}])"),
                                            kVst3Mac, "2025-03-07", {});
    // A refused link is blanked, but the message itself is still chosen.
    EXPECT_EQ (refused.link, "");
    EXPECT_EQ (refused.headline, "H");

    // Anything that is not an object holding a messages array yields an empty message.
    for (const auto* notAManifest : { "[]", "{}", "{\"messages\": {}}", "7" })
        EXPECT_TRUE (news::pickMessage (juce::JSON::parse (notAManifest), kVst3Mac).isEmpty()) << notAManifest;
}

TEST (MessageSelection, LinkAllowed)
{
    struct Case
    {
        const char* url;
        bool allowed;
    } cases[] = {
        { "https://orvastel.com", true },
        { "HTTPS://News.ORVASTEL.com:8443/path?q#f", true },
        { "https://orvastel.com#frag", true },
        { "http://orvastel.com/", false },
        { "https://user@orvastel.com/", false },
        { "https://orvastel.com@evil.example/", false },
        { "https://evil.example/orvastel.com", false },
        { "https://notorvastel.com/", false },
        { "https://orvastel.com.evil.example/", false },
        { "https://orvastel.com\\@evil.example/", false },
        { "https:///orvastel.com", false },
        { "javascript:alert(1)", false },
    };
    // Only https to the domain itself or a subdomain passes, in any letter case and with any port,
    // path, query or fragment. Refused are user info, a backslash, an empty host, the domain used
    // as a prefix, suffix or path, and any other scheme.
    for (const auto& c : cases)
        EXPECT_EQ (news::linkAllowed (c.url), c.allowed) << c.url;
}

TEST (MessageSelection, VersionParts)
{
    struct Case
    {
        const char* text;
        juce::Array<int> parts;
    } cases[] = { { "2.0.0", { 2, 0, 0 } }, { " 1.10beta.3 ", { 1, 10, 3 } }, { "14.x.1", { 14 } },
                  { "v2", { 0 } },          { "", { 0 } },                   { "1..2", { 1 } },
                  { "99999999999999.1", { INT_MAX, 1 } } };
    // Spaces are trimmed and each part takes its leading digits, so "10beta" gives 10. Parsing
    // stops at the first part without digits ("14.x.1", "1..2"), an empty result becomes {0}, and
    // an overflowing part is clamped to INT_MAX.
    for (const auto& c : cases)
        EXPECT_EQ (news::versionParts (c.text), c.parts) << c.text;
    // Missing parts count as zero, so 2 equals 2.0.0.
    EXPECT_EQ (news::compareVersions (news::versionParts ("2"), news::versionParts ("2.0.0")), 0);
    EXPECT_LT (news::compareVersions (news::versionParts ("1.9.9"), news::versionParts ("2")), 0);
}

TEST (MessageSelection, OsVersionRun)
{
    // Takes the first run of digits and dots: 14.4.1 from the OS name, 6.1.0 stopping at the dash,
    // 5 with the leading dot dropped, and 0 when there are no digits.
    EXPECT_EQ (news::leadingVersionRun ("Mac OSX 14.4.1"), "14.4.1");
    EXPECT_EQ (news::leadingVersionRun ("6.1.0-28-amd64"), "6.1.0");
    EXPECT_EQ (news::leadingVersionRun ("Linux"), "0");
    EXPECT_EQ (news::leadingVersionRun (".5 x"), "5");
    // The machine running the tests must yield a real number here.
    EXPECT_NE (news::osVersionNumber(), "0");
}

TEST (MessageSelection, ListAllows)
{
    const auto targets = juce::JSON::parse (R"({"a":[],"b":["X","y"],"c":"Z","d":true,"e":{}})");
    // A missing key or an empty array allows any value, and arrays and single strings match
    // without regard to case. A boolean or an object refuses even an empty value.
    EXPECT_TRUE (news::listAllows (targets, "missing", "q"));
    EXPECT_TRUE (news::listAllows (targets, "a", "q"));
    EXPECT_TRUE (news::listAllows (targets, "b", "x"));
    EXPECT_FALSE (news::listAllows (targets, "b", "q"));
    EXPECT_TRUE (news::listAllows (targets, "c", "z"));
    EXPECT_FALSE (news::listAllows (targets, "d", "true"));
    EXPECT_FALSE (news::listAllows (targets, "e", ""));
}

TEST (ManifestGate, SizeAndDepthLimits)
{
    // Builds an object of exactly size bytes: braces around size - 2 spaces.
    auto padded = [] (size_t size) {
        std::string s = "{}";
        s.insert (1, size - 2, ' ');
        return s;
    };
    // Puts depth - 1 bracket pairs inside the object, so the whole text nests depth levels; with
    // inString the brackets sit inside a string value.
    auto nested = [] (int depth, bool inString) {
        const std::string open (static_cast<size_t> (depth - 1), '['), close (static_cast<size_t> (depth - 1), ']');
        return inString ? "{\"a\": \"" + open + close + "\"}" : "{\"a\": " + open + close + "}";
    };
    struct Case
    {
        std::string body;
        bool accepted;
    } cases[] = { { padded (262144), true },   { padded (262145), false },     { "", false },
                  { "[]", false },             { "{\"a\":", false },          { nested (32, false), true },
                  { nested (33, false), false }, { nested (33, true), false }, { nested (32, true), true },
                  { "{\"a\": \"\xff\"}", false }, { "{\"a\": -333333333333333333333333, \"b\": 1e400}", false },
                  { "{\"a\": -333333333333333333333333}", true } };
    // The body may be at most 262144 bytes and nest at most 32 levels, and brackets inside a
    // string count toward that depth too. Empty, top-level-array and cut-off bodies are refused,
    // as are invalid UTF-8 and a number out of double range such as 1e400, while a huge integer
    // alone passes.
    for (const auto& c : cases)
        EXPECT_EQ (news::parseManifestBody (c.body.data(), c.body.size()).getDynamicObject() != nullptr, c.accepted)
            << c.body.size() << " bytes: " << c.body.substr (0, 40);
}

using DismissedIds = NewsStateTest;

TEST_F (DismissedIds, ReadInFileOrder)
{
    // With no seen file yet there are no dismissed ids.
    EXPECT_TRUE (news::dismissedIds().isEmpty());
    writeText (news::kSeenFile, R"({"dismissed": ["b", "a", 3]})");
    // File order is kept, and a number entry comes back as its text.
    EXPECT_EQ (news::dismissedIds(), juce::StringArray ({ "b", "a", "3" }));
    writeText (news::kSeenFile, R"({"dismissed": "a"})");
    // A dismissed value that is not an array counts as none.
    EXPECT_TRUE (news::dismissedIds().isEmpty());
    writeText (news::kSeenFile, R"({"dismissed": ["Sale"]})");
    const auto m = news::pickMessage (manifestOf (R"([{"id":"Sale","headline":"A"},{"id":"b","headline":"B"}])"),
                                      kVst3Mac);
    // The shorter pickMessage form reads the seen file, so Sale is skipped.
    EXPECT_EQ (m.id, "b");
}

TEST_F (DismissedIds, TwoHundredKeepTheNewest)
{
    juce::Array<juce::var> ids;
    for (int i = 0; i < 200; ++i)
        ids.add ("id" + juce::String (i));
    // The var below holds the object by reference count, so no delete is needed.
    auto* seen = new juce::DynamicObject();
    seen->setProperty ("dismissed", ids);
    news::writeJson (file (news::kSeenFile), juce::var (seen));

    news::addDismissedId ("id7"); // already there: nothing moves
    EXPECT_EQ (news::dismissedIds().size(), 200);
    EXPECT_EQ (news::dismissedIds()[0], "id0");
    // At the 200 cap a new id drops the oldest, id0, and goes to the end.
    news::addDismissedId ("new");
    const auto now = news::dismissedIds();
    ASSERT_EQ (now.size(), 200);
    EXPECT_EQ (now[0], "id1");
    EXPECT_EQ (now[199], "new");
}
