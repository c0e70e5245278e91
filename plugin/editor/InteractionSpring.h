#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <map>

namespace talwick
{
// Gives every text button a small physical response through component
// transforms: it grows slightly (with a little overshoot) under the mouse and
// shrinks while pressed, easing back when released or left. No button class
// needs to know about it. The editor attaches it once, after building its
// children; buttons created later are not animated.
class InteractionSpring : public juce::Timer, public juce::MouseListener
{
public:
    static constexpr float kPressedScale = 0.965f;
    static constexpr float kHoveredScale = 1.045f;
    static constexpr float kIdleScale = 1.0f;
    static constexpr int kTickMs = 16;

    struct State
    {
        juce::WeakReference<juce::Component> component;
        float scale = 1.0f;
        float from = 1.0f, to = 1.0f;
        float t = 1.0f; // animation progress, 1 = finished
        bool overshoot = false;
        bool hovered = false, pressed = false;
    };

    InteractionSpring() = default;
    ~InteractionSpring() override;

    // Listens to c if it is a text button, then to every descendant that is.
    void attachAll (juce::Component& c);

    // Current scale of a button, 1 when idle or not attached.
    float scaleOf (const juce::Component*) const;

    // The entry of an attached button, or nullptr.
    const State* stateOf (const juce::Component*) const;

    void retarget (juce::Component* c, State& s);

    // Eased progress for animation progress t in 0..1. The overshoot curve
    // peaks at 1.1 at t = 0.55 and settles back to 1.
    static float easedProgress (float t, bool overshoot);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void timerCallback() override;

private:
    State* entryFor (const juce::MouseEvent&);

    std::map<juce::Component*, State> states;

    JUCE_DECLARE_NON_COPYABLE (InteractionSpring)
};
} // namespace talwick
