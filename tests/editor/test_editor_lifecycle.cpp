// Opening and closing the editor: no leaks, no effect on the processor, and
// safe destruction while its timers and animations run.
#include "tests/editor/GuiFixture.h"

#include "plugin/PluginEditor.h"

namespace
{
using talwick::test::centreOf;
using talwick::test::openEditor;

juce::MemoryBlock stateOf (talwick::TalwickProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

TEST (EditorLifecycle, OpenAndClose100TimesLeavesTheProcessorUntouched)
{
    talwick::TalwickProcessor proc;
    proc.setCurrentProgram (7);
    proc.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (proc.hasEditor());
    const auto before = stateOf (proc);
    const int desktopComponents = juce::Desktop::getInstance().getNumComponents();
    for (int i = 0; i < 100; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<talwick::TalwickEditor*> (editor.get()), nullptr);
        EXPECT_EQ (proc.getActiveEditor(), editor.get());
        dynamic_cast<talwick::TalwickEditor&> (*editor).timerCallback();
        proc.editorBeingDeleted (editor.get()); // as a host's wrapper does before deleting it
    }
    EXPECT_EQ (proc.getActiveEditor(), nullptr);
    EXPECT_EQ (stateOf (proc), before);
    EXPECT_EQ (proc.getCurrentProgram(), 7);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopComponents);
}

TEST (EditorLifecycle, DestroyedWhileEveryTimerRuns)
{
    auto s = openEditor (std::nullopt, { { "heatMode", "2" } });
    s->move (centreOf (*s, "inverseButton")); // starts the spring
    s->move (centreOf (*s, "qKnob"));         // and the knob animation,
    s->snapshot (1.0f);                       // which starts when a knob is drawn
    s->ticks (1);
    EXPECT_TRUE (s->getEditor().getHeatPanel().isVisualiserRunning());
    EXPECT_TRUE (s->getEditor().getLookAndFeelObject().isKnobTimerRunning());
    s.reset();
    // Whatever the timer thread posted meanwhile must find nothing to call.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    SUCCEED();
}

TEST (EditorLifecycle, LiveInAHostLoop)
{
    // With the real message loop the editor's timers run by themselves.
    talwick::TalwickProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    std::unique_ptr<talwick::TalwickEditor> editor (dynamic_cast<talwick::TalwickEditor*> (proc.createEditor()));
    ASSERT_NE (editor, nullptr);
    const double start = editor->getBackground().getClock();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
    EXPECT_GT (editor->getBackground().getClock(), start);
    proc.editorBeingDeleted (editor.get());
}
} // namespace
