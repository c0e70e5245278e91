/*
 * Keeps the comb view's state and turns mouse input into edits. The constructor looks up the
 * parameter atomics once. A 16 ms timer drains the output scope into the analyser, fades each
 * dot's held glow and repaints. Dot positions come from CombMapping applied to the frequency and
 * gain atomics the processor publishes, so hit tests use the same axes as drawing. A press chooses
 * one drag mode. Gain and Q-scale drags write per-dot atomics on the processor, range-handle drags
 * set host parameters inside a change gesture, and a lasso rebuilds the selection flags and the
 * ascending index list together.
 */
#include "plugin/editor/EQView.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "plugin/editor/CombMapping.h"

#include <algorithm>
#include <cmath>

namespace talwick
{
namespace
{
const char* const kSelectedDotTip = "Part of your selection. Drag to move every selected dot together. Alt-drag: width for all of them. Double-click: reset the selection.";
const char* const kDotTip = "One note filter. Drag up or down for louder or quieter. Alt-drag: narrower or wider. Double-click: reset. Drag on empty space to select several.";
const char* const kHandleTip = "Drag to set where the comb starts and stops.";
const char* const kEmptyTip = "Drag here to select several dots at once, then move them together.";
} // namespace

EQView::EQView (TalwickProcessor& p) : processor (p)
{
    auto& params = processor.parameters;
    // These pointers may be null. rawParam then returns its fallback, so the timer and paint can
    // still read every value.
    rangeLowValue = params.getRawParameterValue (params::id::rangeLow);
    rangeHighValue = params.getRawParameterValue (params::id::rangeHigh);
    harmonicsValue = params.getRawParameterValue (params::id::harmonics);
    limiterValue = params.getRawParameterValue (params::id::limiter);
    qValue = params.getRawParameterValue (params::id::q);
    decayValue = params.getRawParameterValue (params::id::decay);
    rangeLowParam = params.getParameter (params::id::rangeLow);
    rangeHighParam = params.getParameter (params::id::rangeHigh);

    // Reserving 64 lets rebuildSelectedList push every dot without ever reallocating.
    selectedList.reserve (kMaxDots);
    setOpaque (true);
    startTimer (kTimerMs);
}

EQView::~EQView()
{
    // Stopping the timer first means no tick runs during teardown. Ending the gesture closes any
    // handle drag still open when the view goes away.
    stopTimer();
    endRangeGesture();
}

float EQView::rawParam (const std::atomic<float>* value, float fallback) const
{
    // A relaxed load is enough here: only the value is needed, with no ordering against other
    // atomics.
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

double EQView::sampleRate() const
{
    return SpectrumAnalyser::usableRate (processor.currentSampleRate);
}

int EQView::liveDotCount() const
{
    // Clamped so a bad published count never indexes past the 64-entry arrays.
    return std::clamp (processor.dotCount.load (std::memory_order_relaxed), 0, kMaxDots);
}

//==============================================================================
void EQView::timerCallback()
{
    // A new placement puts other notes behind the indices: drop the selection.
    const int generation = processor.dotGeneration.load (std::memory_order_relaxed);
    if (generation != seenGeneration)
    {
        seenGeneration = generation;
        clearSelection();
    }

    // The drained sample count is kept for lastDrainCount.
    lastDrain = analyser.drain (processor.outputScope, processor.currentSampleRate);
    // The clock advances a fixed 1/60 s per tick, whatever the real interval. The sparkles use it
    // as their phase.
    clock += 1.0 / 60.0;
    analyser.updateColumns();

    // Dots glow a little longer than their activity, longer still with a
    // long Decay, so a short note's flash stays visible.
    const float hold = 0.86f + 0.013f * std::min (rawParam (decayValue, 10.0f), 10.0f);
    // hold runs from 0.86 at Decay 0 to 0.99 at Decay 10 or more. At 0.99 a glow halves in about
    // 69 ticks; at 0.86, in under 5.
    for (int i = 0, n = liveDotCount(); i < n; ++i)
        heldActivity[(size_t) i] = std::max (processor.dotActivity[(size_t) i].load (std::memory_order_relaxed),
                                             heldActivity[(size_t) i] * hold);
    repaint();
}

//==============================================================================
juce::Point<float> EQView::dotPosition (int dot) const
{
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    // Unclamped, so a dot past +30 or -30 dB lies outside the view. Hit tests and the lasso use
    // this position.
    return { CombMapping::xForFrequency (processor.dotFreqHz[(size_t) dot].load (std::memory_order_relaxed), w),
             CombMapping::yForGain (processor.dotGainDb[(size_t) dot].load (std::memory_order_relaxed), h) };
}

juce::Point<float> EQView::drawnDotPosition (int dot) const
{
    const auto h = static_cast<float> (getHeight());
    // Same x as dotPosition, but y is kept within the 6 px margin so extreme gains stay visible.
    return { dotPosition (dot).x, CombMapping::dotYForGain (processor.dotGainDb[(size_t) dot].load (std::memory_order_relaxed), h) };
}

int EQView::dotAt (juce::Point<float> p) const
{
    int best = -1;
    // Starting at kHitRadius admits only dots strictly nearer than 12 px. The strict less-than
    // keeps the lower index on a tie.
    float bestDistance = kHitRadius;
    for (int i = 0, n = liveDotCount(); i < n; ++i)
    {
        const float d = dotPosition (i).getDistanceFrom (p);
        if (d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

//==============================================================================
void EQView::setSelection (std::vector<int> dotIndices)
{
    // Indices outside 0 to 63 are dropped, and duplicates collapse because the flags are booleans.
    selection.fill (false);
    for (int i : dotIndices)
        if (i >= 0 && i < kMaxDots)
            selection[(size_t) i] = true;
    rebuildSelectedList();
    repaint();
}

void EQView::clearSelection()
{
    selection.fill (false);
    // Unlike setSelection, this does not repaint; the timer or the mouse handler that calls it
    // does.
    rebuildSelectedList();
}

void EQView::rebuildSelectedList()
{
    selectedList.clear();
    // Scanning the flags in order keeps selectedList ascending, whatever order the indices arrived
    // in.
    for (int i = 0; i < kMaxDots; ++i)
        if (selection[(size_t) i])
            selectedList.push_back (i);
    selectionSize = static_cast<int> (selectedList.size());
}

void EQView::selectInLasso()
{
    // The selection is rebuilt from scratch on each drag step, so shrinking the lasso deselects
    // dots again.
    selection.fill (false);
    const auto& r = lassoRect;
    for (int i = 0, n = liveDotCount(); i < n; ++i)
    {
        const auto p = dotPosition (i);
        // The test is half-open: a dot on the right or bottom edge is left out.
        selection[(size_t) i] = r.getX() <= p.x && p.x < r.getRight() && r.getY() <= p.y && p.y < r.getBottom();
    }
    rebuildSelectedList();
}

void EQView::resetDot (int dot)
{
    // Sets offset 0 dB and Q scale 1, undoing only the per-dot tweaks.
    processor.dotGainOffsetDb[(size_t) dot].store (0.0f);
    processor.dotQScale[(size_t) dot].store (1.0f);
}

//==============================================================================
juce::RangedAudioParameter* EQView::handleParameter (int mode) const
{
    // Null for every non-handle mode; callers use this to tell a handle drag apart.
    return mode == kLowHandle ? rangeLowParam : mode == kHighHandle ? rangeHighParam : nullptr;
}

void EQView::setRangeFromX (float x)
{
    if (auto* param = handleParameter (dragMode))
    {
        const double hz = CombMapping::frequencyForX (x, static_cast<float> (getWidth()));
        // frequencyForX already limits the value to 20 Hz to 20 kHz, and convertTo0to1 maps it
        // into the parameter's normalised range.
        param->setValueNotifyingHost (param->convertTo0to1 (static_cast<float> (hz)));
    }
}

void EQView::endRangeGesture()
{
    if (gestureParam != nullptr)
        gestureParam->endChangeGesture();
    gestureParam = nullptr;
}

//==============================================================================
void EQView::mouseMove (const juce::MouseEvent& e)
{
    const int dot = dotAt (e.position);
    // Repaints only when the hovered dot changes, not on every move.
    if (dot != hoveredDot)
    {
        hoveredDot = dot;
        repaint();
    }

    const char* tip = kEmptyTip;
    if (dot >= 0)
    {
        // A dot takes precedence over a handle lying under it.
        tip = isSelected (dot) ? kSelectedDotTip : kDotTip;
    }
    else
    {
        const auto w = static_cast<float> (getWidth());
        const float xl = CombMapping::xForFrequency (rawParam (rangeLowValue, 20.0f), w);
        const float xh = CombMapping::xForFrequency (rawParam (rangeHighValue, 20000.0f), w);
        if (std::abs (e.position.x - xl) < kHandleReach || std::abs (e.position.x - xh) < kHandleReach)
            tip = kHandleTip;
    }
    // Compared first so the tooltip is not reset on every mouse move.
    if (getTooltip() != tip)
        setTooltip (tip);
    setMouseCursor (dot >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void EQView::mouseDown (const juce::MouseEvent& e)
{
    endRangeGesture(); // a release we never saw must not leave a gesture open

    const int dot = dotAt (e.position);
    if (dot >= 0)
    {
        pressedDot = dot;
        // Pressing an unselected dot replaces the selection with that dot alone. Pressing a
        // selected one keeps the group, so the drag moves all of it.
        if (! isSelected (dot))
        {
            selection.fill (false);
            selection[(size_t) dot] = true;
            rebuildSelectedList();
        }
        dragMode = e.mods.isAltDown() ? kQScaleDrag : kGainDrag;
        dragStartY = e.position.y;
        // Every dot's offset and scale is snapshotted, so each drag step applies the total
        // movement since the press instead of adding up steps.
        for (size_t i = 0; i < (size_t) kMaxDots; ++i)
        {
            startGainOffset[i] = processor.dotGainOffsetDb[i].load();
            startQScale[i] = processor.dotQScale[i].load();
        }
        repaint();
        return;
    }

    const auto w = static_cast<float> (getWidth());
    const float xl = CombMapping::xForFrequency (rawParam (rangeLowValue, 20.0f), w);
    const float xh = CombMapping::xForFrequency (rawParam (rangeHighValue, 20000.0f), w);
    // The low handle is tested first, so when both handles are within reach, the low one is
    // chosen.
    if (std::abs (e.position.x - xl) < kHandleReach)
        dragMode = kLowHandle;
    else if (std::abs (e.position.x - xh) < kHandleReach)
        dragMode = kHighHandle;
    else
        dragMode = kLasso;

    if (auto* param = handleParameter (dragMode))
    {
        // Hosts record a handle drag as one automation move only inside a gesture.
        param->beginChangeGesture();
        gestureParam = param;
    }
    else
    {
        lassoStart = e.position;
        // Left empty until the first drag, so a plain click draws no lasso.
        lassoRect = {};
    }
    repaint();
}

void EQView::mouseDrag (const juce::MouseEvent& e)
{
    // At least 1, so the per-pixel division below cannot divide by zero.
    const float h = static_cast<float> (juce::jmax (1, getHeight()));
    if (dragMode == kGainDrag && pressedDot >= 0)
    {
        // For example, at height 300, dragging 50 px up adds 50 * 60 / 300 = 10 dB to each start
        // offset. Each result is clamped to -24 to +24 dB.
        const float delta = (dragStartY - e.position.y) * CombMapping::kSpanDb / h;
        for (int i : selectedList)
            processor.dotGainOffsetDb[(size_t) i].store (juce::jlimit (-kMaxOffsetDb, kMaxOffsetDb, startGainOffset[(size_t) i] + delta));
    }
    else if (dragMode == kQScaleDrag && pressedDot >= 0)
    {
        // 60 px per octave of Q scale.
        const float factor = std::exp2 ((dragStartY - e.position.y) / 60.0f);
        // Dragging 60 px up doubles each start scale and 60 px down halves it, clamped to 0.1 to
        // 8.
        for (int i : selectedList)
            processor.dotQScale[(size_t) i].store (juce::jlimit (kMinQScale, kMaxQScale, startQScale[(size_t) i] * factor));
    }
    else if (dragMode == kLowHandle || dragMode == kHighHandle)
    {
        setRangeFromX (e.position.x);
    }
    else if (dragMode == kLasso)
    {
        lassoRect = juce::Rectangle<float> (lassoStart, e.position);
        selectInLasso();
    }
    repaint();
}

void EQView::mouseUp (const juce::MouseEvent& e)
{
    // A lasso press that moved 3 px or less counts as a click.
    if (dragMode == kLasso && std::lround (e.mouseDownPosition.getDistanceFrom (e.position)) <= 3)
        clearSelection(); // a click on empty space deselects
    // Every drag ends here, so the gesture is closed and the press state cleared whatever the mode
    // was.
    endRangeGesture();
    lassoRect = {};
    dragMode = kNoDrag;
    pressedDot = -1;
    repaint();
}

void EQView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int dot = dotAt (e.position);
    if (dot < 0)
        return;
    // A dot in a selection of two or more resets the whole group; otherwise only the clicked dot
    // is reset.
    if (isSelected (dot) && selectionSize > 1)
    {
        for (int i : selectedList)
            resetDot (i);
    }
    else
    {
        resetDot (dot);
    }
    repaint();
}
} // namespace talwick
