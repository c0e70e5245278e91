/*
 * Drives the plug-in editor and processor in simulated time, with no screen and no message loop.
 * The constructor prepares the processor, opens the editor inside a HeadlessWindow and sends the
 * popup menus the editor presents into openMenu instead of showing them. advanceMs fires the
 * editor's steppable timers in due order and runs whole audio blocks through processBlock up to
 * each firing. The mouse helpers feed synthetic events through the window, stamped by an event
 * clock that only moves forward, and menu and type build on them. describe and snapshot flush
 * pending updates first, so the JSON and the image show the state the last step left.
 */
#include "tools/talwick/gui/GuiSession.h"

#include "plugin/news/StateFiles.h"

#include "tools/talwick/common/WavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <filesystem>

namespace talwick::cli
{
namespace
{
// The same strict reader as render: a damaged or hostile file is refused
// with its reason instead of being trusted for its declared size.
juce::AudioBuffer<float> readSignal (const std::string& path)
{
    const auto input = readWav (std::filesystem::path (fileFromArg (path).getFullPathName().toStdString()));
    const int channels = input.numChannels();
    if (channels < 1 || channels > 2)
        throw UsageError ("--signal must be mono or stereo: " + path);
    // The 2^28 cap keeps the frame count within int range for the cast and the buffer size below.
    if (input.numFrames() < 1 || input.numFrames() > (size_t (1) << 28))
        throw UsageError ("--signal must hold between 1 and 2^28 frames: " + path);
    const int frames = static_cast<int> (input.numFrames());
    juce::AudioBuffer<float> audio (2, frames);
    // The buffer always has two channels. For mono input, channels - 1 is 0, so both channels copy
    // the file's only channel; a stereo file maps channel to channel.
    for (int c = 0; c < 2; ++c)
        audio.copyFrom (c, 0, input.channels[(size_t) std::min (c, channels - 1)].data(), frames);
    return audio;
}

// The news thread publishes a cached manifest as its first act, in real
// time; wait for it (briefly) so a snapshot shows the notice it holds.
void awaitCachedNotice (TalwickEditor& editor)
{
    auto& service = editor.getNewsService();
    // Waiting is skipped when the news thread never started or the cache holds no manifest object.
    if (! service.hasStarted())
        return;
    const auto cache = news::readJson (news::stateDir().getChildFile (news::kCacheFile));
    if (! news::isJsonObject (cache.getProperty ("manifest", {})))
        return;
    // This deadline is in real time, not simulated time: the loop waits at most 2000 ms, checking
    // every 2 ms, for the generation counter to leave 0. pollNews then runs either way, so
    // whatever arrived reaches the editor.
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (service.getManifestGeneration() == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);
    editor.pollNews();
}

void addBoundsJson (nlohmann::json& j, juce::Rectangle<int> r)
{
    j["bounds"] = { r.getX(), r.getY(), r.getWidth(), r.getHeight() };
}
} // namespace

GuiSession::GuiSession (const GuiOptions& o)
{
    // The processor is configured and prepared before the editor exists, so the editor opens on
    // its final state. The signal is read before anything is prepared, so a bad file throws early.
    configure (processor, o.plugin);
    rate = o.plugin.rate;
    blockSize = o.plugin.block;
    if (! o.signalFile.empty())
        signal = readSignal (o.signalFile);
    processor.prepareToPlay (rate, blockSize);
    settleAsyncUpdates (processor);
    block.setSize (2, blockSize);

    const auto display = o.display;
    editor = std::make_unique<TalwickEditor> (processor, [display] { return display; });
    // Menus are captured, not shown: the presenter stores the menu, its target and its callback in
    // openMenu, where menu() picks them up after its click.
    editor->setMenuPresenter ([this] (const juce::PopupMenu& m, juce::Component& target, std::function<void (int)> onChosen) {
        openMenu = OpenMenu { m, &target, std::move (onChosen) };
    });
    // The window is built after the editor it hosts. It takes its size from the editor and creates
    // the peer that every mouse event goes through.
    window = std::make_unique<HeadlessWindow> (*editor);
    awaitCachedNotice (*editor);
    // The window follows this resize through childBoundsChanged.
    if (o.size)
        editor->setSize (o.size->x, o.size->y);
}

GuiSession::~GuiSession()
{
    // The window goes first because its destructor removes the editor as a child, so the editor
    // must still be alive at that point.
    window.reset();
    editor.reset();
}

//==============================================================================
void GuiSession::runAudioUntil (double ms)
{
    // Audio runs only in whole blocks, and samplesRun is kept across calls. For example, at 48000
    // Hz with 512-sample blocks and ms = 41, the target is 1968 samples. Three blocks (1536
    // samples) run, and the remainder waits for a later call.
    const auto target = static_cast<juce::int64> (std::floor (ms * rate / 1000.0));
    while (samplesRun + blockSize <= target)
    {
        if (signal.getNumSamples() > 0)
        {
            for (int i = 0; i < blockSize;)
            {
                // n is the smaller of what is left of the block and what is left of the signal.
                // signalPos wraps to 0 at the end, so the signal loops. With a 300-frame signal at
                // position 0, one block copies 300 frames, then 212, and leaves signalPos at 212.
                const int n = static_cast<int> (std::min<juce::int64> (blockSize - i, signal.getNumSamples() - signalPos));
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, i, signal, c, static_cast<int> (signalPos), n);
                i += n;
                signalPos = (signalPos + n) % signal.getNumSamples();
            }
        }
        else
        {
            block.clear();
        }
        // The MIDI buffer is cleared every block, so nothing the processor left in it is fed back
        // as input.
        midi.clear();
        processor.processBlock (block, midi);
        samplesRun += blockSize;
    }
}

