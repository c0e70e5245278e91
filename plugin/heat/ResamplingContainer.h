#pragma once

#include "plugin/heat/LanczosResampler.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace talwick::dsp
{
// Runs a processor that only works at one fixed ("inner") rate inside a host
// running at another ("outer") rate: every host block is converted to the
// inner rate, handed to a callback, and converted back. Both converters are
// primed with silence at Reset so that every block of n samples returns
// exactly n samples; the priming is the container's latency.
template <typename T = float, int NCH = 1, int A = 12>
class ResamplingContainer
{
public:
    using Resampler = LanczosResampler<T, NCH, A>;

    explicit ResamplingContainer (double innerSampleRate) : innerRate (innerSampleRate) {}

    // Allocates; call while audio is stopped.
    void Reset (double outerSampleRate, int maxBlockSize)
    {
        maxBlockSize = std::max (maxBlockSize, 1);
        if (outerSampleRate != outerRate || maxBlockSize != maxOuterBlock || ! toInner)
        {
            outerRate = outerSampleRate;
            maxOuterBlock = maxBlockSize;
            ratio = outerRate / innerRate;
            maxInnerBlock = static_cast<int> (std::ceil (maxOuterBlock * innerRate / outerRate));
            for (int c = 0; c < NCH; ++c)
            {
                innerIn[c].assign (static_cast<std::size_t> (maxInnerBlock), T (0));
                innerOut[c].assign (static_cast<std::size_t> (maxInnerBlock), T (0));
                innerInPtr[c] = innerIn[c].data();
                innerOutPtr[c] = innerOut[c].data();
            }
            toInner = std::make_unique<Resampler> (outerRate, innerRate);
            toOuter = std::make_unique<Resampler> (innerRate, outerRate);
            prePopulate();
        }
        else
        {
            for (int c = 0; c < NCH; ++c)
            {
                std::fill (innerIn[c].begin(), innerIn[c].end(), T (0));
                std::fill (innerOut[c].begin(), innerOut[c].end(), T (0));
            }
            // Both rings, not only the way back: the way in would otherwise
            // replay the tail of whatever ran before the reset.
            toInner->ClearBuffer();
            toOuter->ClearBuffer();
        }
    }

    // Host-rate delay of the whole round trip, rounded to whole samples.
    int GetLatency() const { return latency; }
    // Outer samples of silence pushed at Reset.
    int GetPrimingSamples() const { return priming; }
    int GetMaxInnerBlock() const { return maxInnerBlock; }

    // fn (T** innerInput, T** innerOutput, int count) processes count samples
    // at the inner rate. n must not exceed the maximum block given to Reset.
    template <typename Fn>
    void ProcessBlock (const T* const* inputs, T* const* outputs, int n, Fn&& fn)
    {
        if (! toInner || n <= 0)
            return;

        toInner->PushBlock (inputs, n);

        const int request = std::min (static_cast<int> (std::ceil (n / ratio)), maxInnerBlock);
        while (toInner->SamplesNeeded() == 0)
        {
            const int got = toInner->PopBlock (innerInPtr, request);
            if (got > request)
                throw std::runtime_error ("Got more encapsulated samples than the encapsulated DSP is prepared to handle!");
            if (got <= 0)
                break;
            fn (innerInPtr, innerOutPtr, got);
            toOuter->PushBlock (innerOutPtr, got);
        }

        const int produced = toOuter->PopBlock (outputs, n);
        if (produced < n)
        {
            std::cerr << "Did not yield enough samples (" << produced
                      << ") to provide the required output buffer (expected" << n
                      << ")! Filling with last sample..." << std::endl;
            for (int c = 0; c < NCH; ++c)
            {
                const T last = produced > 0 ? outputs[c][produced - 1] : T (0);
                std::fill (outputs[c] + produced, outputs[c] + n, last);
            }
        }

        toInner->RenormalizePhases();
        toOuter->RenormalizePhases();
    }

private:
    void prePopulate()
    {
        // D inner samples prime the way back; F outer samples are what the
        // way in needs to produce them. Only F shows up as delay to the host.
        const int innerNeeded = toOuter->SamplesNeeded();
        const int outerNeeded = toInner->SamplesNeededFor (innerNeeded);

        toInner->PushZeros (outerNeeded);
        std::vector<T> scratch[NCH];
        T* scratchPtr[NCH];
        for (int c = 0; c < NCH; ++c)
        {
            scratch[c].assign (static_cast<std::size_t> (std::max (innerNeeded, 1)), T (0));
            scratchPtr[c] = scratch[c].data();
        }
        const int popped = toInner->PopBlock (scratchPtr, innerNeeded);
        if (popped < innerNeeded)
            throw std::runtime_error ("Didn't get enough samples required for pre-population!");
        toOuter->PushZeros (innerNeeded);

        // The priming alone understates the delay: each converter also
        // centres its kernel one of its own input samples late, so the way
        // in adds one outer sample and the way back one inner sample
        // (outer / inner outer samples). Reporting less would leave the
        // host's delay compensation and the dry path short by 2-3 samples.
        latency = static_cast<int> (std::lround (outerNeeded + 1.0 + outerRate / innerRate));
        priming = outerNeeded;
    }

    double innerRate;
    double outerRate = 0.0;
    double ratio = 1.0;
    int maxOuterBlock = 0;
    int maxInnerBlock = 0;
    int latency = 0;
    int priming = 0;

    std::vector<T> innerIn[NCH], innerOut[NCH];
    T* innerInPtr[NCH] {};
    T* innerOutPtr[NCH] {};
    std::unique_ptr<Resampler> toInner, toOuter;
};
} // namespace talwick::dsp
