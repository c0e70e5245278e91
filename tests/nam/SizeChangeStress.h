#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "nam/container.h"
#include "nam/dsp.h"

namespace talwick::test
{
struct SizeChangeStressResult
{
    bool allFinite = true;
    int sizeChanges = 0;
};

// Runs 64-frame blocks of a sine through `dsp` on this thread while another
// thread keeps calling SetSlimmableSize (sizeAt(k) for the k-th call), for
// at least minBlocks blocks and minChanges calls. A size change must never
// disturb a process call in flight: the output stays finite.
inline SizeChangeStressResult processWhileResizing (nam::DSP& dsp, nam::SlimmableModel& model,
                                                    const std::function<double (int)>& sizeAt, int minBlocks,
                                                    int minChanges)
{
    std::atomic<bool> stop { false };
    std::atomic<int> changes { 0 };
    std::thread control ([&] {
        for (int k = 0; ! stop.load(); ++k)
        {
            model.SetSlimmableSize (sizeAt (k));
            changes.fetch_add (1);
        }
    });
    SizeChangeStressResult result;
    std::vector<float> buf (64);
    for (int b = 0; b < minBlocks || changes.load() < minChanges; ++b)
    {
        for (int i = 0; i < 64; ++i)
            buf[static_cast<size_t> (i)] = std::sin (0.01f * static_cast<float> (b * 64 + i));
        float* p = buf.data();
        dsp.process (&p, &p, 64);
        for (float v : buf)
            result.allFinite = result.allFinite && std::isfinite (v);
    }
    stop = true;
    control.join();
    result.sizeChanges = changes.load();
    return result;
}
} // namespace talwick::test
