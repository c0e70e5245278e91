// WaveNet outputs against an independent reference: a plain per-sample,
// double-precision evaluation of the same weights, written from the
// architecture's description (not from the engine's code path). A table of
// small configurations covers each option; every one is run at several block
// sizes and in place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"
#include "nam/model.h"
#include "nam/wavenet_fast_layer.h"
#include "tests/support/AllocationCounter.h"
#include "tools/talwick/model/WaveNetGenerator.h"

namespace
{
using json = nlohmann::json;
using Sig = std::vector<std::vector<double>>; // [channel][frame]

// ----------------------------------------------------- test model description

struct FilmSpec
{
    // shift doubles the width of the FiLM convolution's output (scale rows, then shift rows);
    // groups sets that convolution's grouping.
    bool active = false;
    bool shift = true;
    int groups = 1;
};

struct ArraySpec
{
    // The defaults make the "basic" array: 4 channels and three layers with kernel 3 and dilations
    // 1, 2 and 4.
    int input_size = 1;
    int condition_size = 1;
    int channels = 4;
    int bottleneck = 0; // 0: same as channels, key left out
    std::vector<int> kernels { 3, 3, 3 };
    std::vector<int> dilations { 1, 2, 4 };
    std::vector<std::string> activations { "Tanh" };        // one entry: a single config for all layers
    std::vector<std::string> gating;                        // empty: key left out (none)
    std::vector<std::string> secondary;                     // per layer when non-empty
    int head_size = 1;
    // Used only when legacy_head is false. The legacy form writes head_size and head_bias, and the
    // reference then uses a 1x1 head.
    int head_kernel = 1;
    bool head_bias = true;
    bool legacy_head = true;
    int groups_input = 1;
    int groups_mixin = 1;
    bool l1_active = true;
    int l1_groups = 1;
    bool h1_active = false;
    // When head1x1 is active, h1_out is also the width of the head sum.
    int h1_out = 0;
    int h1_groups = 1;
    // Indexed in the order of kFilmKeys. RefLayer reads weights and widths in the same order.
    FilmSpec films[8];

