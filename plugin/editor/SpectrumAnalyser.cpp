/*
 * Turns mono samples from the audio-thread FIFO into smoothed display levels. drain pulls samples
 * in chunks and push collects them into a 2048-sample frame. Each full frame is windowed and
 * transformed, and every bin's level moves its log-spaced slot. updateColumns then reduces the
 * slots to display columns and eases each column toward its target. The bin-to-slot map is rebuilt
 * whenever the usable rate changes.
 */
#include "plugin/editor/SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>

namespace talwick
{
SpectrumAnalyser::SpectrumAnalyser()
{
    // Starting at the floor makes an empty view read as silence.
    slotDb.fill (kFloorDb);
}

int SpectrumAnalyser::slotForFrequency (double hz)
{
    // 20 Hz gives slot 0, 20 kHz gives 1023, and about 632 Hz (the geometric middle) gives 511.5,
    // truncated to 511.
    const double s = std::trunc (std::log (hz / 20.0) / std::log (1000.0) * (kSlots - 1));
    if (! (s > 0.0)) // also NaN
        return 0;
    return static_cast<int> (std::min (s, static_cast<double> (kSlots - 1)));
}

int SpectrumAnalyser::columnForSlot (int slot)
{
    // The first guess can be one column off because firstSlotOfColumn rounds down; for slot 5 the
    // guess is column 1, whose slots are 4 to 7, so it stays.
    int k = std::clamp (slot * kColumns / kSlots, 0, kColumns - 1);
    while (k + 1 < kColumns && firstSlotOfColumn (k + 1) <= slot)
        ++k;
    while (k > 0 && firstSlotOfColumn (k) > slot)
        --k;
    return k;
}

int SpectrumAnalyser::drain (ScopeFifo& scope, double sampleRate)
{
    int taken = 0;
    while (taken < kMaxDrainPerTick)
    {
        const int wanted = std::min (kChunk, kMaxDrainPerTick - taken);
        int start1, size1, start2, size2;
        // The FIFO can hand back two regions when the data wraps around its end.
        scope.fifo.prepareToRead (wanted, start1, size1, start2, size2);
        // Stops when the FIFO is empty.
        if (size1 + size2 <= 0)
            break;
        push (scope.data + start1, size1, sampleRate);
        push (scope.data + start2, size2, sampleRate);
        scope.fifo.finishedRead (size1 + size2);
        taken += size1 + size2;
    }
    return taken;
}

void SpectrumAnalyser::push (const float* samples, int count, double sampleRate)
{
    for (int i = 0; i < count; ++i)
    {
        // One stray non-finite sample would leave its slots NaN for good.
        const float x = samples[i];
        fifo[(size_t) fifoIndex++] = std::isfinite (x) ? x : 0.0f;
        if (fifoIndex == kFftSize)
        {
            analyseFrame (sampleRate);
            // Keeping the newer half gives the 50 % overlap, so the next frame completes after
            // 1024 more samples.
            std::copy (fifo.begin() + kHop, fifo.end(), fifo.begin());
            fifoIndex = kHop;
        }
    }
}

void SpectrumAnalyser::prepareBinMap (double sr)
{
    binMapRate = sr;
    for (int m = 0; m < kFftSize / 2; ++m)
    {
        // At 48 kHz bin 1 is about 23.4 Hz; bin 0 (0 Hz) is below 20 Hz and maps to -1.
        const double f = m * sr / kFftSize;
        binSlot[(size_t) m] = (f >= 20.0 && f <= 20000.0) ? slotForFrequency (f) : -1;
    }
}

void SpectrumAnalyser::analyseFrame (double sampleRate)
{
    const double sr = usableRate (sampleRate);
    if (sr != binMapRate)
        prepareBinMap (sr);

    std::copy (fifo.begin(), fifo.end(), fftData.begin());
    // The transform works in place on twice the frame size, so the upper half is zeroed before
    // each frame.
    std::fill (fftData.begin() + kFftSize, fftData.end(), 0.0f);
    window.multiplyWithWindowingTable (fftData.data(), (size_t) kFftSize);
    fft.performFrequencyOnlyForwardTransform (fftData.data(), false);

    for (int m = 0; m < kFftSize / 2; ++m)
    {
        const int s = binSlot[(size_t) m];
        if (s < 0)
            continue;
        // Several high bins can share one slot, and each of them applies the smoothing to it in
        // turn; the 1e-9 keeps silent bins finite.
        const float level = 20.0f * std::log10 (fftData[(size_t) m] / 512.0f + 1e-9f) + 12.0f;
        float& old = slotDb[(size_t) s];
        // Rise quickly, fall slowly: peaks read at once, the floor stays calm.
        old = old < level ? 0.4f * old + 0.6f * level : 0.9f * old + 0.1f * level;
    }
    ++frames;
}

void SpectrumAnalyser::updateColumns()
{
    for (int k = 0; k < kColumns; ++k)
    {
        // Each column spans at least four slots, so the starting -120 is always replaced by a real
        // slot level.
        float m = -120.0f;
        for (int s = firstSlotOfColumn (k), end = firstSlotOfColumn (k + 1); s < end; ++s)
            m = std::max (m, slotDb[(size_t) s]);
        // -62 dB maps to 0 and +2 dB to 1; -30 dB gives 0.5, shaped to about 0.41.
        const float c = (m + 62.0f) / 64.0f;
        const float target = c < 0.0f ? 0.0f : std::pow (std::min (c, 1.0f), 1.3f);
        float& col = cols[(size_t) k];
        // Columns close half the gap per step when rising and 8.5 % of it when falling.
        col += (target - col) * (target > col ? 0.5f : 0.085f);
    }
}
} // namespace talwick
