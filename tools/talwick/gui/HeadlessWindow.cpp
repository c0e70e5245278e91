/*
 * Gives a component a top-level window with a peer that draws nothing, so the framework's mouse
 * dispatch, coordinate mapping and repaint requests work without a display. The window hosts the
 * content at its origin and keeps its size equal to the content's. sendMouse hands synthetic
 * events to that peer, and takeDirtyRegion collects the areas the peer recorded for repainting.
 */
#include "tools/talwick/gui/HeadlessWindow.h"

namespace talwick::cli
{
class HeadlessWindow::Peer : public juce::ComponentPeer
{
public:
    Peer (juce::Component& c, int flags) : juce::ComponentPeer (c, flags) {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    // Bounds are only stored. Global coordinates are local ones shifted by the window's position,
    // and contains tests against the window's size from (0, 0).
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> localPos, bool) const override { return bounds.withZeroOrigin().contains (localPos); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return true; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    // Repaints are recorded instead of drawn, and nothing paints them out. The list only grows
    // until takeDirtyRegion empties it.
    void repaint (const juce::Rectangle<int>& area) override { dirty.add (area); }
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }

    juce::Rectangle<int> bounds;
    juce::RectangleList<int> dirty;
};

HeadlessWindow::HeadlessWindow (juce::Component& c) : content (c)
{
    setOpaque (true);
    addAndMakeVisible (content);
    content.setTopLeftPosition (0, 0);
    setSize (content.getWidth(), content.getHeight());
    // addToDesktop makes the framework call createNewPeer, which installs the Peer above. This
    // must happen after setSize, so the peer starts with the content's size.
    addToDesktop (0);
    setVisible (true);
}

HeadlessWindow::~HeadlessWindow()
{
    removeFromDesktop();
    removeChildComponent (&content);
}

juce::ComponentPeer* HeadlessWindow::createNewPeer (int styleFlags, void*)
{
    // A raw pointer to the peer is kept so takeDirtyRegion can reach its list; the framework holds
    // the peer itself.
    peer = new Peer (*this, styleFlags);
    return peer;
}

void HeadlessWindow::childBoundsChanged (juce::Component* child)
{
    if (child == &content)
        setSize (content.getWidth(), content.getHeight());
}

void HeadlessWindow::sendMouse (juce::Point<float> position, juce::ModifierKeys mods, juce::int64 timeMs)
{
    // If the window has no peer, the event is dropped.
    if (auto* p = getPeer())
    {
        // Handlers read the held keys from here, as they would after a
        // native event.
        juce::ModifierKeys::currentModifiers = mods;
        p->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, timeMs);
    }
}

juce::RectangleList<int> HeadlessWindow::takeDirtyRegion()
{
    juce::RectangleList<int> region;
    // swapWith leaves the peer's list empty, so each call returns only the areas added since the
    // previous call.
    if (getPeer() != nullptr && peer != nullptr)
        region.swapWith (peer->dirty);
    return region;
}
} // namespace talwick::cli