    // The width of a layer's activation output: the bottleneck when one is set, otherwise the
    // channel count.
    int B() const { return bottleneck > 0 ? bottleneck : channels; }
};

// A post-stack head: one convolution per entry of kernels, each preceded by the activation.
struct HeadSpec
{
    int channels = 3;
    int out = 1;
    std::vector<int> kernels;
    std::string activation = "ReLU";
};

struct NetSpec
{
    std::string name;
    int in_channels = 1;
    std::vector<ArraySpec> arrays;
    std::optional<HeadSpec> head;
    // An optional model whose output replaces the input as the conditioning signal.
    std::shared_ptr<NetSpec> condition;
};

// The position in this list is the FiLM index used by ArraySpec::films and by the widths table in
// RefLayer.
const char* const kFilmKeys[8] = { "conv_pre_film",       "conv_post_film",       "input_mixin_pre_film",
                                   "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                   "layer1x1_post_film",  "head1x1_post_film" };

// Declared first because toConfig calls toModel to build the nested condition model.
json toConfig (const NetSpec& s, std::uint64_t seed);

json toModel (const NetSpec& s, std::uint64_t seed)
{
    talwick::cli::WaveNetWeightOptions o;
    o.seed = seed;
    o.weightScale = 0.3f;
    o.headScale = 0.8f;
    return talwick::cli::makeWaveNetModel (toConfig (s, seed), o);
}

json toConfig (const NetSpec& s, std::uint64_t seed)
{
    json layers = json::array();
    for (const auto& a : s.arrays)
    {
        json l = { { "input_size", a.input_size }, { "condition_size", a.condition_size }, { "channels", a.channels },
                   { "dilations", a.dilations } };
        if (a.bottleneck > 0)
            l["bottleneck"] = a.bottleneck;
        // One shared kernel is written as kernel_size. Mixed kernels such as {2, 3, 4} are written
        // as the kernel_sizes list.
        bool uniformKernel = true;
        for (int k : a.kernels)
            uniformKernel = uniformKernel && k == a.kernels[0];
        if (uniformKernel)
            l["kernel_size"] = a.kernels[0];
        else
            l["kernel_sizes"] = a.kernels;
        if (a.activations.size() == 1)
            l["activation"] = a.activations[0];
        else
            l["activation"] = a.activations;
        if (!a.gating.empty())
            l["gating_mode"] = a.gating;
        if (!a.secondary.empty())
            l["secondary_activation"] = a.secondary;
        if (a.legacy_head)
        {
            l["head_size"] = a.head_size;
            l["head_bias"] = a.head_bias;
        }
        else
            l["head"] = { { "out_channels", a.head_size }, { "kernel_size", a.head_kernel }, { "bias", a.head_bias } };
        if (a.groups_input != 1)
            l["groups_input"] = a.groups_input;
        if (a.groups_mixin != 1)
            l["groups_input_mixin"] = a.groups_mixin;
        // layer1x1 is always written, including active = false.
        l["layer1x1"] = { { "active", a.l1_active }, { "groups", a.l1_groups } };
        if (a.h1_active)
            l["head1x1"] = { { "active", true }, { "out_channels", a.h1_out }, { "groups", a.h1_groups } };
        for (int f = 0; f < 8; ++f)
            if (a.films[f].active)
                l[kFilmKeys[f]] = { { "shift", a.films[f].shift }, { "groups", a.films[f].groups } };
        layers.push_back (l);
    }
    // The reference takes the scale from the last weight and never reads this key.
    json c = { { "layers", layers }, { "head_scale", 123.0 }, { "in_channels", s.in_channels } };
    if (s.head)
        c["head"] = { { "channels", s.head->channels },
                      { "out_channels", s.head->out },
                      { "kernel_sizes", s.head->kernels },
                      { "activation", s.head->activation } };
    if (s.condition)
        c["condition_dsp"] = toModel (*s.condition, seed + 1000);
    return c;
}

// ------------------------------------------------------------------ reference

double act (const std::string& name, double x)
{
    // Throws on a name it lacks, so a table entry the reference cannot evaluate fails the test
    // instead of passing silently.
    if (name == "Tanh")
        return std::tanh (x);
    if (name == "ReLU")
        return x > 0 ? x : 0;
    if (name == "Sigmoid")
        return 1.0 / (1.0 + std::exp (-x));
    if (name == "Softsign")
        return x / (1 + std::fabs (x));
    if (name == "LeakyReLU")
        return x > 0 ? x : 0.01 * x;
    if (name == "Hardtanh")
        return std::min (1.0, std::max (-1.0, x));
    throw std::logic_error ("reference lacks activation " + name);
}

struct Cursor
{
    const std::vector<float>& w;
    size_t pos = 0;
    // Weights are read strictly in file order. Running past the end throws, which shows that the
    // reference expects more weights than the file has.
    double next()
    {
        if (pos >= w.size())
            throw std::logic_error ("reference ran out of weights");
        return w[pos++];
    }
};

Sig zeros (int rows, size_t frames) { return Sig (static_cast<size_t> (rows), std::vector<double> (frames, 0.0)); }

// Dense causal convolution (1x1 when K = 1); groups give a block-diagonal
// weight, depthwise being the case of one channel per group.
struct RefConv
{
    // W holds the full dense matrix. Entries outside the group blocks stay zero, so run() can
    // treat every convolution alike.
    int in = 0, out = 0, K = 1, d = 1, groups = 1;
    bool bias = false;
    std::vector<double> W; // [tap][out][in]
    std::vector<double> b;

    RefConv() = default;
    // Reads weights group by group: for each output row of the group, each of the group's inputs,
    // and each tap innermost. The biases follow. Example: in = out = groups = 2 reads only (0,0)
    // and (1,1) for each tap, a diagonal.
    RefConv (int in_, int out_, int K_, int d_, bool bias_, int groups_, Cursor& c)
        : in (in_), out (out_), K (K_), d (d_), groups (groups_), bias (bias_)
    {
        W.assign (static_cast<size_t> (K * out * in), 0.0);
        const int og = out / groups, ig = in / groups;
        for (int g = 0; g < groups; ++g)
            for (int o = 0; o < og; ++o)
                for (int i = 0; i < ig; ++i)
                    for (int t = 0; t < K; ++t)
                        W[static_cast<size_t> ((t * out + g * og + o) * in + g * ig + i)] = c.next();
        b.assign (static_cast<size_t> (out), 0.0);
        if (bias)
            for (auto& v : b)
                v = c.next();
    }

    Sig run (const Sig& x) const
    {
        const size_t T = x[0].size();
        Sig y = zeros (out, T);
        for (int o = 0; o < out; ++o)
            for (size_t t = 0; t < T; ++t)
            {
                double s = b[static_cast<size_t> (o)];
                for (int tap = 0; tap < K; ++tap)
                {
                    const long src = static_cast<long> (t) - static_cast<long> (d) * (K - 1 - tap);
                    if (src < 0)
                        continue;
                    for (int i = 0; i < in; ++i)
                        s += W[static_cast<size_t> ((tap * out + o) * in + i)] * x[static_cast<size_t> (i)][static_cast<size_t> (src)];
                }
                y[static_cast<size_t> (o)][t] = s;
            }
        return y;
    }
};

struct RefFilm
{
    RefConv conv;
    int dim = 0;
    bool shift = true;
    // The 1x1 convolution from the condition has a bias and gives dim scale rows, followed by dim
    // shift rows when shift is set.
    RefFilm (int cond, int dim_, const FilmSpec& f, Cursor& c)
        : conv (cond, f.shift ? 2 * dim_ : dim_, 1, 1, true, f.groups, c), dim (dim_), shift (f.shift)
    {
    }
    Sig run (const Sig& x, const Sig& cond) const
    {
        const Sig s = conv.run (cond);
        Sig y = x;
        for (int r = 0; r < dim; ++r)
            for (size_t t = 0; t < y[0].size(); ++t)
                y[static_cast<size_t> (r)][t] = x[static_cast<size_t> (r)][t] * s[static_cast<size_t> (r)][t]
                                                 + (shift ? s[static_cast<size_t> (dim + r)][t] : 0.0);
        return y;
    }
};

Sig add (Sig a, const Sig& b)
{
    for (size_t r = 0; r < a.size(); ++r)
        for (size_t t = 0; t < a[r].size(); ++t)
            a[r][t] += b[r][t];
    return a;
}

struct RefLayer
{
    std::string activation, gating, secondary;
    int B = 0, C = 0;
    RefConv conv, mixin;
    std::optional<RefConv> l1, h1;
    std::optional<RefFilm> films[8];

    // The weights are read in file order: conv, mixin, layer 1x1, head 1x1, then the active FiLMs
    // in kFilmKeys order. RefNet checks that the total matches the file.
    RefLayer (const ArraySpec& a, size_t i, Cursor& c)
    {
        activation = a.activations.size() == 1 ? a.activations[0] : a.activations[i];
        gating = a.gating.empty() ? "none" : a.gating[i];
        secondary = a.secondary.empty() ? "Sigmoid" : a.secondary[i];
        B = a.B();
        C = a.channels;
        // Gated and blended layers produce 2B rows. The top B rows feed the activation and the
        // bottom B rows feed the gate.
        const int G = gating == "none" ? 1 : 2;
        conv = RefConv (C, B * G, a.kernels[i], a.dilations[i], true, a.groups_input, c);
        mixin = RefConv (a.condition_size, B * G, 1, 1, false, a.groups_mixin, c);
        if (a.l1_active)
            l1 = RefConv (B, C, 1, 1, true, a.l1_groups, c);
        if (a.h1_active)
            h1 = RefConv (B, a.h1_out, 1, 1, true, a.h1_groups, c);
        // The width each FiLM index modulates: the conv input (C), the conv output, the condition,
        // the mixin output, the summed pre-activation, the activation output (B), the layer 1x1
        // output (C) and the head 1x1 output.
        const int widths[8] = { C, B * G, a.condition_size, B * G, B * G, B, C, a.h1_out };
        for (int f = 0; f < 8; ++f)
            if (a.films[f].active)
                films[f].emplace (a.condition_size, widths[f], a.films[f], c);
    }

    // Returns (next layer input, head contribution).
    std::pair<Sig, Sig> run (const Sig& x, const Sig& cond) const
    {
        // FiLM 0 acts on the layer input before the dilated convolution.
        Sig cv = conv.run (films[0] ? films[0]->run (x, cond) : x);
        if (films[1])
            cv = films[1]->run (cv, cond);
        // The input-mixin pre-FiLM modulates the condition itself, so the condition serves as both
        // signal and conditioner.
        Sig mx = mixin.run (films[2] ? films[2]->run (cond, cond) : cond);
        if (films[3])
            mx = films[3]->run (mx, cond);
        Sig z = add (cv, mx);
        if (films[4])
            z = films[4]->run (z, cond);
        const size_t T = x[0].size();
        Sig a = zeros (B, T);
        for (int r = 0; r < B; ++r)
            for (size_t t = 0; t < T; ++t)
            {
                const double top = z[static_cast<size_t> (r)][t];
                if (gating == "none")
                    a[static_cast<size_t> (r)][t] = act (activation, top);
                else
                {
                    // Blended mixes the activation with the raw pre-activation. Example: Tanh, top
                    // = 1 and g = 0.5 give 0.5 * 0.7616 + 0.5 = 0.8808.
                    const double g = act (secondary, z[static_cast<size_t> (B + r)][t]);
                    a[static_cast<size_t> (r)][t] =
                        gating == "gated" ? act (activation, top) * g : g * act (activation, top) + (1 - g) * top;
                }
            }
        if (films[5])
            a = films[5]->run (a, cond);
        // Without a layer 1x1 the input passes to the next layer unchanged, with no residual sum.
        Sig next = x;
        if (l1)
        {
            Sig l = l1->run (a);
            if (films[6])
                l = films[6]->run (l, cond);
            next = add (x, l);
        }
        // The head contribution is the activation output itself unless a head 1x1 projects it.
        Sig head = a;
        if (h1)
        {
            head = h1->run (a);
            if (films[7])
                head = films[7]->run (head, cond);
        }
        return { next, head };
    }
};

struct RefArray
{
    RefConv rechannel, headConv;
    std::vector<RefLayer> layers;
    int headWidth = 0;
    RefArray (const ArraySpec& a, Cursor& c)
    {
        // The rechannel is 1x1 without bias. Its weights come first, before the layers, and the
        // head convolution comes last.
        rechannel = RefConv (a.input_size, a.channels, 1, 1, false, 1, c);
        for (size_t i = 0; i < a.dilations.size(); ++i)
            layers.emplace_back (a, i, c);
        headWidth = a.h1_active ? a.h1_out : a.B();
        headConv = RefConv (headWidth, a.head_size, a.legacy_head ? 1 : a.head_kernel, 1, a.head_bias, 1, c);
    }
    std::pair<Sig, Sig> run (const Sig& x, const Sig& cond, const Sig* prevHead) const
    {
        // The head sum starts from the previous array's head output, so that output's width must
        // equal this array's head width.
        Sig h = prevHead ? *prevHead : zeros (headWidth, x[0].size());
        Sig cur = rechannel.run (x);
        for (const auto& l : layers)
        {
            auto [next, head] = l.run (cur, cond);
            h = add (h, head);
            cur = next;
        }
        // The layer output feeds the next array. The head convolution of the summed contributions
        // becomes the running head signal.
        return { cur, headConv.run (h) };
    }
};

struct RefNet
{
    std::vector<RefArray> arrays;
    std::vector<RefConv> head;
    std::string headActivation;
    double scale = 0;
    std::unique_ptr<RefNet> condition;
    size_t consumed = 0;

    RefNet (const NetSpec& s, const json& model)
    {
        // The weights are laid out as the arrays in order, then the post-stack head convolutions,
        // then one final scale.
        const std::vector<float> w = model.at ("weights").get<std::vector<float>>();
        Cursor c { w };
        for (const auto& a : s.arrays)
            arrays.emplace_back (a, c);
        if (s.head)
        {
            headActivation = s.head->activation;
            for (size_t i = 0; i < s.head->kernels.size(); ++i)
            {
                // The first head convolution takes the last array's head_size rows. Only the last
                // one narrows to out; the others keep the head's channels.
                const int in = i == 0 ? s.arrays.back().head_size : s.head->channels;
                const int out = i + 1 == s.head->kernels.size() ? s.head->out : s.head->channels;
                head.emplace_back (in, out, s.head->kernels[i], 1, true, 1, c);
            }
        }
        scale = c.next();
        consumed = c.pos;
        EXPECT_EQ (consumed, w.size()) << s.name << ": reference and file disagree on the weight count";
        if (s.condition)
            condition = std::make_unique<RefNet> (*s.condition, model.at ("config").at ("condition_dsp"));
    }

    Sig run (const Sig& x) const
    {
        // Without a condition model, the input itself conditions every layer.
        const Sig cond = condition ? condition->run (x) : x;
        auto [out0, head0] = arrays[0].run (x, cond, nullptr);
        Sig layerOut = out0, headOut = head0;
        for (size_t i = 1; i < arrays.size(); ++i)
        {
            auto [o, h] = arrays[i].run (layerOut, cond, &headOut);
            layerOut = o;
            headOut = h;
        }
        // The scale applies to the head sum before any post-stack head.
        for (auto& row : headOut)
            for (auto& v : row)
                v *= scale;
        if (head.empty())
            return headOut;
        Sig y = headOut;
        // Each head convolution is preceded by the activation, the first one included.
        for (const auto& conv : head)
        {
            for (auto& row : y)
                for (auto& v : row)
                    v = act (headActivation, v);
            y = conv.run (y);
        }
        return y;
    }
};

// -------------------------------------------------------------------- engine

Sig testInput (int channels, size_t frames)
{
    // A deterministic signal: a sine whose frequency grows with the channel index, plus noise from
    // a linear congruential generator. The generator's top 24 state bits are scaled to [-0.5,
    // 0.5).
    Sig x = zeros (channels, frames);
    std::uint64_t state = 12345;
    for (int c = 0; c < channels; ++c)
        for (size_t t = 0; t < frames; ++t)
        {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double noise = static_cast<double> (state >> 40) / static_cast<double> (1ull << 24) - 0.5;
            x[static_cast<size_t> (c)][t] = 0.6 * std::sin (0.013 * static_cast<double> (t) * (c + 1)) + 0.4 * noise;
        }
    return x;
}

std::unique_ptr<nam::DSP> load (const json& model, bool prewarm = false)
{
    nam::DspLoadOptions options;
    options.prewarm_on_reset = prewarm;
    return nam::get_dsp (model, options);
}

// Runs the model over x in blocks of `block` frames (the last may be
// shorter); in place means output pointers equal input pointers.
Sig runEngine (nam::DSP& dsp, const Sig& x, int block, bool inPlace)
{
    // The last block may be short, for example 4500 frames in blocks of 4096 give 4096 and then
    // 404.
    const size_t T = x[0].size();
    const int inCh = dsp.NumInputChannels(), outCh = dsp.NumOutputChannels();
    Sig y = zeros (outCh, T);
    // The input buffers have max(inCh, outCh) rows so that in-place processing can write every
    // output channel into them.
    const int width = std::max (inCh, outCh);
    std::vector<std::vector<float>> in (static_cast<size_t> (width), std::vector<float> (static_cast<size_t> (block)));
    std::vector<std::vector<float>> out (static_cast<size_t> (outCh), std::vector<float> (static_cast<size_t> (block)));
    std::vector<float*> inPtr, outPtr;
    for (auto& v : in)
        inPtr.push_back (v.data());
    for (auto& v : out)
        outPtr.push_back (v.data());
    for (size_t start = 0; start < T; start += static_cast<size_t> (block))
    {
        const int n = static_cast<int> (std::min (static_cast<size_t> (block), T - start));
        for (int c = 0; c < inCh; ++c)
            for (int i = 0; i < n; ++i)
                in[static_cast<size_t> (c)][static_cast<size_t> (i)] = static_cast<float> (x[static_cast<size_t> (c)][start + static_cast<size_t> (i)]);
        // In place, the engine receives the input pointers as its output pointers.
        float** o = inPlace ? inPtr.data() : outPtr.data();
        dsp.process (inPtr.data(), o, n);
        for (int c = 0; c < outCh; ++c)
            for (int i = 0; i < n; ++i)
                y[static_cast<size_t> (c)][start + static_cast<size_t> (i)] = o[c][i];
    }
    return y;
}

// ---------------------------------------------------------------- the table

ArraySpec basicArray()
{
    return ArraySpec {};
}

std::vector<NetSpec> configurations()
{
    std::vector<NetSpec> v;
    {
        // The order of the entries matters: later tests take the basic config at index 0, the
        // post-stack head at index 10 and the condition model at index 11.
        NetSpec s { "basic", 1, { basicArray() }, std::nullopt, nullptr };
        v.push_back (s);
    }
    {
        ArraySpec a = basicArray();
        // The head size of 3 matches the second array's 3 channels, and the second array's
        // input_size of 4 matches the first array's channels.
        a.head_size = 3;
        ArraySpec b = basicArray();
        b.input_size = 4;
        b.channels = 3;
        b.kernels = { 2, 2 };
        b.dilations = { 3, 1 };
        b.activations = { "Softsign" };
        v.push_back ({ "two arrays", 1, { a, b }, std::nullopt, nullptr });
    }
    {
        ArraySpec a = basicArray();
        a.gating = { "gated", "gated", "gated" };
        v.push_back ({ "gated sigmoid", 1, { a }, std::nullopt, nullptr });
    }
    {
        ArraySpec a = basicArray();
        a.gating = { "none", "gated", "blended" };
        a.secondary = { "Sigmoid", "Softsign", "Tanh" };
        a.activations = { "Tanh", "ReLU", "Softsign" };
        a.kernels = { 2, 3, 4 };
        v.push_back ({ "per-layer gating, kernels, activations", 1, { a }, std::nullopt, nullptr });
    }
    {
        ArraySpec a = basicArray();
        // The bottleneck of 2 narrows the gate and activation width below the 6 channels.
        a.channels = 6;
        a.bottleneck = 2;
        a.gating = { "blended", "blended", "blended" };
        v.push_back ({ "bottleneck blended", 1, { a }, std::nullopt, nullptr });
    }
    {
        ArraySpec a = basicArray();
        a.l1_active = false;
        v.push_back ({ "no layer 1x1", 1, { a }, std::nullopt, nullptr });
    }
    {
        ArraySpec a = basicArray();
        // Every width divided by 2 stays whole (input 2, condition 2, channels 4, head 1x1 out 2),
        // so each grouped convolution splits evenly.
        a.input_size = 2;
        a.condition_size = 2;
        a.groups_input = 2;
        a.groups_mixin = 2;
        a.l1_groups = 2;
        a.h1_active = true;
        a.h1_out = 2;
        a.h1_groups = 2;
        a.head_size = 2;
        v.push_back ({ "grouped, two inputs and outputs, head 1x1", 2, { a }, std::nullopt, nullptr });
    }
    {
        ArraySpec a = basicArray();
        a.groups_input = 4; // depthwise: channels = bottleneck = groups
        v.push_back ({ "depthwise", 1, { a }, std::nullopt, nullptr });
    }
    {
        ArraySpec a = basicArray();
        a.gating = { "blended", "gated", "none" };
        a.condition_size = 2;
        a.input_size = 2;
        a.bottleneck = 2;
        a.h1_active = true;
        a.h1_out = 3;
        a.head_size = 2;
        for (int f = 0; f < 8; ++f)
            a.films[f] = FilmSpec { true, f % 2 == 0, f == 2 ? 2 : 1 };
        v.push_back ({ "all eight FiLMs", 2, { a }, std::nullopt, nullptr });
    }
    {
        ArraySpec a = basicArray();
        // The second array takes the first array's 4 channels as input. Its 2 channels match the
        // first array's head_size of 2.
        a.legacy_head = false;
        a.head_size = 2;
        a.head_kernel = 4;
        a.head_bias = false;
        ArraySpec b = basicArray();
        b.input_size = 4;
        b.channels = 2;
        b.legacy_head = false;
        b.head_size = 1;
        b.head_kernel = 3;
        v.push_back ({ "head kernels > 1", 1, { a, b }, std::nullopt, nullptr });
    }
    {
        ArraySpec a = basicArray();
        a.head_size = 2;
        // The array's head of 2 feeds a head of two convolutions, 2 -> 3 -> 1, with kernels 2 and
        // 3.
        v.push_back ({ "post-stack head", 1, { a }, HeadSpec { 3, 1, { 2, 3 }, "ReLU" }, nullptr });
    }
    {
        auto cond = std::make_shared<NetSpec>();
        cond->name = "condition";
        ArraySpec c = basicArray();
        // The condition model has a head of 2, matching the outer array's condition_size of 2.
        c.channels = 2;
        c.head_size = 2;
        c.dilations = { 1, 5 };
        c.kernels = { 2, 2 };
        cond->arrays = { c };
        ArraySpec a = basicArray();
        a.condition_size = 2;
        a.films[4] = FilmSpec { true, true, 1 }; // activation_pre_film, driven by the condition model
        v.push_back ({ "condition model", 1, { a }, std::nullopt, cond });
    }
    {
        // Plain layers run fused for these widths; the 6 and 12 channel
        // columns do not fill whole SIMD registers. Each array chains into the
        // next through its head size, with a two-channel condition and mixed
        // kernels (one without history), dilations and activations.
        const int widths[] = { 16, 8, 12, 6, 32 };
        // Each array's input_size is the previous width and its head_size the next width. This
        // matches the previous array's head sum width, because there is no bottleneck or head 1x1.
        NetSpec s { "fused widths", 2, {}, std::nullopt, nullptr };
        for (size_t i = 0; i < 5; ++i)
        {
            ArraySpec a = basicArray();
            a.input_size = i == 0 ? 2 : widths[i - 1];
            a.condition_size = 2;
            a.channels = widths[i];
            a.head_size = i + 1 < 5 ? widths[i + 1] : 1;
            a.kernels = { 3, 1, 4 };
            a.dilations = { 1, 7, 3 };
            a.activations = { "Tanh", "ReLU", "LeakyReLU" };
            // Rotating by i % 3 puts each activation on a different layer position in successive
            // arrays.
            std::rotate (a.activations.begin(), a.activations.begin() + static_cast<long> (i % 3), a.activations.end());
            s.arrays.push_back (a);
        }
        v.push_back (s);
    }
    return v;
}

void expectClose (const Sig& ref, const Sig& got, const std::string& what)
{
    // Example: with level 0.5, an absolute difference of 2e-6 gives an error of 4e-6, which
    // passes. Near silence the divisor stays at level, so tiny absolute slips are not inflated.
    ASSERT_EQ (ref.size(), got.size()) << what;
    // Errors are measured against the signal's level, so that a quiet
    // output is held to the same relative accuracy as a loud one.
    double level = 0;
    for (const auto& r : ref)
        for (double v : r)
            level = std::max (level, std::fabs (v));
    double worst = 0;
    size_t worstAt = 0;
    for (size_t c = 0; c < ref.size(); ++c)
        for (size_t t = 0; t < ref[c].size(); ++t)
        {
            const double e = std::fabs (ref[c][t] - got[c][t]) / std::max (level, std::fabs (ref[c][t]));
            if (e > worst)
            {
                worst = e;
                worstAt = t;
            }
        }
    EXPECT_LT (worst, 1e-5) << what << ": worst error at frame " << worstAt;
}

double peak (const Sig& s)
{
    double p = 0;
    for (const auto& r : s)
        for (double v : r)
            p = std::max (p, std::fabs (v));
    return p;
}

// 4500 exceeds 4096, so even the largest block size ends with a partial block.
constexpr size_t kFrames = 4500;
} // namespace

TEST (WaveNet, MatchesIndependentReferenceForEveryOptionAndBlockSize)
{
    for (const auto& spec : configurations())
    {
        SCOPED_TRACE (spec.name);
        const json model = toModel (spec, 7);
        // The reference is built from the same model json that the engine loads, so both use
        // identical weights.
        const RefNet ref (spec, model);
        const Sig x = testInput (spec.in_channels, kFrames);
        const Sig expected = ref.run (x);
        // A reference that is silent or huge would prove little.
        EXPECT_GT (peak (expected), 1e-3);
        EXPECT_LT (peak (expected), 1e3);

        // 37 does not divide 4500, so the run ends with a partial block. 4096 covers almost the
        // whole signal in one block.
        for (int block : { 1, 37, 64, 4096 })
        {
            // Each block size gets a fresh engine whose Reset uses that block size as the maximum.
            auto dsp = load (model);
            dsp->Reset (48000.0, block);
            expectClose (expected, runEngine (*dsp, x, block, false), spec.name + ", block " + std::to_string (block));
        }
        for (int block : { 37, 4096 })
        {
            auto dsp = load (model);
            dsp->Reset (48000.0, block);
            expectClose (expected, runEngine (*dsp, x, block, true), spec.name + ", in place, block " + std::to_string (block));
        }
    }
}

namespace
{
// Weights five times the table's scale drive the pre-activations of plain
// Tanh layers (the fused form) far past the range where its tanh
// approximation is clamped.
void expectSaturatingLayersMatchTheReference (const std::string& what)
{
    // A weight scale of 1.5 drives the pre-activations far into saturation. A head scale of 0.01
    // keeps the final output small.
    ArraySpec a = basicArray();
    a.channels = 16;
    NetSpec s { "saturating", 1, { a }, std::nullopt, nullptr };
    talwick::cli::WaveNetWeightOptions o;
    o.seed = 9;
    o.weightScale = 1.5f;
    o.headScale = 0.01f;
    const json model = talwick::cli::makeWaveNetModel (toConfig (s, 9), o);
    const Sig x = testInput (1, 2000);
    auto dsp = load (model);
    dsp->Reset (48000.0, 64);
    expectClose (RefNet (s, model).run (x), runEngine (*dsp, x, 64, false), what);
}
} // namespace

TEST (WaveNet, FusedTanhLayersMatchTheReferenceDeepInSaturation)
{
    expectSaturatingLayersMatchTheReference ("saturating");
}

TEST (WaveNet, EveryFusedKernelSetMatchesTheReference)
{
    // Plain layers run on the build's kernels or, on CPUs with AVX-512, on
    // kernels compiled for it and chosen at run time; the table above runs
    // whichever this CPU picks, so each set is checked here by name.
    using nam::wavenet::detail::FusedKernelSet;
    using nam::wavenet::detail::FusedLayer;
    const auto all = configurations();
    const auto fused = std::find_if (all.begin(), all.end(), [] (const NetSpec& n) { return n.name == "fused widths"; });
    ASSERT_NE (fused, all.end());
    for (const auto set : { FusedKernelSet::Build, FusedKernelSet::Avx512 })
    {
        if (! FusedLayer::available (set))
        {
            EXPECT_NE (set, FusedKernelSet::Build);
            continue;
        }
        const nam::wavenet::detail::ScopedFusedKernelSet scope (set);
        const std::string setName = set == FusedKernelSet::Build ? "build's kernels" : "AVX-512 kernels";
        // The model is loaded inside the scope, so it runs on the selected kernel set.
        const json model = toModel (*fused, 7);
        const Sig x = testInput (fused->in_channels, kFrames);
        const Sig expected = RefNet (*fused, model).run (x);
        for (int block : { 1, 37, 64, 4096 })
        {
            auto dsp = load (model);
            dsp->Reset (48000.0, block);
            // Only block 37 runs in place here.
            expectClose (expected, runEngine (*dsp, x, block, block == 37), setName + ", block " + std::to_string (block));
        }
        expectSaturatingLayersMatchTheReference (setName + ", saturating");
    }
}

TEST (WaveNet, ChangingBlockSizesBelowTheMaximumKeepTheHistory)
{
    for (const auto& spec : configurations())
    {
        SCOPED_TRACE (spec.name);
        const json model = toModel (spec, 11);
        const Sig x = testInput (spec.in_channels, 3000);
        const Sig expected = RefNet (spec, model).run (x);
        auto dsp = load (model);
        // The maximum block is 100, and every pattern entry is at most 100.
        dsp->Reset (48000.0, 100);
        const int inCh = dsp->NumInputChannels(), outCh = dsp->NumOutputChannels();
        Sig got = zeros (outCh, x[0].size());
        std::vector<std::vector<float>> buf (static_cast<size_t> (std::max (inCh, outCh)), std::vector<float> (100));
        std::vector<float*> ptr;
        for (auto& b : buf)
            ptr.push_back (b.data());
        // The cycle mixes single frames, the full maximum and odd sizes, so the history must carry
        // across every change of block length.
        const int pattern[] = { 1, 100, 7, 64, 99, 3, 50 };
        size_t start = 0;
        for (int k = 0; start < x[0].size(); ++k)
        {
            // The last block is cut to the frames that remain.
            const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (pattern[k % 7]), x[0].size() - start));
            for (int c = 0; c < inCh; ++c)
                for (int i = 0; i < n; ++i)
                    buf[static_cast<size_t> (c)][static_cast<size_t> (i)] = static_cast<float> (x[static_cast<size_t> (c)][start + static_cast<size_t> (i)]);
            // The engine processes in place, so the output is read back from the same buffers.
            dsp->process (ptr.data(), ptr.data(), n);
            for (int c = 0; c < outCh; ++c)
                for (int i = 0; i < n; ++i)
                    got[static_cast<size_t> (c)][start + static_cast<size_t> (i)] = buf[static_cast<size_t> (c)][static_cast<size_t> (i)];
            start += static_cast<size_t> (n);
        }
        expectClose (expected, got, spec.name);
    }
}

