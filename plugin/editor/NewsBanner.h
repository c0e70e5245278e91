#pragma once

#include "plugin/news/MessageSelection.h"
#include "plugin/style/TalwickLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace talwick
{
// The one-line notice strip under the header: a coloured dot, the headline
// (and body), an optional link button and an "x" that dismisses the notice
// for good. Invisible while it has nothing to show, and the editor then lays
// out as if it were absent.
class NewsBanner : public juce::Component
{
public:
    explicit NewsBanner (TalwickLookAndFeel&);

    // Installs a message, or hides the banner for an empty one. A message
    // with the id already shown is not re-applied. True when the banner's
    // visibility changed, so the editor knows to lay itself out again.
    bool show (const news::Message&);

    // Called after the user dismissed a notice.
    std::function<void()> onDismissed;

    // Opens a link in the default browser; tests replace it.
    std::function<void (const juce::URL&)> openLink = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

    const news::Message& getMessage() const { return message; }
    juce::TextButton& getLinkButton() { return linkButton; }
    juce::TextButton& getDismissButton() { return dismissButton; }

    // The text rectangle paint() uses, for tests.
    juce::Rectangle<int> textArea() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr juce::uint32 kAlertDot = 0xffe08b6a;

private:
    bool hasContent() const { return message.id.isNotEmpty() && message.headline.isNotEmpty(); }
    void openStoredLink();
    void dismiss();

    TalwickLookAndFeel& lookAndFeel;
    news::Message message;
    juce::TextButton linkButton;
    juce::TextButton dismissButton { "x" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsBanner)
};
} // namespace talwick