void GuiSession::advanceMs (double ms)
{
    const double end = simMs + ms;
    for (;;)
    {
        // Timers come and go (a hover starts an animation, a hidden view
        // stops its own), so the list is read again before every firing.
        const auto timers = editor->steppableTimers();
        // A running timer keeps the due time it already had. A timer seen for the first time is
        // due one interval (at least 1 ms) from now. Rebuilding the map drops timers that stopped,
        // so a restarted timer begins a fresh interval.
        std::map<const void*, double> due;
        for (const auto& t : timers)
        {
            if (! t.isRunning())
                continue;
            const auto known = timerDue.find (t.owner);
            due[t.owner] = known != timerDue.end() ? known->second : simMs + juce::jmax (1, t.intervalMs());
        }
        timerDue = due;

        // This picks the earliest due time no later than end. On a tie the timer listed first
        // wins, and a timer due exactly at end still fires in this call.
        const SteppableTimer* next = nullptr;
        double nextDue = end;
        for (const auto& t : timers)
        {
            const auto it = timerDue.find (t.owner);
            if (it != timerDue.end() && it->second <= nextDue && (next == nullptr || it->second < nextDue))
            {
                next = &t;
                nextDue = it->second;
            }
        }
        if (next == nullptr)
            break;

        // Audio catches up to the firing time before the timer runs, so the timer sees the
        // processor as of that moment. Its next due time is counted one interval (at least 1 ms)
        // from this firing.
        runAudioUntil (nextDue);
        simMs = nextDue;
        timerDue[next->owner] = simMs + juce::jmax (1, next->intervalMs());
        next->fire();
        deliverPendingUpdates();
    }
    // After the last firing, the clock moves to end and audio runs up to it. Time passed across
    // consecutive calls therefore adds up without gaps.
    simMs = end;
    runAudioUntil (simMs);
    deliverPendingUpdates();
}

// Without a message loop, updates the editor posted for itself (a host
// automating a parameter) are delivered as the loop would between events.
void GuiSession::deliverPendingUpdates()
{
    // handleUpdateNowIfNeeded does nothing when no update is pending, which is why this can run
    // after every step.
    editor->getHeatPanel().handleUpdateNowIfNeeded();
}

