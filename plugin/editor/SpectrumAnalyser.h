#pragma once

#include "plugin/ScopeFifo.h"

#include <juce_dsp/juce_dsp.h>
#include <array>

namespace talwick
{
// The comb view's live spectrum, without any painting: 2048-point frames
// with 50 % overlap, levels gathered into 1024 log-spaced slots from 20 Hz to
// 20 kHz (rising fast, falling slowly), then into 240 display columns that
// ease toward their targets. Message thread only.
class SpectrumAnalyser
{
public:
    static constexpr int kOrder = 11;
    static constexpr int kFftSize = 1 << kOrder;
    static constexpr int kHop = kFftSize / 2;
    static constexpr int kSlots = 1024;
    static constexpr int kColumns = 240;
    // Samples taken from the FIFO at a time, and at most per drain: a tick
    // costs at most eight transforms however far the view fell behind (a
    // 16 ms tick at 192 kHz brings about 3100 samples).
    static constexpr int kChunk = 4096;
    static constexpr int kMaxDrainPerTick = 2 * kChunk;
    static constexpr float kFloorDb = -70.0f;

    SpectrumAnalyser();

    // Reads what the audio thread wrote, up to kMaxDrainPerTick samples, and
    // analyses every completed frame. Never waits: the FIFO is lock-free and
    // this is its only reader. Returns the number of samples read.
    int drain (ScopeFifo& scope, double sampleRate);

    // Appends samples as if they came from the FIFO.
    void push (const float* samples, int count, double sampleRate);

    // One display step of the 240 columns toward the current slot levels.
    void updateColumns();

    const std::array<float, kSlots>& slotLevelsDb() const { return slotDb; }
    const std::array<float, kColumns>& columns() const { return cols; }
    int framesAnalysed() const { return frames; }

    // 48 kHz stands in for a rate that is not positive (before the host
    // prepared the plug-in).
    static double usableRate (double sampleRate) { return sampleRate > 0.0 ? sampleRate : 48000.0; }
    // The slot a frequency falls in (0 ... 1023), and the column holding a slot.
    static int slotForFrequency (double hz);
    static int columnForSlot (int slot);
    static int firstSlotOfColumn (int column) { return column * kSlots / kColumns; }

private:
    void analyseFrame (double sampleRate);
    void prepareBinMap (double sampleRate);

    juce::dsp::FFT fft { kOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) kFftSize, juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, kFftSize> fifo {};
    int fifoIndex = 0;
    std::array<float, 2 * kFftSize> fftData {};
    std::array<float, kSlots> slotDb {};
    std::array<float, kColumns> cols {};
    int frames = 0;

    // Slot of every bin at binMapRate, -1 outside 20 Hz ... 20 kHz.
    std::array<int, kFftSize / 2> binSlot {};
    double binMapRate = 0.0;
};
} // namespace talwick