TEST (WaveNet, PrewarmIsSilenceRunThroughTheWholeModel)
{
    for (size_t which : { size_t (0), size_t (10), size_t (11) }) // basic, post-stack head, condition model
    {
        const NetSpec spec = configurations()[which];
        SCOPED_TRACE (spec.name);
        const json model = toModel (spec, 3);
        auto dsp = load (model, true);
        const int block = 64;
        const int warm = dsp->GetPrewarmSamples();
        // The warm-up length is rounded up to whole blocks. Example: 30 warm samples at block 64
        // give 64 silent frames.
        const size_t silent = static_cast<size_t> ((warm + block - 1) / block * block);
        dsp->Reset (48000.0, block);

        const Sig x = testInput (spec.in_channels, 500);
        Sig padded = zeros (spec.in_channels, silent + 500);
        for (size_t c = 0; c < x.size(); ++c)
            for (size_t t = 0; t < 500; ++t)
                padded[c][silent + t] = x[c][t];
        // The expected output is the reference run on that silence followed by the input, with the
        // silent frames then dropped.
        Sig expected = RefNet (spec, model).run (padded);
        for (auto& row : expected)
            row.erase (row.begin(), row.begin() + static_cast<long> (silent));
        expectClose (expected, runEngine (*dsp, x, block, false), spec.name);
    }
}

