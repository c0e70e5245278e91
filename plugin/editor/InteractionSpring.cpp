#include "plugin/editor/InteractionSpring.h"

#include <cmath>

namespace talwick
{
namespace
{
// Ten 16 ms ticks per animation, about 160 ms.
constexpr float kStep = 0.10416667f;
} // namespace

// The overshoot curve rises to 1.1 at 55 % of the animation and settles back
// to 1, which reads as a soft spring.
float InteractionSpring::easedProgress (float t, bool overshoot)
{
    if (! overshoot)
        return 1.0f - (1.0f - t) * (1.0f - t);

    if (t < 0.55f)
    {
        const float u = 1.0f - t / 0.55f;
        return 1.1f * (1.0f - u * u);
    }

    const float u = 1.0f - (t - 0.55f) / 0.45f;
    return 1.0f + 0.1f * u * u;
}

InteractionSpring::~InteractionSpring()
{
    stopTimer();

    for (auto& [component, state] : states)
        if (auto* c = state.component.get())
            c->removeMouseListener (this);
}

void InteractionSpring::attachAll (juce::Component& c)
{
    if (dynamic_cast<juce::TextButton*> (&c) != nullptr)
    {
        c.removeMouseListener (this); // attaching twice must not double the events
        c.addMouseListener (this, false);
        State fresh;
        // Kept from the start (not only from the first animation) so the
        // destructor can unhook itself from buttons that outlive it.
        fresh.component = &c;
        states[&c] = fresh;
    }

    for (auto* child : c.getChildren())
        attachAll (*child);
}

float InteractionSpring::scaleOf (const juce::Component* c) const
{
    const auto* s = stateOf (c);
    return s != nullptr ? s->scale : 1.0f;
}

const InteractionSpring::State* InteractionSpring::stateOf (const juce::Component* c) const
{
    const auto it = states.find (const_cast<juce::Component*> (c));
    return it != states.end() ? &it->second : nullptr;
}

InteractionSpring::State* InteractionSpring::entryFor (const juce::MouseEvent& e)
{
    const auto it = states.find (e.eventComponent);
    return it != states.end() ? &it->second : nullptr;
}

void InteractionSpring::retarget (juce::Component* c, State& s)
{
    const float target = s.pressed ? kPressedScale : (s.hovered ? kHoveredScale : kIdleScale);

    if (target == s.to)
        return; // a running animation toward the same target just continues

    s.component = c;
    s.from = s.scale;
    s.to = target;
    s.t = 0.0f;
    // Only a clear growth (such as entering) overshoots.
    s.overshoot = ! s.pressed && s.from < target - 0.02f;
    startTimer (kTickMs);
}

void InteractionSpring::mouseEnter (const juce::MouseEvent& e)
{
    if (auto* s = entryFor (e))
    {
        s->hovered = true;
        retarget (e.eventComponent, *s);
    }
}

void InteractionSpring::mouseExit (const juce::MouseEvent& e)
{
    if (auto* s = entryFor (e))
    {
        s->hovered = false;
        retarget (e.eventComponent, *s);
    }
}

void InteractionSpring::mouseDown (const juce::MouseEvent& e)
{
    if (auto* s = entryFor (e))
    {
        s->pressed = true;
        retarget (e.eventComponent, *s);
    }
}

void InteractionSpring::mouseUp (const juce::MouseEvent& e)
{
    if (auto* s = entryFor (e))
    {
        s->pressed = false;
        retarget (e.eventComponent, *s);
    }
}

void InteractionSpring::timerCallback()
{
    bool animating = false;

    for (auto& [key, s] : states)
    {
        if (s.t >= 1.0f)
            continue;

        auto* c = s.component.get();

        if (c == nullptr)
        {
            s.t = 1.0f;
            continue;
        }

        s.t = std::min (s.t + kStep, 1.0f);
        s.scale = s.from + (s.to - s.from) * easedProgress (s.t, s.overshoot);

        const auto b = c->getBounds().toFloat();
        const float cx = b.getX() + b.getWidth() * 0.5f;
        const float cy = b.getY() + b.getHeight() * 0.5f;
        c->setTransform (juce::AffineTransform (s.scale, 0.0f, cx * (1.0f - s.scale),
                                                0.0f, s.scale, cy * (1.0f - s.scale)));

        if (s.t < 1.0f)
            animating = true;
    }

    if (! animating)
        stopTimer();
}
} // namespace talwick
