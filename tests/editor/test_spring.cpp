/*
 * Tests drive an InteractionSpring by hand, with no message loop running. Synthetic mouse events
 * go straight to its listener methods, `timerCallback` is called directly, and `scaleOf` is
 * sampled after each tick. A Fixture attaches the spring to an editor that holds one TextButton,
 * and `settle` gathers the per-tick scales into a Run for extreme-value checks. The tests cover
 * the eased curve's values, a full enter/down/up/exit gesture, repeated targets keeping their
 * progress, a destroyed button stopping the timer, and which children `attachAll` picks up.
 */
#include "plugin/editor/InteractionSpring.h"

#include <gtest/gtest.h>

namespace
{
using talwick::InteractionSpring;

enum class Mouse { enter, exit, down, up };

// Sends one synthetic mouse event from `button` to the spring, as the
// button's mouse-listener list would.
void send (InteractionSpring& spring, juce::Component& button, Mouse what)
{
    // Both the event component and the originator are `button`, so the spring sees the event as
    // coming from that button; position, pressure and times are left at zero or defaults.
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                              &button, &button, juce::Time(), {}, juce::Time(), 1, false);
    switch (what)
    {
        case Mouse::enter: spring.mouseEnter (e); break;
        case Mouse::exit:  spring.mouseExit (e); break;
        case Mouse::down:  spring.mouseDown (e); break;
        case Mouse::up:    spring.mouseUp (e); break;
    }
}

// Holds the scale read after each tick; `min` and `max` dereference the first element, so they
// need at least one sample.
struct Run
{
    std::vector<float> scales;
    float min() const { return *std::min_element (scales.begin(), scales.end()); }
    float max() const { return *std::max_element (scales.begin(), scales.end()); }
};

// Ticks the timer by hand until it stops (at most 40 ticks).
Run settle (InteractionSpring& spring, const juce::Component& button)
{
    Run run;
    // The 40-tick cap ends the loop even if the timer keeps running; the gesture test expects only
    // 10 ticks.
    for (int i = 0; i < 40 && spring.isTimerRunning(); ++i)
    {
        spring.timerCallback();
        run.scales.push_back (spring.scaleOf (&button));
    }
    return run;
}

struct Fixture
{
    juce::Component editor;
    juce::TextButton button { "SOLO" };
    InteractionSpring spring;

    Fixture()
    {
        editor.setSize (300, 200);
        editor.addAndMakeVisible (button);
        button.setBounds (100, 50, 80, 28);
        // The button is added before `attachAll`, which searches the editor's children as they are
        // at that moment.
        spring.attachAll (editor);
    }
};
} // namespace

TEST (InteractionSpring, OvershootCurvePeaksAtFiftyFivePercent)
{
    // The overshoot curve reaches 1.1 at t = 0.55 and lands on 1.0 at the end, while the plain
    // curve gives 0.75 at the halfway point.
    EXPECT_FLOAT_EQ (InteractionSpring::easedProgress (0.55f, true), 1.1f);
    EXPECT_FLOAT_EQ (InteractionSpring::easedProgress (1.0f, true), 1.0f);
    EXPECT_FLOAT_EQ (InteractionSpring::easedProgress (0.5f, false), 0.75f);
    for (float t = 0.0f; t <= 1.0f; t += 0.01f)
        EXPECT_LE (InteractionSpring::easedProgress (t, true), 1.1f + 1e-6f);
    // The peaks the curve implies for entering and for releasing while hovered.
    EXPECT_NEAR (1.0f + 0.045f * InteractionSpring::easedProgress (0.55f, true), 1.0495f, 1e-6f);
    // A release starts from the pressed scale 0.965 and heads for the hover scale 1.045, a span of
    // 0.08, so 0.965 + 0.08 × 1.1 = 1.053.
    EXPECT_NEAR (0.965f + 0.08f * InteractionSpring::easedProgress (0.55f, true), 1.053f, 1e-6f);
}