void GuiSession::ticks (int n)
{
    // kTimerMs is the editor's timer period, so ticks(3) advances 3 * kTimerMs of simulated time.
    advanceMs (static_cast<double> (n) * TalwickEditor::kTimerMs);
}

//==============================================================================
juce::int64 GuiSession::nextEventTime (juce::int64 step)
{
    // Each action passes how long after the previous event it happens, so event times never go
    // backwards.
    eventClock += step;
    return eventClock;
}

juce::ModifierKeys GuiSession::pressed (juce::ModifierKeys mods) const
{
    // Adding the left-button flag turns an event into a press or a drag. The same mods without the
    // flag make a move or a release.
    return mods.withFlags (juce::ModifierKeys::leftButtonModifier);
}

// Separate actions are a second apart in event time, so two clicks in a row
// never count as a double click unless asked for.
void GuiSession::move (juce::Point<float> p, juce::ModifierKeys mods)
{
    window->sendMouse (p, mods, nextEventTime (1000));
}

void GuiSession::click (juce::Point<float> p, juce::ModifierKeys mods)
{
    // The click moves onto the point, presses 1 ms later and releases 60 ms after the press.
    window->sendMouse (p, mods, nextEventTime (1000));
    window->sendMouse (p, pressed (mods), nextEventTime (1));
    window->sendMouse (p, mods, nextEventTime (60));
}

void GuiSession::doubleClick (juce::Point<float> p, juce::ModifierKeys mods)
{
    click (p, mods);
    // The second press comes 80 ms after the first release. The 1000 ms gap before every separate
    // action keeps unrelated clicks apart, while this short gap lets the framework pair the two
    // clicks.
    window->sendMouse (p, pressed (mods), nextEventTime (80));
    window->sendMouse (p, mods, nextEventTime (60));
}

void GuiSession::drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods)
{
    window->sendMouse (from, mods, nextEventTime (1000));
    window->sendMouse (from, pressed (mods), nextEventTime (1));
    // The drag takes eight even steps with the button held, 16 ms apart. Step 8 lands exactly on
    // to, so the release adds no movement. From (0,0) to (80,40) the steps are (10,5), (20,10) ...
    // (80,40).
    for (int i = 1; i <= 8; ++i)
        window->sendMouse (from + (to - from) * (static_cast<float> (i) / 8.0f), pressed (mods), nextEventTime (16));
    window->sendMouse (to, mods, nextEventTime (16));
}

//==============================================================================
juce::Component* GuiSession::find (const juce::String& name)
{
    // The first component whose name matches exactly is returned.
    for (auto& [n, c] : editor->namedComponents())
        if (n == name)
            return c;
    return nullptr;
}

void GuiSession::menu (const juce::String& name, int itemId)
{
    auto* c = find (name);
    if (auto* combo = dynamic_cast<juce::ComboBox*> (c))
    {
        if (combo->indexOfItemId (itemId) < 0)
            throw UsageError ("--menu: " + name.toStdString() + " has no item " + std::to_string (itemId));
        // sendNotificationSync runs the combo box's listeners before this returns, since no
        // message loop would deliver them later. An id the combo box lacks was already refused
        // above.
        combo->setSelectedId (itemId, juce::sendNotificationSync);
        return;
    }
    auto* button = dynamic_cast<juce::Button*> (c);
    if (button == nullptr)
        throw UsageError ("--menu: \"" + name.toStdString() + "\" is not a combo box or a menu button");

    // Open it as a user would: a click at its centre.
    openMenu.reset();
    // The button's bounds are in its parent's coordinates, so its centre is converted to editor
    // coordinates. These equal window coordinates because the window hosts the editor at (0, 0).
    click (editor->getLocalPoint (button->getParentComponent(), button->getBounds().getCentre()).toFloat());
    if (! openMenu)
        throw UsageError ("--menu: clicking " + name.toStdString() + " opened no menu");
    auto opened = std::move (*openMenu);
    openMenu.reset();
    bool found = false;
    // The iterator searches submenus too, and a matching id counts only if its item is enabled.
    // openMenu was reset before onChosen runs, so a menu that onChosen itself opens is kept.
    for (juce::PopupMenu::MenuItemIterator it (opened.menu, true); it.next();)
        found = found || (it.getItem().itemID == itemId && it.getItem().isEnabled);
    if (! found)
        throw UsageError ("--menu: the menu of " + name.toStdString() + " has no item " + std::to_string (itemId));
    opened.onChosen (itemId);
}