TEST (WaveNet, PrewarmSamplesFollowTheReceptiveFields)
{
    ArraySpec a = basicArray();
    a.dilations = { 1, 2, 4, 8 };
    a.kernels = { 3, 3, 3, 3 };
    NetSpec s { "rf", 1, { a }, std::nullopt, nullptr };
    // The receptive field is the sum of dilation * (kernel - 1): 2 + 4 + 8 + 16 = 30.
    EXPECT_EQ (load (toModel (s, 1))->GetPrewarmSamples(), 1 + (2 + 4 + 8 + 16) - 1 + 1);

    // A head kernel of 4, a second array and a post-stack head add up.
    ArraySpec b = basicArray(); // 2 + 4 + 8 = 14
    a.legacy_head = false;
    a.head_kernel = 4;
    a.head_size = 4;
    b.input_size = 4;
    b.head_size = 2;
    NetSpec s2 { "rf2", 1, { a, b }, HeadSpec { 3, 1, { 2, 5 }, "Tanh" }, nullptr };
    // The first array gives 30 - 1 plus its head kernel of 4, and the second gives 14 - 1 plus its
    // 1x1 head. The post-stack head adds (2 - 1) + (5 - 1) = 5.
    EXPECT_EQ (load (toModel (s2, 1))->GetPrewarmSamples(), 1 + (30 - 1 + 4) + (14 - 1 + 1) + (1 + 4));

    // With a condition model its own prewarm replaces the leading 1.
    const auto conditioned = configurations()[11];
    auto cond = load (toModel (*conditioned.condition, 1));
    // The outer basic array adds 14 - 1 + 1 on top of the condition model's own count.
    EXPECT_EQ (load (toModel (conditioned, 1))->GetPrewarmSamples(), cond->GetPrewarmSamples() + 14 - 1 + 1);
}

TEST (WaveNet, ProcessAllocatesNothingAfterReset)
{
    for (const auto& spec : configurations())
    {
        SCOPED_TRACE (spec.name);
        auto dsp = load (toModel (spec, 5));
        dsp->Reset (48000.0, 64);
        const int width = std::max (dsp->NumInputChannels(), dsp->NumOutputChannels());
        std::vector<std::vector<float>> buf (static_cast<size_t> (width), std::vector<float> (64, 0.25f));
        std::vector<float*> ptr;
        for (auto& b : buf)
            ptr.push_back (b.data());
        // Counting starts only after Reset, so any buffers that Reset allocates do not count.
        talwick::test::AllocationScope scope;
        for (int k = 0; k < 80; ++k) // enough blocks to rewind every ring buffer
            dsp->process (ptr.data(), ptr.data(), k % 3 == 0 ? 64 : 17);
        EXPECT_EQ (scope.allocations(), 0u);
    }
}
