/*
 * Turns a "WaveNet" JSON config into parameter records. parse_config_json reads the optional
 * conditioning model, then each entry of "layers" through parse_layer_array_json, then the head
 * scale, input channel count and optional post-stack head. parse_layer_array_json takes its layer
 * count from the "dilations" list and widens single kernel sizes, activations and gating modes to
 * one entry per layer. It then passes everything to the LayerArrayParams constructor, which checks
 * that the per-layer lists agree in length. LayerArrayParams::layer later copies one layer's
 * settings out of the array record.
 */
#include "nam/wavenet_config.h"

#include "nam/json_util.h"

#include <sstream>
#include <stdexcept>
#include <string>

namespace nam
{
namespace wavenet
{
using nlohmann::json;
using activations::ActivationConfig;
using activations::ActivationType;

// The order must match the FiLMSlot enum: parse_layer_array_json fills films[s] from kFilmKeys[s]
// and passes films[0..7] by position to the constructor, so reordering either list swaps which
// FiLM gets which settings.
const char* const kFilmKeys[kNumFilmSlots] = {
    "conv_pre_film",       "conv_post_film",       "input_mixin_pre_film", "input_mixin_post_film",
    "activation_pre_film", "activation_post_film", "layer1x1_post_film",   "head1x1_post_film",
};

// Matching is exact and case-sensitive, so "Gated" or an empty string throws.
GatingMode gating_mode_from_string (const std::string& name)
{
    if (name == "none")
        return GatingMode::NONE;
    if (name == "gated")
        return GatingMode::GATED;
    if (name == "blended")
        return GatingMode::BLENDED;
    throw std::runtime_error ("Invalid gating_mode: " + name);
}

// Any slot other than the first seven falls to the default branch and returns head1x1_post_film,
// including numbers outside the enum.
const _FiLMParams& LayerParams::film (int slot) const
{
    switch (slot)
    {
        case kConvPreFilm: return conv_pre_film;
        case kConvPostFilm: return conv_post_film;
        case kInputMixinPreFilm: return input_mixin_pre_film;
        case kInputMixinPostFilm: return input_mixin_post_film;
        case kActivationPreFilm: return activation_pre_film;
        case kActivationPostFilm: return activation_post_film;
        case kLayer1x1PostFilm: return layer1x1_post_film;
        default: return head1x1_post_film;
    }
}

LayerArrayParams::LayerArrayParams (int input_size_, int condition_size_, int head_size_, int head_kernel_size_,
                                    int channels_, int bottleneck_, std::vector<int> kernel_sizes_,
                                    std::vector<int> dilations_, std::vector<ActivationConfig> activation_configs_,
                                    std::vector<GatingMode> gating_modes_, bool head_bias_, int groups_input_,
                                    int groups_input_mixin_, Layer1x1Params layer1x1_, Head1x1Params head1x1_,
                                    std::vector<ActivationConfig> secondary_activation_configs_,
                                    _FiLMParams conv_pre_film_, _FiLMParams conv_post_film_,
                                    _FiLMParams input_mixin_pre_film_, _FiLMParams input_mixin_post_film_,
                                    _FiLMParams activation_pre_film_, _FiLMParams activation_post_film_,
                                    _FiLMParams layer1x1_post_film_, _FiLMParams head1x1_post_film_)
    : input_size (input_size_), condition_size (condition_size_), head_size (head_size_),
      head_kernel_size (head_kernel_size_), channels (channels_), bottleneck (bottleneck_),
      kernel_sizes (std::move (kernel_sizes_)), dilations (std::move (dilations_)),
      activation_configs (std::move (activation_configs_)), gating_modes (std::move (gating_modes_)),
      head_bias (head_bias_), groups_input (groups_input_), groups_input_mixin (groups_input_mixin_),
      layer1x1 (layer1x1_), head1x1 (head1x1_), secondary_activation_configs (std::move (secondary_activation_configs_)),
      conv_pre_film (conv_pre_film_), conv_post_film (conv_post_film_), input_mixin_pre_film (input_mixin_pre_film_),
      input_mixin_post_film (input_mixin_post_film_), activation_pre_film (activation_pre_film_),
      activation_post_film (activation_post_film_), layer1x1_post_film (layer1x1_post_film_),
      head1x1_post_film (head1x1_post_film_)
{
    // The dilations list sets the layer count, and every other per-layer list is compared against
    // it. For example, three kernel sizes with four dilations throws a message naming both sizes.
    if (head_kernel_size < 1)
        throw std::invalid_argument ("LayerArrayParams: head_kernel_size must be >= 1");
    // Because dilations must match kernel_sizes, this check also rules out an array with zero
    // layers.
    if (kernel_sizes.empty())
        throw std::invalid_argument ("LayerArrayParams: kernel_sizes must not be empty");
    // Builds the exception without throwing it, so each check below throws the message for the
    // list that disagrees.
    const auto mismatch = [this] (const char* what, size_t m) {
        return std::invalid_argument ("LayerArrayParams: dilations size (" + std::to_string (dilations.size())
                                      + ") must match " + what + " size (" + std::to_string (m) + ")");
    };
    if (dilations.size() != kernel_sizes.size())
        throw mismatch ("kernel_sizes", kernel_sizes.size());
    if (dilations.size() != activation_configs.size())
        throw mismatch ("activation_configs", activation_configs.size());
    if (dilations.size() != gating_modes.size())
        throw mismatch ("gating_modes", gating_modes.size());
    if (dilations.size() != secondary_activation_configs.size())
        throw mismatch ("secondary_activation_configs", secondary_activation_configs.size());
}

// There is no bounds check, so i must be below num_layers(). Array-wide fields are copied, and the
// per-layer lists give their i-th entry.
LayerParams LayerArrayParams::layer (size_t i) const
{
    LayerParams p;
    p.condition_size = condition_size;
    p.channels = channels;
    p.bottleneck = bottleneck;
    p.kernel_size = kernel_sizes[i];
    p.dilation = dilations[i];
    p.activation = activation_configs[i];
    p.gating_mode = gating_modes[i];
    p.groups_input = groups_input;
    p.groups_input_mixin = groups_input_mixin;
    p.layer1x1 = layer1x1;
    p.head1x1 = head1x1;
    p.secondary_activation = secondary_activation_configs[i];
    p.conv_pre_film = conv_pre_film;
    p.conv_post_film = conv_post_film;
    p.input_mixin_pre_film = input_mixin_pre_film;
    p.input_mixin_post_film = input_mixin_post_film;
    p.activation_pre_film = activation_pre_film;
    p.activation_post_film = activation_post_film;
    p.layer1x1_post_film = layer1x1_post_film;
    p.head1x1_post_film = head1x1_post_film;
    return p;
}

// The const overload holds the single slot switch. The cast only removes the const that this call
// added, so the reference is to a member of this non-const object.
_FiLMParams& LayerArrayParams::film (int slot)
{
    return const_cast<_FiLMParams&> (static_cast<const LayerArrayParams*> (this)->film (slot));
}

const _FiLMParams& LayerArrayParams::film (int slot) const
{
    switch (slot)
    {
        case kConvPreFilm: return conv_pre_film;
        case kConvPostFilm: return conv_post_film;
        case kInputMixinPreFilm: return input_mixin_pre_film;
        case kInputMixinPostFilm: return input_mixin_post_film;
        case kActivationPreFilm: return activation_pre_film;
        case kActivationPostFilm: return activation_post_film;
        case kLayer1x1PostFilm: return layer1x1_post_film;
        default: return head1x1_post_film;
    }
}

// ------------------------------------------------------------------ parsing

namespace
{
// A key holding null counts as absent, so "head": null or "gating_mode": null behave as if the key
// were left out.
bool present (const json& j, const char* key) { return j.contains (key) && !j.at (key).is_null(); }

// Integers are read with a range check: the JSON library's own conversion of
// an out-of-range number to int is undefined.
int int_at (const json& j, const char* key) { return json_to_int (j.at (key), key); }
// Unlike present, this checks only contains, so a key holding null is passed to json_to_int and is
// not treated as missing.
int int_or (const json& j, const char* key, int fallback) { return j.contains (key) ? int_at (j, key) : fallback; }
std::vector<int> ints_at (const json& j, const char* key) { return json_to_int_vector (j.at (key), key); }

std::string prefix (size_t i) { return "Layer array " + std::to_string (i) + ": "; }

// Missing, null or false leave the FiLM inactive with defaults. True makes it active with
// defaults. An object defaults each of its fields, so {"shift": false} gives active, no shift,
// groups 1. Any other JSON type throws.
_FiLMParams parse_film (const json& layer, const char* key, size_t i)
{
    _FiLMParams f;
    if (!layer.contains (key))
        return f;
    const json& v = layer.at (key);
    if (v.is_null() || (v.is_boolean() && !v.get<bool>()))
        return f;
    if (v.is_boolean())
    {
        // true: the same as an empty object, all defaults.
        f.active = true;
        return f;
    }
    if (!v.is_object())
        throw std::runtime_error (prefix (i) + "'" + key + "' must be false or an object");
    f.active = v.value ("active", true);
    f.shift = v.value ("shift", true);
    f.groups = int_or (v, "groups", 1);
    return f;
}
} // namespace

LayerArrayParams parse_layer_array_json (const json& layer, size_t i)
{
    // 1. Widths and groups.
    const int groups_input = int_or (layer, "groups_input", 1);
    const int groups_input_mixin = int_or (layer, "groups_input_mixin", 1);
    const int channels = int_at (layer, "channels");
    // Without a "bottleneck" key, the bottleneck equals the channel count.
    const int bottleneck = int_or (layer, "bottleneck", channels);
    Layer1x1Params layer1x1;
    // When present, layer1x1 must give both "active" and "groups". Without it, the layer 1x1 stays
    // active with one group.
    if (layer.contains ("layer1x1"))
    {
        const json& l = layer.at ("layer1x1");
        layer1x1.active = l.at ("active").get<bool>();
        layer1x1.groups = int_at (l, "groups");
    }
    const int input_size = int_at (layer, "input_size");
    const int condition_size = int_at (layer, "condition_size");

    // 2. The array's head rechannel.
    int head_size = 0;
    int head_kernel_size = 1;
    bool head_bias = false;
    // The legacy form fixes the head kernel at 1 and needs both head_size and head_bias. A null
    // "head" also takes this path.
    if (!present (layer, "head"))
    {
        if (!layer.contains ("head_size"))
            throw std::runtime_error (prefix (i)
                                      + "expected 'head' object with out_channels, kernel_size, and bias, or legacy "
                                        "'head_size' and 'head_bias'");
        head_size = int_at (layer, "head_size");
        head_bias = layer.at ("head_bias").get<bool>();
    }
    else
    {
        const json& h = layer.at ("head");
        if (!h.is_object())
            throw std::runtime_error (prefix (i) + "'head' must be a JSON object");
        head_size = int_at (h, "out_channels");
        head_kernel_size = int_at (h, "kernel_size");
        head_bias = h.at ("bias").get<bool>();
        // This repeats the constructor's check, but throws a runtime_error that names the array.
        if (head_kernel_size < 1)
            throw std::runtime_error (prefix (i) + "head.kernel_size must be >= 1");
    }

    // 3. One layer per dilation.
    const json& dilations_json = layer.at ("dilations");
    // For a non-array, this conversion raises the JSON library's own type error in place of a
    // custom message.
    if (!dilations_json.is_array())
        (void) dilations_json.get<std::vector<int>>(); // the JSON library's type error
    // This count drives all widening below. The integer list itself is read in step 10.
    const size_t n = dilations_json.size();

    // 4. Kernel sizes.
    const bool has_k = layer.contains ("kernel_size");
    const bool has_ks = layer.contains ("kernel_sizes");
    if (has_k && has_ks)
        throw std::runtime_error (prefix (i) + "only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (!has_k && !has_ks)
        throw std::runtime_error (prefix (i) + "either kernel_size (int) or kernel_sizes (array) must be provided");
    std::vector<int> kernel_sizes;
    // A single kernel size is repeated per layer, so kernel_size 3 with four dilations gives {3,
    // 3, 3, 3}.
    if (has_k)
        kernel_sizes.assign (n, int_at (layer, "kernel_size"));
    else
    {
        const json& ks = layer.at ("kernel_sizes");
        if (!ks.is_array())
            throw std::runtime_error (prefix (i) + "kernel_sizes must be an array");
        kernel_sizes = ints_at (layer, "kernel_sizes");
        if (kernel_sizes.size() != n)
            throw std::runtime_error (prefix (i) + "kernel_sizes array size (" + std::to_string (kernel_sizes.size())
                                      + ") must match dilations size (" + std::to_string (n) + ")");
    }

    // 5. Primary activations.
    std::vector<ActivationConfig> activation_configs;
    const json& act = layer.at ("activation");
    // An array needs one activation per dilation. Any other value is parsed once and copied to
    // every layer.
    if (act.is_array())
    {
        if (act.size() != n)
            throw std::runtime_error (prefix (i) + "activation array size (" + std::to_string (act.size())
                                      + ") must match dilations size (" + std::to_string (n) + ")");
        for (const auto& a : act)
            activation_configs.push_back (ActivationConfig::from_json (a));
    }
    else
        activation_configs.assign (n, ActivationConfig::from_json (act));

    // 6. Gating and the gate / blend activations.
    const ActivationConfig sigmoid = ActivationConfig::simple (ActivationType::Sigmoid);
    // Defaults are no gating with a sigmoid gate activation, and they are kept when neither
    // "gating_mode" nor a true "gated" is given.
    std::vector<GatingMode> gating_modes (n, GatingMode::NONE);
    std::vector<ActivationConfig> secondary (n, sigmoid);
    const bool has_secondary = present (layer, "secondary_activation");
    if (!present (layer, "gating_mode"))
    {
        // The legacy flag gates every layer and never reads secondary_activation.
        if (present (layer, "gated") && layer.at ("gated").get<bool>())
            gating_modes.assign (n, GatingMode::GATED); // the legacy form always gates with a sigmoid
    }
    else
    {
        const json& gm = layer.at ("gating_mode");
        // Gate activations are read only for layers whose mode is not NONE. With ["gated", "none",
        // "blended"] and a three-entry secondary array, entries 0 and 2 are read and layer 1 keeps
        // sigmoid.
        if (gm.is_array())
        {
            // When the key is absent, sa is a null value, so neither the array branch nor the
            // single-value branch runs.
            const json& sa = has_secondary ? layer.at ("secondary_activation") : json();
            std::vector<GatingMode> modes;
            for (size_t k = 0; k < gm.size(); ++k)
            {
                const GatingMode mode = gating_mode_from_string (gm[k].get<std::string>());
                modes.push_back (mode);
                if (mode == GatingMode::NONE)
                    continue;
                if (sa.is_array())
                {
                    // A short secondary array throws as soon as a gated layer has no entry. After
                    // the loop, its length must equal the layer count exactly.
                    if (sa.size() < k + 1)
                        throw std::runtime_error (prefix (i) + "secondary_activation array size must be at least "
                                                  + std::to_string (k + 1));
                    // The k < n guard keeps writes inside secondary when gating_mode has more
                    // entries than dilations; that mismatch is then reported after the loop.
                    if (k < n)
                        secondary[k] = ActivationConfig::from_json (sa[k]);
                }
                else if (has_secondary && k < n)
                    secondary[k] = ActivationConfig::from_json (sa);
            }
            if (modes.size() != n)
                throw std::runtime_error (prefix (i) + "gating_mode array size (" + std::to_string (modes.size())
                                          + ") must match dilations size (" + std::to_string (n) + ")");
            if (sa.is_array() && sa.size() != n)
                throw std::runtime_error (prefix (i) + "secondary_activation array size (" + std::to_string (sa.size())
                                          + ") must match dilations size (" + std::to_string (n) + ")");
            gating_modes = std::move (modes);
        }
        else
        {
            // A single mode applies to every layer. A secondary_activation is read only when that
            // mode gates or blends.
            const GatingMode mode = gating_mode_from_string (gm.get<std::string>());
            gating_modes.assign (n, mode);
            if (mode != GatingMode::NONE && has_secondary)
                secondary.assign (n, ActivationConfig::from_json (layer.at ("secondary_activation")));
        }
    }

    // 7. The layers' head 1x1.
    Head1x1Params head1x1;
    // When present, head1x1 must give all three fields. Without it, the head 1x1 is inactive.
    if (layer.contains ("head1x1"))
    {
        const json& h = layer.at ("head1x1");
        head1x1.active = h.at ("active").get<bool>();
        head1x1.out_channels = int_at (h, "out_channels");
        head1x1.groups = int_at (h, "groups");
    }

    // 8. The eight FiLMs.
    _FiLMParams films[kNumFilmSlots];
    for (int s = 0; s < kNumFilmSlots; ++s)
        films[s] = parse_film (layer, kFilmKeys[s], i);

    // 9.
    if (films[kLayer1x1PostFilm].active && !layer1x1.active)
        throw std::runtime_error (prefix (i) + "layer1x1_post_film cannot be active when layer1x1.active is false");

    // 10.
    std::vector<int> dilations = ints_at (layer, "dilations");

    // 11.
    return LayerArrayParams (input_size, condition_size, head_size, head_kernel_size, channels, bottleneck,
                             std::move (kernel_sizes), std::move (dilations), std::move (activation_configs),
                             std::move (gating_modes), head_bias, groups_input, groups_input_mixin, layer1x1, head1x1,
                             std::move (secondary), films[0], films[1], films[2], films[3], films[4], films[5],
                             films[6], films[7]);
}

// Keys are read in a fixed order, so a config with several faults reports the first one met in
// this order.
std::unique_ptr<WaveNetConfig> parse_config_json (const json& config, double expected_sample_rate)
{
    auto wc = std::make_unique<WaveNetConfig>();

    // 1. Conditioning sub-model.
    if (present (config, "condition_dsp"))
    {
        // The conditioning model is built first, and its sample rate must equal this model's
        // exactly.
        wc->condition_dsp = get_dsp (config.at ("condition_dsp"));
        const double rate = wc->condition_dsp->GetExpectedSampleRate();
        // This is written as a negated equality, so a NaN rate on either side also counts as a
        // mismatch and throws.
        if (!(rate == expected_sample_rate))
        {
            std::ostringstream msg;
            msg << "Condition DSP expected sample rate (" << rate
                << ") doesn't match WaveNet expected sample rate (" << expected_sample_rate << ")";
            throw std::runtime_error (msg.str());
        }
    }

    // 2. Layer arrays.
    const json& layers = config.at ("layers");
    // A null "layers" gives no arrays and then fails the check in step 4.
    if (!layers.is_null())
    {
        if (!layers.is_array())
            (void) layers.get<std::vector<json>>(); // the JSON library's type error
        for (size_t i = 0; i < layers.size(); ++i)
            wc->layer_array_params.push_back (parse_layer_array_json (layers[i], i));
    }

    // 3.
    wc->with_head = present (config, "head");
    // "head_scale" is required even when there is no post-stack head.
    wc->head_scale = config.at ("head_scale").get<float>();
    wc->in_channels = int_or (config, "in_channels", 1);

    // 4.
    if (wc->layer_array_params.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");

    // 5. Post-stack head.
    if (wc->with_head)
    {
        const json& h = config.at ("head");
        // The head's input width is always taken from the last array's head_size. An explicit
        // head.in_channels only has to agree with it, so a last head_size of 8 with in_channels 16
        // throws.
        const int last_head_size = wc->layer_array_params.back().head_size;
        if (present (h, "in_channels"))
        {
            const int x = int_at (h, "in_channels");
            if (x != last_head_size)
                throw std::runtime_error ("WaveNet config: head.in_channels (" + std::to_string (x)
                                          + ") must equal last layer's head_size (" + std::to_string (last_head_size)
                                          + ")");
        }
        // Filled in place: the configuration is thrown away with the
        // exception if a field is bad, and no half-built copy is moved.
        HeadParams& hp = wc->head_params.emplace();
        hp.in_channels = last_head_size;
        hp.channels = int_at (h, "channels");
        hp.out_channels = int_at (h, "out_channels");
        hp.kernel_sizes = ints_at (h, "kernel_sizes");
        // At least one head kernel size is required.
        if (hp.kernel_sizes.empty())
            throw std::runtime_error ("WaveNet config: head.kernel_sizes must be non-empty");
        hp.activation = ActivationConfig::from_json (h.at ("activation"));
    }
    return wc;
}
} // namespace wavenet
} // namespace nam
