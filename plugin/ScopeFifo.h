#pragma once

#include <juce_core/juce_core.h>

namespace talwick
{
// Single-producer (audio thread) / single-consumer (editor) sample FIFO for
// the displays. When the reader falls behind, new samples are dropped rather
// than blocking or allocating on the audio thread.
struct ScopeFifo
{
    static constexpr int kSize = 16384;

    juce::AbstractFifo fifo { kSize };
    float data[kSize] {};

    void push (const float* samples, int count) noexcept
    {
        int start1, size1, start2, size2;
        fifo.prepareToWrite (count, start1, size1, start2, size2);
        if (size1 > 0)
            std::copy (samples, samples + size1, data + start1);
        if (size2 > 0)
            std::copy (samples + size1, samples + size1 + size2, data + start2);
        fifo.finishedWrite (size1 + size2);
    }

    void clear() noexcept
    {
        fifo.reset();
        std::fill (std::begin (data), std::end (data), 0.0f);
    }
};
} // namespace talwick
