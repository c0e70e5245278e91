// The news banner: what show() installs, dismissal, link checks, layout and
// its drawing; and the editor's side (poll, placement, re-layout).
#include "plugin/editor/NewsBanner.h"
#include "plugin/news/MessageSelection.h"
#include "plugin/style/Colours.h"
#include "tests/editor/GuiFixture.h"
#include "tests/editor/NewsScratch.h"

using talwick::NewsBanner;
using talwick::test::NewsScratchTest;
namespace news = talwick::news;

namespace
{
// Editor tests never see the user's real news state or the network.
class OfflineNewsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { talwick::test::useScratchNewsState ("default"); }
};
[[maybe_unused]] ::testing::Environment* const offlineNews = ::testing::AddGlobalTestEnvironment (new OfflineNewsEnvironment);

news::Message message (const juce::String& id, const juce::String& headline, const juce::String& link = {},
                       const juce::String& linkText = {}, const juce::String& kind = "info", const juce::String& body = {})
{
    return { id, kind, headline, body, link, linkText };
}

class BannerTest : public NewsScratchTest
{
protected:
    void SetUp() override
    {
        NewsScratchTest::SetUp();
        banner.setBounds (0, 0, 600, 28);
        banner.openLink = [this] (const juce::URL& url) { opened.add (url.toString (true)); };
        banner.onDismissed = [this] { ++dismissals; };
    }

    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, banner.getWidth(), banner.getHeight(), true);
        juce::Graphics g (image);
        banner.paintEntireComponent (g, true);
        return image;
    }

    talwick::TalwickLookAndFeel lnf;
    NewsBanner banner { lnf };
    juce::StringArray opened;
    int dismissals = 0;
};
} // namespace

TEST_F (BannerTest, ShowInstallsHidesAndIgnoresTheSameId)
{
    EXPECT_FALSE (banner.show ({})); // empty while hidden: nothing changes
    EXPECT_FALSE (banner.isVisible());

    EXPECT_TRUE (banner.show (message ("m1", "Hello", "https://orvastel.com/x")));
    EXPECT_TRUE (banner.isVisible());
    EXPECT_TRUE (banner.getLinkButton().isVisible());
    EXPECT_EQ (banner.getLinkButton().getButtonText(), "Open"); // no link text
    EXPECT_TRUE (banner.getDismissButton().isVisible());

    // Re-published with a new headline: the old text stays.
    EXPECT_FALSE (banner.show (message ("m1", "Changed", "", "Read")));
    EXPECT_EQ (banner.getMessage().headline, "Hello");

    EXPECT_FALSE (banner.show (message ("m2", "Other", "", "Read"))); // still visible
    EXPECT_EQ (banner.getMessage().headline, "Other");
    EXPECT_FALSE (banner.getLinkButton().isVisible());
    EXPECT_EQ (banner.getLinkButton().getButtonText(), "Read");

    EXPECT_TRUE (banner.show (message ("m3", ""))); // no headline: hidden
    EXPECT_FALSE (banner.isVisible());
    EXPECT_TRUE (banner.show (message ("m4", "Back")));
    EXPECT_TRUE (banner.show ({}));
    EXPECT_FALSE (banner.isVisible());
    EXPECT_TRUE (banner.getMessage().headline.isEmpty());
}

TEST_F (BannerTest, LayoutOfButtonsAndText)
{
    banner.show (message ("m", "Hello", "https://orvastel.com/x"));
    // r = (6, 4, 588, 20); "x" = its right 22 px less 1 and 2; the link takes
    // min(562 / 3, 140) px after a 4 px gap.
    EXPECT_EQ (banner.getDismissButton().getBounds(), juce::Rectangle<int> (573, 6, 20, 16));
    EXPECT_EQ (banner.getLinkButton().getBounds(), juce::Rectangle<int> (429, 6, 138, 16));
    // Text from x 27, as wide as 598 - 26 less (600 - 573) + 138 + 6.
    EXPECT_EQ (banner.textArea(), juce::Rectangle<int> (27, 1, 401, 26));

    banner.show (message ("n", "No link"));
    EXPECT_EQ (banner.textArea().getWidth(), 598 - 26 - 27);
}

TEST_F (BannerTest, LinksOpenOnlyWhenAllowed)
{
    const struct
    {
        const char* link;
        bool opens;
    } cases[] = {
        { "https://orvastel.com/news", true },
        { "https://WWW.Orvastel.com:443/a", true },
        { "http://orvastel.com/news", false },
        { "https://orvastel.com@evil.example/", false },
        { "https://evil.example/orvastel.com", false },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        opened.clear();
        banner.show (message ("id" + juce::String (n++), "Hi", c.link));
        banner.getLinkButton().triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_EQ (opened.size(), c.opens ? 1 : 0) << c.link;
    }
}

TEST_F (BannerTest, DismissRecordsTheIdAndKeepsTheNewest200)
{
    juce::Array<juce::var> ids;
    for (int i = 0; i < 200; ++i)
        ids.add ("old" + juce::String (i));
    auto* seen = new juce::DynamicObject();
    seen->setProperty ("dismissed", ids);
    ASSERT_TRUE (news::writeJson (file (news::kSeenFile), juce::var (seen)));

    banner.show (message ("fresh", "Hello"));
    banner.getDismissButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    EXPECT_FALSE (banner.isVisible());
    EXPECT_EQ (dismissals, 1);
    EXPECT_TRUE (banner.getMessage().id.isEmpty());
    const auto stored = news::dismissedIds();
    ASSERT_EQ (stored.size(), 200);
    EXPECT_EQ (stored[0], "old1");
    EXPECT_EQ (stored[199], "fresh");
}

