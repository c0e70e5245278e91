#pragma once

// Small damaged or hostile model files, written by code: many channels,
// deep nesting, nested containers, absurd sizes and rates. Shared by the
// loader's tests and the amp bridge's.

#include <string>

#include <nlohmann/json.hpp>

namespace talwick::test
{
// A "Linear" model of `taps` taps (all 0.5, so it passes signal) with the
// given channel counts; no "sample_rate" key when rate is 0.
inline nlohmann::json linearModel (int inChannels, int outChannels, int taps, double rate = 48000.0)
{
    nlohmann::json m = { { "version", "0.5.4" },
                         { "architecture", "Linear" },
                         { "config",
                           { { "receptive_field", taps },
                             { "bias", false },
                             { "in_channels", inChannels },
                             { "out_channels", outChannels } } },
                         { "weights", std::vector<float> (static_cast<size_t> (taps), 0.5f) } };
    if (rate != 0.0)
        m["sample_rate"] = rate;
    return m;
}

// A good one-tap model whose "metadata" opens `levels` arrays inside each
// other: the text is built directly, as a parsed value that deep could not be
// handled safely.
inline std::string deeplyNestedModelText (int levels)
{
    std::string text = linearModel (1, 1, 1).dump();
    text.pop_back(); // the closing brace
    text += ",\"metadata\":";
    text.append (static_cast<size_t> (levels), '[');
    text.append (static_cast<size_t> (levels), ']');
    text += "}";
    return text;
}

// The text of `containers` slimmable containers inside each other around the
// model text `inner`, built as text so that any depth is cheap to make.
inline std::string nestedContainersText (int containers, const std::string& inner)
{
    const std::string open = R"({"version":"0.5.4","architecture":"SlimmableContainer","weights":[],)"
                             R"("config":{"submodels":[{"max_value":1.0,"model":)";
    const std::string close = "}]}}";
    std::string text;
    text.reserve ((open.size() + close.size()) * static_cast<size_t> (containers) + inner.size());
    for (int i = 0; i < containers; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < containers; ++i)
        text += close;
    return text;
}
} // namespace talwick::test
