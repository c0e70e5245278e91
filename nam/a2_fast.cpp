/*
 * Recognises one fixed WaveNet configuration in a model's JSON and runs it with dedicated planar
 * kernels for 3 or 8 channels. is_a2_shape checks the config key by key. create_a2_fast_config
 * turns a match into an A2FastConfig, whose create builds an A2FastModel<3> or <8> from a flat
 * weight vector. Each layer keeps a channel-major history buffer holding its input plus its
 * dilated look-back, and the head has one more. Each process call first prepares every history,
 * then feeds the scaled input to the first layer. The layers then run in order, each writing the
 * next layer's input, followed by the head, and finally every history advances by n.
 */
#include "nam/a2_fast.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "nam/a2_fast_planar.h"
#include "nam/wavenet_fast_layer.h"

namespace nam
{
namespace wavenet
{
namespace a2_fast
{
using nlohmann::json;

// is_a2_shape requires the config's arrays to equal these element by element. The model takes each
// layer's look-back as dilation × (kernel − 1), for example 239 × 5 = 1195 frames for layer 6.
const int kKernelSizes[kNumLayers] = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
const int kDilations[kNumLayers] = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };

// ---------------------------------------------------------------- the shape

namespace
{
bool absent_or_null (const json& j, const char* key) { return !j.contains (key) || j.at (key).is_null(); }

bool number_equals (const json& j, const char* key, double value)
{
    // Compared exactly after conversion to double, so 1 and 1.0 both match 1, but the string "1"
    // does not.
    return j.contains (key) && j.at (key).is_number() && j.at (key).get<double>() == value;
}

// Absent keys take the default; a present key must be a number equal to it.
bool number_or_default (const json& j, const char* key, double value)
{
    return !j.contains (key) || number_equals (j, key, value);
}

bool int_array_equals (const json& j, const char* key, const int* expected)
{
    // Requires exactly kNumLayers integer entries; a value written as 6.0 fails is_number_integer
    // even though it equals 6.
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

// Counts as inactive when absent, null, false, or an object whose active is the boolean false; any
// other value, such as true or a number, stops the match.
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

// Returns false at the first mismatch rather than throwing; channels is written only on success
// and may be null.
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
    // Only 3 and 8 are accepted, matching the two compiled models, and the bottleneck must equal
    // the channel count.
    if ((C != 3 && C != 8) || !number_equals (L, "bottleneck", static_cast<double> (C)))
        return false;
    // 4.
    if (L.contains ("kernel_size") || !int_array_equals (L, "kernel_sizes", kKernelSizes)
        || !int_array_equals (L, "dilations", kDilations))
        return false;
    // 5.
    const json& acts = L.contains ("activation") ? L.at ("activation") : json();
    // Needs one activation per layer; a single shared activation object, or no key at all, fails
    // here.
    if (!acts.is_array() || acts.size() != static_cast<size_t> (kNumLayers))
        return false;
    for (const auto& a : acts)
    {
        // The slope is compared within 1e-7, so 0.0100000002 passes while 0.011 fails.
        if (!a.is_object() || !a.contains ("type") || a.at ("type") != "LeakyReLU" || !a.contains ("negative_slope")
            || !a.at ("negative_slope").is_number() || std::fabs (a.at ("negative_slope").get<double>() - 0.01) > 1e-7)
            return false;
    }
    // 6.
    if (!absent_or_null (L, "gating_mode"))
    {
        const json& g = L.at ("gating_mode");
        // When gating_mode is given, every layer must say none; the legacy gated flag is consulted
        // only when gating_mode is absent or null.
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
        // A head1x1 object passes with no active key or with active false; a head1x1 that is not
        // an object is not checked.
        if (h.contains ("active") && !(h.at ("active").is_boolean() && !h.at ("active").get<bool>()))
            return false;
    }
    // 8.
    if (!L.contains ("layer1x1") || !L.at ("layer1x1").is_object())
        return false;
    {
        const json& l = L.at ("layer1x1");
        // layer1x1 is the reverse: it must be present and explicitly active.
        if (!l.contains ("active") || !l.at ("active").is_boolean() || !l.at ("active").get<bool>()
            || !number_or_default (l, "groups", 1))
            return false;
    }
    // 9.
    if (!L.contains ("head") || !L.at ("head").is_object())
        return false;
    {
        const json& h = L.at ("head");
        // A single-output convolution of kHeadKernel taps with a bias, the form whose weights the
        // constructor's head section reads.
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
    // Maps the run-time channel count onto the compile-time template; any other count throws.
    if (channels == 3)
        return std::make_unique<A2FastModel<3>> (weights, expected_sample_rate);
    if (channels == 8)
        return std::make_unique<A2FastModel<8>> (weights, expected_sample_rate);
    throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
}

// -------------------------------------------------------------------- model

namespace
{
// Hands out weights strictly in file order and throws when they run out. It holds a reference, so
// the vector must outlive the stream.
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

// AVX-512 where the CPU has it. The run-time choice (and the CPU check) is
// the fused layers' own, so that asking for the build's kernels there
// (detail::ScopedFusedKernelSet) gives what a CPU without AVX-512 runs.
bool use_avx512()
{
    // Called once from the constructor, so the kernel set current at construction, for example
    // under a ScopedFusedKernelSet, stays with the model.
    return detail::FusedLayer::current_set() == detail::FusedKernelSet::Avx512;
}
} // namespace

template <int C>
void A2FastModel<C>::History::reset (int max_frames)
{
    // Rewinding copies the look-back; with at least that much slack (and a
    // floor for the short look-backs) it costs under one frame per frame.
    // Rows keep the storage's alignment.
    columns = (2 * lookback + max_frames + std::max (lookback, 1024L) + 15) / 16 * 16;
    // Channel-major: row c starts at c × columns, and every value starts at zero.
    storage.assign (static_cast<size_t> (columns * C), 0.0f);
    // Starting past the look-back means the first block sees silence.
    write = lookback;
}

template <int C>
void A2FastModel<C>::History::prepare (int n)
{
    // Needs n no larger than the max_frames given to reset; then, after a rewind, lookback + n
    // always fits, since columns exceeds 2 × lookback + max_frames.
    if (write + n <= columns)
        return;
    for (long c = 0; c < C; ++c)
    {
        float* row = storage.data() + c * columns;
        // Only the last lookback columns before write are kept, moved to the row's start; no tap
        // reaches further back than dilation × (K − 1).
        std::copy (row + write - lookback, row + write, row);
    }
    write = lookback;
}

template <int C>
A2FastModel<C>::A2FastModel (const std::vector<float>& weights, double expected_sample_rate)
    : DSP (1, 1, expected_sample_rate), avx512 (use_avx512())
{
    WeightStream in { weights };
    // Fixed stream order: C rechannel gains, then each layer's block, then the head taps, head
    // bias and head scale.
    for (int c = 0; c < C; ++c)
        rechannel (c) = in.next();

    histories.resize (kNumLayers);
    long warm = 0;
    for (int l = 0; l < kNumLayers; ++l)
    {
        const int K = kKernelSizes[l];
        if (K != 6 && K != 15)
            throw std::runtime_error ("A2FastModel: unexpected kernel_size " + std::to_string (K));
        histories[static_cast<size_t> (l)].lookback = static_cast<long> (kDilations[l]) * (K - 1);
        warm += histories[static_cast<size_t> (l)].lookback;
        // The kernels read, per tap and input channel, the C output weights
        // in a row; the file lists them per output channel.
        const long at = static_cast<long> (layer_weights.size());
        layer_offsets.push_back (at);
        // Per layer: K·C·C conv weights, then bias, mixin, C·C 1x1 weights and 1x1 bias. For C =
        // 8, K = 6 that is 384 + 8 + 8 + 64 + 8 = 472 floats, and 1048 for K = 15.
        layer_weights.resize (static_cast<size_t> (at + K * C * C + 3 * C + C * C), 0.0f);
        float* conv = layer_weights.data() + at;
        float* bias = conv + K * C * C;
        float* mixin = bias + C;
        float* w1 = mixin + C;
        float* b1 = w1 + C * C;
        // The file order is output, input, tap, stored at (t·C + i)·C + o; for C = 8, t = 2, i =
        // 1, o = 3 that is (16 + 1)·8 + 3 = 139.
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                for (int t = 0; t < K; ++t)
                    conv[(t * C + i) * C + o] = in.next();
        for (int o = 0; o < C; ++o)
            bias[o] = in.next();
        for (int o = 0; o < C; ++o)
            mixin[o] = in.next();
        for (int o = 0; o < C; ++o)
            for (int i = 0; i < C; ++i)
                w1[i * C + o] = in.next();
        for (int o = 0; o < C; ++o)
            b1[o] = in.next();
    }
    head_weights.assign (static_cast<size_t> (kHeadKernel * C), 0.0f);
    for (int i = 0; i < C; ++i)
        for (int t = 0; t < kHeadKernel; ++t)
            head_weights[static_cast<size_t> (t * C + i)] = in.next();
    head_bias = in.next();
    head_scale = in.next();
    // Leftover weights mean the file does not describe this shape, so construction fails instead
    // of ignoring them.
    if (in.pos != weights.size())
        throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string (weights.size() - in.pos)
                                  + " trailing bytes");
    head_history.lookback = kHeadKernel - 1;
    // The layers' look-backs sum to 6331 frames: three runs of 409 dilation units × 5, plus 14 and
    // 182 for the two 15-tap layers. The head's look-back is added on top.
    prewarm_samples = static_cast<int> (warm + head_history.lookback);
}

template <int C>
bool A2FastModel<C>::uses_avx512() const
{
    // Reports AVX-512 from either the run-time kernel choice or the build's own target.
    return avx512 || planar::build_is_avx512();
}

template <int C>
void A2FastModel<C>::SetMaxBufferSize (int n)
{
    // Every history is reset to zeros, so resizing drops the model's state and the next block
    // starts from silence.
    DSP::SetMaxBufferSize (n);
    for (auto& h : histories)
        h.reset (n);
    head_history.reset (n);
    input_copy.assign (static_cast<size_t> (n), 0.0f);
}

template <int C>
void A2FastModel<C>::process (float** input, float** output, int n)
{
    // A block longer than the prepared size resizes here on the audio path, which clears the state
    // as above.
    if (n > max_buffer_size)
        SetMaxBufferSize (n);

    // Taken in whole before any output is written, so in place is safe.
    std::copy (input[0], input[0] + n, input_copy.begin());
    const float* u = input_copy.data();

    // Every history makes room (and rewinds) before any layer writes into
    // the next one's.
    for (auto& h : histories)
        h.prepare (n);
    head_history.prepare (n);

    const long head_stride = head_history.columns;
    float* head = head_history.at_write();
    // The head's region for these n frames is zeroed before any layer is given it.
    for (int c = 0; c < C; ++c)
        std::fill (head + c * head_stride, head + c * head_stride + n, 0.0f);
    {
        History& first = histories.front();
        for (int c = 0; c < C; ++c)
        {
            float* row = first.at_write() + c * first.columns;
            const float r = rechannel (c);
            // Each first-layer channel is the mono input times that channel's rechannel gain.
            for (int t = 0; t < n; ++t)
                row[t] = r * u[t];
        }
    }
    for (size_t l = 0; l < histories.size(); ++l)
    {
        const bool last = l + 1 == histories.size();
        planar::LayerArgs a;
        a.weights = layer_weights.data() + layer_offsets[l];
        a.input = histories[l].at_write();
        a.input_stride = histories[l].columns;
        // Every layer gets the raw mono input as its condition, not its predecessor's output.
        a.condition = u;
        a.head = head;
        a.head_stride = head_stride;
        // Layer l writes into layer l+1's history at its write position; the last layer has no
        // next history, so it gets a null output.
        a.output = last ? nullptr : histories[l + 1].at_write();
        a.output_stride = last ? 0 : histories[l + 1].columns;
        a.dilation = kDilations[l];
        a.taps = kKernelSizes[l];
        planar::process_layer (avx512, C, a, n);
    }
    planar::HeadArgs h;
    h.weights = head_weights.data();
    h.bias = head_bias;
    h.scale = head_scale;
    h.head = head;
    h.head_stride = head_stride;
    h.output = output[0];
    planar::process_head (avx512, C, kHeadKernel, h, n);

    // Advanced only after the head has run, so the next block's taps see these n frames as
    // history.
    for (auto& hist : histories)
        hist.advance (n);
    head_history.advance (n);
}

// Compiled only for the two channel counts that is_a2_shape and create allow.
template class A2FastModel<3>;
template class A2FastModel<8>;
} // namespace a2_fast
} // namespace wavenet
} // namespace nam