TEST_F (BannerTest, DotColourFollowsTheKind)
{
    const struct
    {
        const char* kind;
        juce::Colour dot;
    } cases[] = { { "alert", juce::Colour (NewsBanner::kAlertDot) },
                  { "ALERT", juce::Colour (NewsBanner::kAlertDot) },
                  { "info", talwick::colours::accent } };
    int n = 0;
    for (const auto& c : cases)
    {
        banner.show (message ("k" + juce::String (n++), "Hi", "", "", c.kind));
        const auto image = render();
        // The dot spans x 11..19 and y 10..18 in a 28 px banner.
        EXPECT_EQ (image.getPixelAt (15, 14), c.dot) << c.kind;
        // Beside it: the panel's dark gradient, not the dot.
        EXPECT_LT (image.getPixelAt (24, 14).getBrightness(), 0.3f) << c.kind;
    }
    EXPECT_TRUE (render().isValid());
    banner.show ({});
    EXPECT_EQ (render().getPixelAt (15, 14).getAlpha(), 0); // nothing drawn when empty
}

//==============================================================================
namespace
{
// A cached manifest that the service publishes without going online: the
// next check lies a day ahead.
void cacheManifest (const juce::File& dir, const juce::String& messagesJson)
{
    auto* cache = new juce::DynamicObject();
    cache->setProperty ("manifest", juce::JSON::parse ("{\"messages\": " + messagesJson + "}"));
    cache->setProperty ("etag", "");
    cache->setProperty ("next_check", news::nowSeconds() + 86400.0);
    cache->setProperty ("failures", 0);
    ASSERT_TRUE (news::writeJson (dir.getChildFile (news::kCacheFile), juce::var (cache)));
}
} // namespace

using EditorBannerTest = NewsScratchTest;

TEST_F (EditorBannerTest, CachedNoticeMovesTheLayoutAndDismissRestoresIt)
{
    juce::Rectangle<int> combWithout;
    int rebuildsWithout = 0;
    {
        auto plainSession = talwick::test::openEditor (juce::Point<int> (1240, 660));
        plainSession->ticks (1);
        combWithout = talwick::test::boundsOf (*plainSession, "eqView");
        rebuildsWithout = plainSession->getEditor().getBackground().getRebuildCount();
        EXPECT_FALSE (plainSession->getEditor().getBanner().isVisible());
    }

    news::setSettingFlag ("news", true);
    cacheManifest (dir, R"([{"id":"welcome","kind":"info","headline":"Version 2 is out","body":"See what changed",
                            "link":"https://orvastel.com/talwick","link_text":"Read more"}])");
    auto session = talwick::test::openEditor (juce::Point<int> (1240, 660));
    session->ticks (1);
    // The panels behind the controls are redrawn for the new layout.
    const int rebuildsShown = session->getEditor().getBackground().getRebuildCount();
    EXPECT_EQ (rebuildsShown, rebuildsWithout + 1);
    auto& banner = session->getEditor().getBanner();
    ASSERT_TRUE (banner.isVisible());
    EXPECT_EQ (banner.getMessage().headline, "Version 2 is out");
    EXPECT_EQ (banner.getLinkButton().getButtonText(), "Read more");
    // Header 32 + 10, a 4 px gap, then 28 px of banner at full content width.
    EXPECT_EQ (talwick::test::boundsOf (*session, "banner"), juce::Rectangle<int> (10, 46, 1220, 28));
    const auto comb = talwick::test::boundsOf (*session, "eqView");
    EXPECT_EQ (comb.getY(), combWithout.getY() + 32);
    EXPECT_EQ (comb.getHeight(), combWithout.getHeight() - 32);

    session->click (talwick::test::centreOf (*session, "banner.dismissButton"));
    EXPECT_FALSE (banner.isVisible());
    EXPECT_EQ (talwick::test::boundsOf (*session, "eqView"), combWithout);
    EXPECT_EQ (session->getEditor().getBackground().getRebuildCount(), rebuildsShown + 1);
    EXPECT_EQ (news::dismissedIds(), juce::StringArray ("welcome"));
}

TEST_F (BannerTest, LongTextStopsBeforeTheButtons)
{
    juce::String longText;
    for (int i = 0; i < 40; ++i)
        longText << "WWWWW ";
    banner.show (message ("long", longText, "https://orvastel.com/x", "Read more", "info", longText));
    const auto image = render();
    const auto text = banner.textArea();
    // Between the two buttons only the dark panel shows: the text is cut
    // (with an ellipsis) inside its own area, which ends at the link button.
    EXPECT_EQ (text.getRight(), banner.getLinkButton().getX() - 1);
    for (int x = banner.getLinkButton().getRight() + 1; x < banner.getDismissButton().getX() - 1; ++x)
        for (int y = 6; y < 22; ++y)
            ASSERT_LT (image.getPixelAt (x, y).getBrightness(), 0.3f) << x << "," << y;
    // And the text area itself holds text-coloured ink near its end.
    float brightest = 0.0f;
    for (int x = text.getRight() - 40; x < text.getRight(); ++x)
        for (int y = 6; y < 22; ++y)
            brightest = juce::jmax (brightest, image.getPixelAt (x, y).getBrightness());
    EXPECT_GT (brightest, 0.6f);
}
