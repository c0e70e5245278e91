#pragma once

#include "plugin/editor/ResponseCurve.h"
#include "plugin/editor/SpectrumAnalyser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <atomic>
#include <vector>

namespace talwick
{
class TalwickProcessor;

// The comb display in the middle of the editor: the live output spectrum,
// the summed response of the comb, one dot per placed band, the two range
// handles and a lasso. It is also where per-dot tweaks are made: drag a dot
// for its gain offset, alt-drag for its Q scale, double-click to reset.
//
// Everything it shows is read from what the processor publishes (atomics
// and the output scope FIFO); its timer and paint never wait on the audio
// thread.
class EQView : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    static constexpr int kTimerMs = 16;
    static constexpr int kMaxDots = 64;
    static constexpr float kHitRadius = 12.0f;
    static constexpr float kHandleReach = 10.0f;
    static constexpr float kMaxOffsetDb = 24.0f;
    static constexpr float kMinQScale = 0.1f, kMaxQScale = 8.0f;

    // What the current press does while the mouse moves.
    enum DragMode
    {
        kNoDrag = 0,
        kGainDrag = 1,
        kQScaleDrag = 2,
        kLowHandle = 3,
        kHighHandle = 4,
        kLasso = 5
    };

    explicit EQView (TalwickProcessor&);
    ~EQView() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    // The selected dots, read by the editor's reset button and the tools.
    int selectionCount() const { return selectionSize; }
    const std::vector<int>& selectedIndices() const { return selectedList; }
    void setSelection (std::vector<int> dotIndices);
    bool isSelected (int dot) const { return dot >= 0 && dot < kMaxDots && selection[(size_t) dot]; }

    // Where dot i is, in view pixels: unclamped (hit tests, lasso) and as drawn.
    juce::Point<float> dotPosition (int dot) const;
    juce::Point<float> drawnDotPosition (int dot) const;
    // The nearest dot within 12 px, or -1.
    int dotAt (juce::Point<float>) const;
    // The live dot count, limited to 0 ... 64.
    int liveDotCount() const;

    // The comb's summed response as drawn now, and its path for a W x H view.
    ResponseCurve currentResponse() const;
    juce::Path responsePath (const ResponseCurve&, float width, float height) const;

    int getDragMode() const { return dragMode; }
    int getHoveredDot() const { return hoveredDot; }
    int getPressedDot() const { return pressedDot; }
    juce::Rectangle<float> getLassoRect() const { return lassoRect; }
    const SpectrumAnalyser& getAnalyser() const { return analyser; }
    float heldActivityOf (int dot) const { return heldActivity[(size_t) dot]; }
    double getClock() const { return clock; }
    // Samples the last tick took from the output scope.
    int lastDrainCount() const { return lastDrain; }

private:
    float rawParam (const std::atomic<float>*, float fallback) const;
    double sampleRate() const;
    void clearSelection();
    void rebuildSelectedList();
    void selectInLasso();
    void resetDot (int dot);
    void setRangeFromX (float x);
    juce::RangedAudioParameter* handleParameter (int mode) const;
    void endRangeGesture();
    juce::Point<float> spectrumPoint (int k, float width, float height) const;

    // What the response curve is made from: the published bands and the rate.
    struct BandInputs
    {
        std::array<float, kMaxDots> freqHz {}, gainDb {}, q {};
        int count = 0;
        double sampleRate = 0.0;

        bool operator== (const BandInputs&) const;
        ResponseCurve curve() const;
    };
    BandInputs readBandInputs() const;

    // The painting steps, back to front. Backdrop, grid and level lines
    // depend only on the size, so they are drawn once into staticLayer.
    void paintStaticLayer (juce::Graphics&, float w, float h);
    void paintBackdrop (juce::Graphics&, float w, float h) const;
    void paintGrid (juce::Graphics&, float w, float h) const;
    void paintSpectrum (juce::Graphics&, float w, float h, bool warm) const;
    void paintSparkles (juce::Graphics&, float w, float h, bool warm) const;
    void paintBaselineGlow (juce::Graphics&, float w, float h, bool warm) const;
    void paintLimiterCeiling (juce::Graphics&, float w, float h) const;
    void paintResponse (juce::Graphics&, float w, float h);
    void paintRange (juce::Graphics&, float w, float h) const;
    void paintDots (juce::Graphics&, float w, float h) const;
    void paintLasso (juce::Graphics&) const;

    TalwickProcessor& processor;
    const std::atomic<float>* rangeLowValue = nullptr;
    const std::atomic<float>* rangeHighValue = nullptr;
    const std::atomic<float>* harmonicsValue = nullptr;
    const std::atomic<float>* limiterValue = nullptr;
    const std::atomic<float>* qValue = nullptr;
    const std::atomic<float>* decayValue = nullptr;
    juce::RangedAudioParameter* rangeLowParam = nullptr;
    juce::RangedAudioParameter* rangeHighParam = nullptr;

    juce::Image staticLayer;
    float staticLayerScale = 0.0f;

    // The response path of the last paint and what it was made from: the
    // bands rarely change between frames, and the curve costs a log per band
    // per point.
    juce::Path responseCache;
    BandInputs responseCacheInputs;
    float responseCacheWidth = -1.0f, responseCacheHeight = -1.0f;

    SpectrumAnalyser analyser;
    double clock = 0.0;
    int lastDrain = 0;
    std::array<float, kMaxDots> heldActivity {};

    // The parameter whose host gesture a range-handle drag holds open; null
    // while none is open.
    juce::RangedAudioParameter* gestureParam = nullptr;
    int dragMode = kNoDrag;
    int pressedDot = -1;
    float dragStartY = 0.0f;
    std::array<float, kMaxDots> startGainOffset {}, startQScale {};
    int hoveredDot = -1;
    std::array<bool, kMaxDots> selection {};
    int selectionSize = 0;
    std::vector<int> selectedList; // the same, as indices (capacity 64, kept)
    int seenGeneration = -1;
    juce::Point<float> lassoStart;
    juce::Rectangle<float> lassoRect;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQView)
};
} // namespace talwick
