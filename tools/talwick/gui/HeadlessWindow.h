#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talwick::cli
{
// A top-level window without a screen: it has a peer of its own, so the
// framework's mouse handling (enter/exit, clicks, drags, double clicks,
// listeners) runs exactly as in a host, and it records what was asked to
// repaint instead of drawing it.
class HeadlessWindow : public juce::Component
{
public:
    // Hosts content at (0, 0) and follows its size.
    explicit HeadlessWindow (juce::Component& content);
    ~HeadlessWindow() override;

    // Delivers one mouse event at a point of the content, as a native
    // window would (buttons and modifiers held in mods).
    void sendMouse (juce::Point<float> position, juce::ModifierKeys mods, juce::int64 timeMs);

    // Areas invalidated since the last call, in window pixels.
    juce::RectangleList<int> takeDirtyRegion();

    void childBoundsChanged (juce::Component*) override;

protected:
    juce::ComponentPeer* createNewPeer (int styleFlags, void* nativeWindowToAttachTo) override;

private:
    class Peer;
    juce::Component& content;
    Peer* peer = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadlessWindow)
};
} // namespace talwick::cli