TEST (InteractionSpring, GestureSequenceFollowsTheCurve)
{
    // Each step: the event, the scale it settles at, the extremes reached on
    // the way (sampled at the 16 ms ticks, so just under the curve's peak).
    struct Step { Mouse event; float settled, lowest, highest; bool overshoots; };
    // The steps run in order on one fixture, each starting from the previous step's settled scale:
    // 1.0 → 1.045 → 0.965 → 1.045 → 1.0.
    const Step steps[] = {
        { Mouse::enter, 1.045f, 1.0f, 1.0495f, true },
        { Mouse::down, 0.965f, 0.965f, 1.045f, false },
        { Mouse::up, 1.045f, 0.965f, 1.053f, true }, // released while still hovered
        { Mouse::exit, 1.0f, 1.0f, 1.045f, false },
    };

    Fixture f;
    for (const auto& step : steps)
    {
        SCOPED_TRACE ((int) step.event);
        send (f.spring, f.button, step.event);
        ASSERT_TRUE (f.spring.isTimerRunning());
        const auto run = settle (f.spring, f.button);

        // Ten ticks at 16 ms each come to about 160 ms, including the tick on which the timer
        // stops.
        EXPECT_EQ (run.scales.size(), 10u); // about 160 ms
        EXPECT_FALSE (f.spring.isTimerRunning());
        EXPECT_FLOAT_EQ (run.scales.back(), step.settled);
        EXPECT_GE (run.min(), step.lowest - 1e-5f);
        EXPECT_LE (run.max(), step.highest + 1e-5f);
        if (step.overshoots)
        {
            // Only overshooting steps check that the sampled peak comes close to the curve's peak;
            // ticks can miss the exact t = 0.55 point, hence the 0.0003 tolerance.
            EXPECT_NEAR (run.max(), step.highest, 0.0003f);
        }
    }

    // Scaled about its own centre: the centre stays put.
    send (f.spring, f.button, Mouse::enter);
    settle (f.spring, f.button);
    // Compares the button's centre before and after its transform: scaling about the centre must
    // leave that point in place.
    const auto centre = f.button.getBounds().toFloat().getCentre();
    const auto moved = centre.transformedBy (f.button.getTransform());
    EXPECT_NEAR (moved.x, centre.x, 1e-3f);
    EXPECT_NEAR (moved.y, centre.y, 1e-3f);
    const auto corner = f.button.getBounds().toFloat().getTopLeft().transformedBy (f.button.getTransform());
    // Half the 80 px width is 40, so at scale 1.045 the top-left corner sits 41.8 px left of the
    // centre.
    EXPECT_NEAR (centre.x - corner.x, 40.0f * 1.045f, 1e-3f);
}

TEST (InteractionSpring, SameTargetAgainKeepsTheRunningAnimation)
{
    Fixture f;
    send (f.spring, f.button, Mouse::enter);
    f.spring.timerCallback();
    f.spring.timerCallback();
    // `t` is the spring's progress for this button after two ticks; a second enter with the same
    // target must leave it unchanged.
    const float t = f.spring.stateOf (&f.button)->t;
    send (f.spring, f.button, Mouse::enter);
    EXPECT_FLOAT_EQ (f.spring.stateOf (&f.button)->t, t);
}

TEST (InteractionSpring, DestroyedButtonStopsTheTimer)
{
    juce::Component editor;
    auto button = std::make_unique<juce::TextButton> ("RESET DOTS");
    editor.addAndMakeVisible (*button);
    button->setBounds (0, 0, 100, 28);
    InteractionSpring spring;
    spring.attachAll (editor);

    send (spring, *button, Mouse::enter);
    spring.timerCallback();
    const auto* key = button.get();
    // The button is destroyed mid-animation, and its old address is kept only as a lookup key for
    // `stateOf`.
    button.reset();

    spring.timerCallback();
    EXPECT_FALSE (spring.isTimerRunning());
    // The next tick stops the timer, and the entry survives with its progress finished at 1.0.
    EXPECT_FLOAT_EQ (spring.stateOf (key)->t, 1.0f);
}

TEST (InteractionSpring, AttachesOnlyTextButtonsButSearchesEveryChild)
{
    juce::Component editor, panel;
    juce::TextButton nested ("HEAT"), top ("i");
    juce::ToggleButton toggle ("x");
    juce::Slider knob;
    // Children are added without being made visible, so `attachAll` is shown to find components
    // whether or not they are visible.
    editor.addChildComponent (panel);
    panel.addChildComponent (nested);
    editor.addChildComponent (top);
    editor.addChildComponent (toggle);
    editor.addChildComponent (knob);

    InteractionSpring spring;
    spring.attachAll (editor);
    // TextButtons get an entry both when nested inside a panel and when placed directly in the
    // editor; the ToggleButton and the Slider get none.
    EXPECT_NE (spring.stateOf (&nested), nullptr);
    EXPECT_NE (spring.stateOf (&top), nullptr);
    EXPECT_EQ (spring.stateOf (&toggle), nullptr);
    EXPECT_EQ (spring.stateOf (&knob), nullptr);

    // Events from components without an entry are ignored.
    send (spring, knob, Mouse::enter);
    EXPECT_FALSE (spring.isTimerRunning());
}
