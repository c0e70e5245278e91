#pragma once

#include <cmath>
#include <cstdint>
#include <iostream>
#include <numeric>
#include <vector>

namespace talwick::dsp
{
// Streaming sample-rate converter with a windowed-sinc (Lanczos) kernel of
// half-width A. Phases are kept as 64-bit integers in units of 1 / gcd(in,
// out), so the ratio is exact and the timing never drifts however long it
// runs. The kernel is tabulated once per process at 8192 sub-sample
// positions and linearly interpolated between rows.
template <typename T = float, int NCH = 1, int A = 12>
class LanczosResampler
{
public:
    static constexpr int kResolution = 8192;
    static constexpr int kBufferSize = 131072;
    static constexpr int kTaps = 2 * A;

    LanczosResampler (double inputRate, double outputRate)
        : inRate (toWholeRate (inputRate)), outRate (toWholeRate (outputRate))
    {
        const std::int64_t g = std::gcd (inRate, outRate);
        stepIn = g > 0 ? outRate / g : 1;
        stepOut = g > 0 ? inRate / g : 1;
        if (stepIn < 1)
            stepIn = 1;
        if (stepOut < 1)
            stepOut = 1;
        for (auto& r : ring)
            r.assign (2 * static_cast<std::size_t> (kBufferSize), T (0));
        kernel(); // build the shared tables now, not on the audio thread
    }

    std::int64_t inputRate() const { return inRate; }
    std::int64_t outputRate() const { return outRate; }

    void PushBlock (const T* const* inputs, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < NCH; ++c)
            {
                const T v = inputs[c][i];
                ring[c][static_cast<std::size_t> (writePos)] = v;
                ring[c][static_cast<std::size_t> (writePos + kBufferSize)] = v;
            }
            writePos = (writePos + 1) & (kBufferSize - 1);
            phaseIn += stepIn;
        }
    }

    void PushZeros (int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < NCH; ++c)
            {
                ring[c][static_cast<std::size_t> (writePos)] = T (0);
                ring[c][static_cast<std::size_t> (writePos + kBufferSize)] = T (0);
            }
            writePos = (writePos + 1) & (kBufferSize - 1);
            phaseIn += stepIn;
        }
    }

    // Writes up to n samples per channel; returns how many were produced.
    int PopBlock (T* const* outputs, int n) noexcept
    {
        const Kernel& k = kernel();
        int produced = 0;
        while (phaseIn - phaseOut > (A + 1) * stepIn && produced < n)
        {
            const double p = writePos - static_cast<double> (phaseIn - phaseOut) / static_cast<double> (stepIn);
            const double e = std::floor (p);
            const double t = (e - p + 1.0) * kResolution;
            const int row = static_cast<int> (t);
            const T f = static_cast<T> (t - row);

            auto base = static_cast<std::int64_t> (e) % kBufferSize;
            if (base < 0)
                base += kBufferSize;
            if (base < A + 1)
                base += kBufferSize; // read the upper copy so no tap wraps

            const float* tab = k.table.data() + static_cast<std::size_t> (row) * kTaps;
            const float* del = k.delta.data() + static_cast<std::size_t> (row) * kTaps;
            for (int c = 0; c < NCH; ++c)
            {
                const T* x = ring[c].data() + (base - A);
                T acc = T (0);
                for (int j = 0; j < kTaps; ++j)
                    acc += (static_cast<T> (tab[j]) + f * static_cast<T> (del[j])) * x[j];
                outputs[c][produced] = acc;
            }
            phaseOut += stepOut;
            ++produced;
        }
        return produced;
    }

    // Input samples still to push before `count` more outputs can be taken
    // (count = 1: before the next output).
    int SamplesNeededFor (int count) const noexcept
    {
        const std::int64_t v = (A + 1) - (phaseIn - static_cast<std::int64_t> (count) * stepOut - phaseOut) / stepIn + 1;
        return v > 0 ? static_cast<int> (v) : 0;
    }
    int SamplesNeeded() const noexcept { return SamplesNeededFor (1); }

    // Keeps the phase counters small; the difference is all that matters.
    void RenormalizePhases() noexcept
    {
        phaseIn -= phaseOut;
        phaseOut = 0;
    }

    void ClearBuffer() noexcept
    {
        for (auto& r : ring)
            std::fill (r.begin(), r.end(), T (0));
    }

private:
    struct Kernel
    {
        std::vector<float> table, delta;
    };

    static double lanczos (double x)
    {
        const double pi = 3.14159265358979323846;
        if (std::abs (x) < 1e-7)
            return 1.0;
        return A * std::sin (pi * x) * std::sin (pi * x / A) / (pi * pi * x * x);
    }

    static const Kernel& kernel()
    {
        static const Kernel k = [] {
            Kernel t;
            const std::size_t rows = kResolution + 1;
            t.table.resize (rows * kTaps);
            t.delta.assign (rows * kTaps, 0.0f);
            for (std::size_t i = 0; i < rows; ++i)
                for (int j = 0; j < kTaps; ++j)
                    t.table[i * kTaps + static_cast<std::size_t> (j)] =
                        static_cast<float> (lanczos (j + static_cast<double> (i) / kResolution - A));
            // The last delta row stays zero: it is only ever used with weight 0.
            for (std::size_t i = 0; i + 1 < rows; ++i)
                for (std::size_t j = 0; j < static_cast<std::size_t> (kTaps); ++j)
                    t.delta[i * kTaps + j] = t.table[(i + 1) * kTaps + j] - t.table[i * kTaps + j];
            return t;
        }();
        return k;
    }

    static std::int64_t toWholeRate (double rate)
    {
        const auto whole = static_cast<std::int64_t> (rate);
        if (static_cast<double> (whole) != rate)
            std::cerr << "Expected long-like sample rate; got " << rate << " instead! Truncating..." << std::endl;
        return whole;
    }

    std::int64_t inRate, outRate;
    std::int64_t stepIn = 1, stepOut = 1;
    std::int64_t phaseIn = 0, phaseOut = 0;
    int writePos = 0;
    std::vector<T> ring[NCH];
};
} // namespace talwick::dsp
