#pragma once

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "tools/talwick/PluginSetup.h"
#include "tools/talwick/gui/HeadlessWindow.h"

#include <map>
#include <memory>

namespace talwick::cli
{
struct GuiOptions
{
    Options plugin;                                   // rate, block, program, state, --set, models
    std::optional<juce::Rectangle<int>> display;      // primary display's user area
    std::optional<juce::Point<int>> size;             // resize after opening
    std::string signalFile;                           // looped under --ticks
};

// The real editor on a real processor, without a screen: time passes only
// when asked (every timer of the editor and its children fires in time
// order, and the matching audio runs through processBlock), and mouse
// actions go through the framework's own event handling.
class GuiSession
{
public:
    // Builds the processor as the other commands do, prepares it and opens
    // the editor. Throws UsageError on bad options or files.
    explicit GuiSession (const GuiOptions&);
    ~GuiSession();

    TalwickProcessor& getProcessor() { return processor; }
    TalwickEditor& getEditor() { return *editor; }
    HeadlessWindow& getWindow() { return *window; }

    // n editor periods (41 ms each) of simulated time.
    void ticks (int n);
    void advanceMs (double ms);
    double nowMs() const { return simMs; }

    void move (juce::Point<float>, juce::ModifierKeys = {});
    void click (juce::Point<float>, juce::ModifierKeys = {});
    void doubleClick (juce::Point<float>, juce::ModifierKeys = {});
    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys = {});

    // Picks item id of a combo box or of the menu a button opens.
    void menu (const juce::String& name, int itemId);
    // Types text into the value box of a slider and presses return.
    void type (const juce::String& name, const juce::String& text);

    // The named component ("heatPanel.colorKnob" for a panel child), or nullptr.
    juce::Component* find (const juce::String& name);

    nlohmann::json describe();
    juce::Image snapshot (float scale);

    // Whether a menu opened by a button is waiting for an answer.
    bool hasOpenMenu() const { return openMenu.has_value(); }

private:
    struct OpenMenu
    {
        juce::PopupMenu menu;
        juce::Component::SafePointer<juce::Component> target;
        std::function<void (int)> onChosen;
    };

    void runAudioUntil (double ms);
    void deliverPendingUpdates();
    juce::int64 nextEventTime (juce::int64 step);
    juce::ModifierKeys pressed (juce::ModifierKeys mods) const;

    TalwickProcessor processor;
    std::unique_ptr<TalwickEditor> editor;
    std::unique_ptr<HeadlessWindow> window;
    juce::AudioBuffer<float> signal;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    juce::int64 signalPos = 0, samplesRun = 0;
    int blockSize = 512;
    double rate = 48000.0;
    double simMs = 0.0;
    juce::int64 eventClock = 0;
    std::map<const void*, double> timerDue;
    std::optional<OpenMenu> openMenu;
};
} // namespace talwick::cli
