// libFuzzer target: arbitrary bytes as model-file JSON through the loader, and
// any model that loads through a reset and a few blocks of audio. A load may
// fail with an exception (that is the contract); it must never crash, hang,
// leak or read out of bounds.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"
#include "nam/json_nesting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    nlohmann::json model;
    try
    {
        // As the loader reads a file: nesting checked first, one value taken.
        const char* text = reinterpret_cast<const char*>(data);
        model = nam::parse_model_json(text, text + size);
    }
    catch (const std::exception&)
    {
        return 0;
    }

    std::unique_ptr<nam::DSP> dsp;
    try
    {
        // No prewarm: half a second of silence per input would only slow the
        // search down without reaching new code.
        dsp = nam::get_dsp(model, nam::DspLoadOptions{false});
    }
    catch (const std::exception&)
    {
        return 0;
    }
    if (dsp == nullptr)
        return 0;

    try
    {
        constexpr int kBlock = 64;
        dsp->Reset(48000.0, kBlock);
        const int ins = dsp->NumInputChannels(), outs = dsp->NumOutputChannels();
        std::vector<std::vector<float>> in(static_cast<size_t>(ins), std::vector<float>(kBlock));
        std::vector<std::vector<float>> out(static_cast<size_t>(outs), std::vector<float>(kBlock));
        std::vector<float*> inPtr, outPtr;
        for (auto& v : in)
            inPtr.push_back(v.data());
        for (auto& v : out)
            outPtr.push_back(v.data());
        for (int b = 0; b < 3; ++b)
        {
            for (auto& v : in)
                for (int t = 0; t < kBlock; ++t)
                    v[static_cast<size_t>(t)] = (t % 7 == 0) ? 0.5f : -0.25f;
            // Full blocks, a short one, and a one-frame block.
            const int n = b == 0 ? kBlock : b == 1 ? 17 : 1;
            dsp->process(inPtr.data(), outPtr.data(), n);
        }
        dsp->ResetAndPrewarm(44100.0, 32);
        dsp->process(inPtr.data(), outPtr.data(), 32);
    }
    catch (const std::exception&)
    {
        // Some configurations are only rejected when sized (e.g. by Reset).
    }
    return 0;
}
