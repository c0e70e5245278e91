// The About overlay: its switches and the settings file, the card's edges,
// the version line, and opening it from the editor.
#include "plugin/editor/AboutOverlay.h"
#include "plugin/news/Report.h"
#include "tests/editor/GuiFixture.h"
#include "tests/editor/NewsScratch.h"

using talwick::test::NewsScratchTest;
namespace news = talwick::news;

namespace
{
class AboutTest : public NewsScratchTest
{
protected:
    juce::var settings() const { return news::readJson (file (news::kSettingsFile)); }

    talwick::TalwickLookAndFeel lnf;
};
} // namespace

TEST_F (AboutTest, SwitchesWriteTheFlagsAndKeepOtherKeys)
{
    file (news::kSettingsFile).replaceWithText (R"({"news": true, "theme": "dark"})");
    talwick::AboutOverlay about (lnf);
    EXPECT_TRUE (about.getNewsToggle().getToggleState());
    EXPECT_FALSE (about.getAnalyticsToggle().getToggleState()); // default off
    EXPECT_FALSE (about.isVisible());

    about.getNewsToggle().triggerClick();
    about.getAnalyticsToggle().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    const auto s = settings();
    EXPECT_FALSE ((bool) s["news"]);
    EXPECT_TRUE ((bool) s["analytics"]);
    EXPECT_EQ (s["theme"].toString(), "dark");
    EXPECT_FALSE (news::settingFlag ("news", true));
    EXPECT_TRUE (news::settingFlag ("analytics", false));
}

TEST_F (AboutTest, ShowingRereadsTheFile)
{
    talwick::AboutOverlay about (lnf);
    EXPECT_FALSE (about.getNewsToggle().getToggleState()); // the scratch state has notices off
    // Another instance changes the file while this card is hidden.
    file (news::kSettingsFile).replaceWithText (R"({"news": true, "analytics": true})");
    about.setVisible (true);
    EXPECT_TRUE (about.getNewsToggle().getToggleState());
    EXPECT_TRUE (about.getAnalyticsToggle().getToggleState());
}

TEST_F (AboutTest, CardAndTogglesFollowTheSize)
{
    const struct
    {
        int w, h;
        juce::Rectangle<float> card;
        juce::Rectangle<int> news, analytics;
    } cases[] = {
        { 1240, 660, { 410, 180, 420, 300 }, { 440, 330, 360, 22 }, { 440, 356, 360, 22 } },
        // Half-pixel card: the framework's rounding takes halves to even.
        { 941, 501, { 260.5f, 100.5f, 420, 300 }, { 290, 250, 360, 22 }, { 290, 276, 360, 22 } },
        // Narrower than the card: it starts left of 0 and the toggles follow.
        { 300, 500, { -60, 100, 420, 300 }, { -30, 250, 360, 22 }, { -30, 276, 360, 22 } },
    };
    talwick::AboutOverlay about (lnf);
    for (const auto& c : cases)
    {
        about.setSize (c.w, c.h);
        EXPECT_EQ (about.getCard(), c.card) << c.w;
        EXPECT_EQ (about.getNewsToggle().getBounds(), c.news) << c.w;
        EXPECT_EQ (about.getAnalyticsToggle().getBounds(), c.analytics) << c.w;
    }
}

TEST_F (AboutTest, VersionLine)
{
    EXPECT_TRUE (news::pluginVersion().matchesWildcard ("*.*.*", false)) << news::pluginVersion();
    EXPECT_EQ (talwick::AboutOverlay::versionText(), "v" + news::pluginVersion());
}

TEST_F (AboutTest, TheEditorsButtonOpensItAndAClickOutsideTheCardClosesIt)
{
    auto session = talwick::test::openEditor (juce::Point<int> (1240, 660));
    auto& about = session->getEditor().getAbout();
    ASSERT_FALSE (about.isVisible());

    // The card spans x 410..830 and y 180..480 in a 1240 x 660 editor.
    const struct
    {
        juce::Point<float> at;
        bool staysOpen;
    } cases[] = {
        { { 410.0f, 300.0f }, true },  // left edge: inside
        { { 620.0f, 180.0f }, true },  // top edge: inside
        { { 829.0f, 479.0f }, true },
        { { 830.0f, 300.0f }, false }, // right edge: outside
        { { 620.0f, 480.0f }, false }, // bottom edge: outside
        { { 20.0f, 620.0f }, false },
    };
    for (const auto& c : cases)
    {
        session->click (talwick::test::centreOf (*session, "aboutButton"));
        ASSERT_TRUE (about.isVisible());
        session->click (c.at);
        EXPECT_EQ (about.isVisible(), c.staysOpen) << c.at.toString();
        about.setVisible (false);
    }

    // The switches work through the editor as well.
    session->click (talwick::test::centreOf (*session, "aboutButton"));
    session->click (talwick::test::centreOf (*session, "about.analyticsToggle"));
    EXPECT_TRUE (about.isVisible());
    EXPECT_TRUE (news::settingFlag ("analytics", false));
}

TEST_F (AboutTest, DrawsTheDimmedEditorAndTheCard)
{
    talwick::AboutOverlay about (lnf);
    about.setSize (1240, 660);
    juce::Image image (juce::Image::ARGB, 1240, 660, true);
    {
        juce::Graphics g (image);
        about.paintEntireComponent (g, true);
    }
    // Outside the card: black at 0x99 over nothing.
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colours::black.withAlpha ((juce::uint8) 0x99));
    // Deep in the card's lower half (below the gloss, clear of text): the
    // face's gradient, 0xff1b2532 at the top to 0xff0d131c at the bottom.
    const auto face = image.getPixelAt (412 + 4, 180 + 250);
    const auto expected = juce::Colour (0xff1b2532).interpolatedWith (juce::Colour (0xff0d131c), 250.0f / 300.0f);
    EXPECT_NEAR (face.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (face.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR (face.getBlue(), expected.getBlue(), 2);
    EXPECT_EQ (face.getAlpha(), 255);
}