void GuiSession::type (const juce::String& name, const juce::String& text)
{
    auto* slider = dynamic_cast<juce::Slider*> (find (name));
    if (slider == nullptr)
        throw UsageError ("--type: \"" + name.toStdString() + "\" is not a slider");
    juce::Label* box = nullptr;
    // If a slider has several Label children, the last one is taken as its value box.
    for (auto* child : slider->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    if (box == nullptr || slider->isTextBoxEditable() == false)
        throw UsageError ("--type: " + name.toStdString() + " has no editable value box");
    box->showEditor();
    auto* ed = box->getCurrentTextEditor();
    if (ed == nullptr)
        throw UsageError ("--type: the value box of " + name.toStdString() + " did not open");
    // The true argument sends the text-changed notification, as typing would.
    ed->setText (text, true);
    // Return makes the text editor post a message that the value box answers
    // by taking the text and closing the editor; without a message loop, do
    // that at once.
    box->hideEditor (false);
}

//==============================================================================
nlohmann::json GuiSession::describe()
{
    // Pending processor work and editor updates are settled first, so the JSON matches the state
    // the last action left.
    settleAsyncUpdates (processor);
    deliverPendingUpdates();
    auto info = cli::describe (processor);
    nlohmann::json j;
    j["size"] = { editor->getWidth(), editor->getHeight() };

    auto& components = j["components"];
    components = nlohmann::json::object();
    const auto& spring = editor->getSpring();
    for (auto& [name, c] : editor->namedComponents())
    {
        nlohmann::json e;
        // Bounds are relative to the parent, and offset is the parent's origin in editor
        // coordinates. Adding it makes every entry editor-relative: a knob at (10, 5) in a panel
        // at (200, 40) reports (210, 45).
        const auto offset = editor->getLocalPoint (c->getParentComponent(), juce::Point<int>());
        addBoundsJson (e, c->getBounds() + offset);
        e["visible"] = c->isVisible();
        e["enabled"] = c->isEnabled();
        // Only buttons report a toggle state. Combo boxes report the selected text, and sliders
        // report their value as their own text conversion shows it.
        if (auto* b = dynamic_cast<juce::Button*> (c))
        {
            e["text"] = b->getButtonText().toStdString();
            e["toggle"] = b->getToggleState();
        }
        else if (auto* combo = dynamic_cast<juce::ComboBox*> (c))
            e["text"] = combo->getText().toStdString();
        else if (auto* s = dynamic_cast<juce::Slider*> (c))
            e["text"] = s->getTextFromValue (s->getValue()).toStdString();
        // Any component that has a settable tooltip reports it, whatever its kind.
        if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (c))
            e["tooltip"] = tip->getTooltip().toStdString();
        e["scale"] = spring.scaleOf (c);
        components[name.toStdString()] = e;
    }

    j["params"] = info["params"];
    j["program"] = info["program"];
    j["programName"] = info["programName"];
    // Live values read from the processor's per-dot atomics are added to each dot's entry from the
    // static description.
    auto dots = info["dots"];
    for (size_t i = 0; i < dots.size(); ++i)
    {
        dots[i]["activity"] = processor.dotActivity[i].load();
        dots[i]["gainOffset"] = processor.dotGainOffsetDb[i].load();
        dots[i]["qScale"] = processor.dotQScale[i].load();
    }
    j["dots"] = dots;
    j["selection"] = editor->getEqView().selectedIndices();
    return j;
}

juce::Image GuiSession::snapshot (float scale)
{
    deliverPendingUpdates();
    // The true argument includes the editor's children. The image covers the editor's bounds times
    // scale, so 2.0 gives twice the pixels in each direction.
    return editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
}
} // namespace talwick::cli
