#include "nam/a2_fast.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace nam
{
namespace wavenet
{
namespace a2_fast
{
using nlohmann::json;

const int kKernelSizes[kNumLayers] = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
const int kDilations[kNumLayers] = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };

// ---------------------------------------------------------------- the shape

namespace
{
bool absent_or_null (const json& j, const char* key) { return !j.contains (key) || j.at (key).is_null(); }

bool number_equals (const json& j, const char* key, double value)
{
    return j.contains (key) && j.at (key).is_number() && j.at (key).get<double>() == value;
}

// Absent keys take the default; a present key must be a number equal to it.
bool number_or_default (const json& j, const char* key, double value)
{
    return !j.contains (key) || number_equals (j, key, value);
}

bool int_array_equals (const json& j, const char* key, const int* expected)
{
    if (!j.contains (key) || !j.at (key).is_array() || j.at (key).size() != static_cast<size_t> (kNumLayers))
        return false;
    for (int i = 0; i < kNumLayers; ++i)
    {
        const json& v = j.at (key)[static_cast<size_t> (i)];
        if (!v.is_number_integer() || v.get<long long>() != expected[i])
            return false;
    }
    return true;
}

bool film_inactive (const json& layer, const char* key)
{
    if (!layer.contains (key))
        return true;
    const json& f = layer.at (key);
    if (f.is_null() || (f.is_boolean() && !f.get<bool>()))
        return true;
    // The parser reads an object without "active" as active.
    return f.is_object() && f.contains ("active") && f.at ("active").is_boolean() && !f.at ("active").get<bool>();
}
} // namespace

bool is_a2_shape (const json& config, int* channels)
{
    if (!config.is_object())
        return false;
    // 1.
    if (!config.contains ("layers") || !config.at ("layers").is_array() || config.at ("layers").size() != 1)
        return false;
    const json& L = config.at ("layers")[0];
    if (!L.is_object())
        return false;
    // 2.
    if (!absent_or_null (config, "head") || !config.contains ("head_scale") || !config.at ("head_scale").is_number()
        || !number_or_default (config, "in_channels", 1))
        return false;
    // 3.
    if (!number_equals (L, "input_size", 1) || !number_equals (L, "condition_size", 1))
        return false;
    if (!L.contains ("channels") || !L.at ("channels").is_number_integer())
        return false;
    const long long C = L.at ("channels").get<long long>();
    if ((C != 3 && C != 8) || !number_equals (L, "bottleneck", static_cast<double> (C)))
        return false;
    // 4.
    if (L.contains ("kernel_size") || !int_array_equals (L, "kernel_sizes", kKernelSizes)
        || !int_array_equals (L, "dilations", kDilations))
        return false;
    // 5.
    const json& acts = L.contains ("activation") ? L.at ("activation") : json();
    if (!acts.is_array() || acts.size() != static_cast<size_t> (kNumLayers))
        return false;
    for (const auto& a : acts)
    {
        if (!a.is_object() || !a.contains ("type") || a.at ("type") != "LeakyReLU" || !a.contains ("negative_slope")
            || !a.at ("negative_slope").is_number() || std::fabs (a.at ("negative_slope").get<double>() - 0.01) > 1e-7)
            return false;
    }
    // 6.
    if (!absent_or_null (L, "gating_mode"))
    {
        const json& g = L.at ("gating_mode");
        if (!g.is_array() || g.size() != static_cast<size_t> (kNumLayers))
            return false;
        for (const auto& m : g)
            if (!m.is_string() || m.get<std::string>() != "none")
                return false;
    }
    else if (L.contains ("gated") && L.at ("gated").is_boolean() && L.at ("gated").get<bool>())
        return false; // the legacy switch would gate every layer
    if (!absent_or_null (L, "secondary_activation"))
    {
        const json& s = L.at ("secondary_activation");
        if (!s.is_array() || s.size() != static_cast<size_t> (kNumLayers))
            return false;
        for (const auto& v : s)
            if (!v.is_null())
                return false;
    }
    // 7.
    if (L.contains ("head1x1") && L.at ("head1x1").is_object())
    {
        const json& h = L.at ("head1x1");
        if (h.contains ("active") && !(h.at ("active").is_boolean() && !h.at ("active").get<bool>()))
            return false;
    }
    // 8.
    if (!L.contains ("layer1x1") || !L.at ("layer1x1").is_object())
        return false;
    {
        const json& l = L.at ("layer1x1");
        if (!l.contains ("active") || !l.at ("active").is_boolean() || !l.at ("active").get<bool>()
            || !number_or_default (l, "groups", 1))
            return false;
    }
    // 9.
    if (!L.contains ("head") || !L.at ("head").is_object())
        return false;
    {
        const json& h = L.at ("head");
        if (!number_equals (h, "out_channels", 1) || !number_equals (h, "kernel_size", kHeadKernel)
            || !h.contains ("bias") || !h.at ("bias").is_boolean() || !h.at ("bias").get<bool>())
            return false;
    }
    // 10.
    static const char* const films[] = { "conv_pre_film",       "conv_post_film",       "input_mixin_pre_film",
                                         "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                         "layer1x1_post_film",  "head1x1_post_film" };
    for (const char* f : films)
        if (!film_inactive (L, f))
            return false;
    // 11.
    if (!number_or_default (L, "groups_input", 1) || !number_or_default (L, "groups_input_mixin", 1)
        || !absent_or_null (L, "slimmable"))
        return false;

    if (channels != nullptr)
        *channels = static_cast<int> (C);
    return true;
}

std::unique_ptr<A2FastConfig> create_a2_fast_config (const json& config, double)
{
    int channels = 0;
    if (!is_a2_shape (config, &channels))
        throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig> (channels);
}

std::unique_ptr<DSP> A2FastConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    if (channels == 3)
        return std::make_unique<A2FastModel<3>> (weights, expected_sample_rate);
    if (channels == 8)
        return std::make_unique<A2FastModel<8>> (weights, expected_sample_rate);
    throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
}

// -------------------------------------------------------------------- model

namespace
{
long next_power_of_two (long n)
{
    long p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

struct WeightStream
{
    const std::vector<float>& w;
    size_t pos = 0;
    float next()
    {
        if (pos >= w.size())
            throw std::runtime_error ("A2FastModel: weight stream exhausted");
        return w[pos++];
    }
};
} // namespace

template <int C>
void A2FastModel<C>::Ring::reset (int max_frames)
{
    const long capacity = next_power_of_two (static_cast<long> (max_frames) + lookback);
    storage.setZero (C, capacity);
    mask = capacity - 1;
    write = lookback;
}

template <int C>
A2FastModel<C>::A2FastModel (const std::vector<float>& weights, double expected_sample_rate)
    : DSP (1, 1, expected_sample_rate)
{
    WeightStream in { weights };
    for (int c = 0; c < C; ++c)
        rechannel (c) = in.next();

    layers.resize (kNumLayers);
    long warm = 0;
    for (int l = 0; l < kNumLayers; ++l)
    {
        Layer& L = layers[static_cast<size_t> (l)];
        L.kernel_size = kKernelSizes[l];
        L.dilation = kDilations[l];
        if (L.kernel_size != 6 && L.kernel_size != 15)
            throw std::runtime_error ("A2FastModel: unexpected kernel_size " + std::to_string (L.kernel_size));
        L.history.lookback = static_cast<long> (L.dilation) * (L.kernel_size - 1);
        warm += L.history.lookback;
        L.taps.assign (static_cast<size_t> (L.kernel_size), Mat::Zero());
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                for (int t = 0; t < L.kernel_size; ++t)
                    L.taps[static_cast<size_t> (t)] (o, i) = in.next();
        for (int o = 0; o < C; ++o)
            L.bias (o) = in.next();
        for (int o = 0; o < C; ++o)
            L.mixin (o) = in.next();
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                L.w1x1 (o, i) = in.next();
        for (int o = 0; o < C; ++o)
            L.bias1x1 (o) = in.next();
    }
    head_taps.assign (kHeadKernel, Vec::Zero());
    for (int i = 0; i < C; ++i)
        for (int t = 0; t < kHeadKernel; ++t)
            head_taps[static_cast<size_t> (t)] (i) = in.next();
    head_bias = in.next();
    head_scale = in.next();
    if (in.pos != weights.size())
        throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string (weights.size() - in.pos)
                                  + " trailing bytes");
    head_history.lookback = kHeadKernel - 1;
    prewarm_samples = static_cast<int> (warm + head_history.lookback);
}

template <int C>
void A2FastModel<C>::SetMaxBufferSize (int n)
{
    DSP::SetMaxBufferSize (n);
    for (auto& L : layers)
        L.history.reset (n);
    head_history.reset (n);
    current.setZero (C, n);
    head_sum.setZero (C, n);
    input_copy.assign (static_cast<size_t> (n), 0.0f);
}

template <int C>
template <int K>
void A2FastModel<C>::_process_layer (Layer& L, int n)
{
    Ring& r = L.history;
    for (int t = 0; t < n; ++t)
        r.storage.col ((r.write + t) & r.mask) = current.col (t);

    const long d = L.dilation;
    const Mat* taps = L.taps.data();
    const float* u = input_copy.data();
    // Several frames at a time: each weight column is loaded once and used
    // for all of them, so the loop is bound by multiply-adds rather than
    // loads. With 8 channels one vector register holds a frame, and eight
    // accumulators still fit the registers; for 3 channels four did best.
    constexpr int F = C == 8 ? 8 : 4;
    int t = 0;
    for (; t + F <= n; t += F)
    {
        Vec acc[F];
        for (int j = 0; j < F; ++j)
            acc[j] = L.bias + L.mixin * u[t + j];
        for (int k = 0; k < K; ++k)
        {
            const long back = d * (K - 1 - k);
            const float* x[F];
            for (int j = 0; j < F; ++j)
                x[j] = r.storage.col ((r.write + t + j - back) & r.mask).data();
            const Mat& W = taps[k];
            for (int i = 0; i < C; ++i)
            {
                const Vec w = W.col (i);
                for (int j = 0; j < F; ++j)
                    acc[j].noalias() += w * x[j][i];
            }
        }
        Vec next[F];
        for (int j = 0; j < F; ++j)
        {
            // LeakyReLU with slope 0.01: max(x, 0.01 x) is x for x >= 0 and
            // 0.01 x below, with no branch.
            acc[j] = acc[j].cwiseMax (0.01f * acc[j]);
            head_sum.col (t + j) += acc[j];
            next[j] = current.col (t + j) + L.bias1x1;
        }
        for (int i = 0; i < C; ++i)
        {
            const Vec w = L.w1x1.col (i);
            for (int j = 0; j < F; ++j)
                next[j].noalias() += w * acc[j] (i);
        }
        for (int j = 0; j < F; ++j)
            current.col (t + j) = next[j];
    }
    for (; t < n; ++t)
    {
        const long newest = r.write + t;
        Vec acc = L.bias + L.mixin * u[t];
        for (int k = 0; k < K; ++k)
            acc.noalias() += taps[k] * r.storage.col ((newest - d * (K - 1 - k)) & r.mask);
        acc = acc.cwiseMax (0.01f * acc);
        head_sum.col (t) += acc;
        current.col (t).noalias() += L.w1x1 * acc + L.bias1x1;
    }
    r.write += n;
}

template <int C>
void A2FastModel<C>::process (float** input, float** output, int n)
{
    if (n > max_buffer_size)
        SetMaxBufferSize (n);

    // Taken in whole before any output is written, so in place is safe.
    for (int t = 0; t < n; ++t)
        input_copy[static_cast<size_t> (t)] = input[0][t];
    for (int t = 0; t < n; ++t)
        current.col (t) = rechannel * input_copy[static_cast<size_t> (t)];
    head_sum.leftCols (n).setZero();

    for (auto& L : layers)
    {
        if (L.kernel_size == 6)
            _process_layer<6> (L, n);
        else
            _process_layer<15> (L, n);
    }

    Ring& h = head_history;
    for (int t = 0; t < n; ++t)
        h.storage.col ((h.write + t) & h.mask) = head_sum.col (t);
    for (int t = 0; t < n; ++t)
    {
        const long newest = h.write + t;
        float y = head_bias;
        for (int k = 0; k < kHeadKernel; ++k)
            y += head_taps[static_cast<size_t> (k)].dot (h.storage.col ((newest - (kHeadKernel - 1 - k)) & h.mask));
        output[0][t] = head_scale * y;
    }
    h.write += n;
}

template class A2FastModel<3>;
template class A2FastModel<8>;
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
