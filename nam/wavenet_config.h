#pragma once

// The WaveNet's parameter records and the reading of a "WaveNet" config
// object. The records are what the runtime model (nam/model.h) is built from.

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/activations.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam
{
// How a WaveNet layer turns its pre-activation into its output.
enum class GatingMode
{
    NONE = 0,
    GATED = 1,
    BLENDED = 2,
};

namespace wavenet
{
using nam::GatingMode;

// "none", "gated", "blended". Throws std::runtime_error "Invalid gating_mode: ".
GatingMode gating_mode_from_string (const std::string& name);

struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

struct _FiLMParams
{
    bool active = false;
    bool shift = true;
    int groups = 1;
};

// The eight modulation points of a layer, in weight order.
enum FiLMSlot
{
    kConvPreFilm = 0,
    kConvPostFilm,
    kInputMixinPreFilm,
    kInputMixinPostFilm,
    kActivationPreFilm,
    kActivationPostFilm,
    kLayer1x1PostFilm,
    kHead1x1PostFilm,
    kNumFilmSlots
};

// Config keys of the eight FiLMs, in the same order.
extern const char* const kFilmKeys[kNumFilmSlots];

struct LayerParams
{
    int condition_size = 0;
    int channels = 0;
    int bottleneck = 0;
    int kernel_size = 0;
    int dilation = 1;
    activations::ActivationConfig activation;
    GatingMode gating_mode = GatingMode::NONE;
    int groups_input = 1;
    int groups_input_mixin = 1;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    activations::ActivationConfig secondary_activation;
    _FiLMParams conv_pre_film;
    _FiLMParams conv_post_film;
    _FiLMParams input_mixin_pre_film;
    _FiLMParams input_mixin_post_film;
    _FiLMParams activation_pre_film;
    _FiLMParams activation_post_film;
    _FiLMParams layer1x1_post_film;
    _FiLMParams head1x1_post_film;

    const _FiLMParams& film (int slot) const;
};

struct LayerArrayParams
{
    // Throws std::invalid_argument when the per-layer lists disagree in length
    // or are empty, or the head kernel is below 1.
    LayerArrayParams (int input_size, int condition_size, int head_size, int head_kernel_size, int channels,
                      int bottleneck, std::vector<int> kernel_sizes, std::vector<int> dilations,
                      std::vector<activations::ActivationConfig> activation_configs,
                      std::vector<GatingMode> gating_modes, bool head_bias, int groups_input,
                      int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                      std::vector<activations::ActivationConfig> secondary_activation_configs,
                      _FiLMParams conv_pre_film = {}, _FiLMParams conv_post_film = {},
                      _FiLMParams input_mixin_pre_film = {}, _FiLMParams input_mixin_post_film = {},
                      _FiLMParams activation_pre_film = {}, _FiLMParams activation_post_film = {},
                      _FiLMParams layer1x1_post_film = {}, _FiLMParams head1x1_post_film = {});

    int input_size;
    int condition_size;
    int head_size;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    _FiLMParams conv_pre_film;
    _FiLMParams conv_post_film;
    _FiLMParams input_mixin_pre_film;
    _FiLMParams input_mixin_post_film;
    _FiLMParams activation_pre_film;
    _FiLMParams activation_post_film;
    _FiLMParams layer1x1_post_film;
    _FiLMParams head1x1_post_film;

    size_t num_layers() const { return dilations.size(); }
    // The parameters of layer i of this array.
    LayerParams layer (size_t i) const;
    // Rows that reach the head rechannel: the head 1x1 width when active,
    // else the bottleneck.
    int head_input_width() const { return head1x1.active ? head1x1.out_channels : bottleneck; }
    _FiLMParams& film (int slot);
    const _FiLMParams& film (int slot) const;
};

struct HeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation;
};

class WaveNetConfig : public ModelConfig
{
public:
    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<HeadParams> head_params;
    std::unique_ptr<DSP> condition_dsp;

    // Builds the WaveNet; hands the condition model over (create once).
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;
};

// One layer-array object of a "layers" list (index i only names it in
// messages).
LayerArrayParams parse_layer_array_json (const nlohmann::json& layer, size_t i);

// The plain WaveNet form of a "WaveNet" config.
std::unique_ptr<WaveNetConfig> parse_config_json (const nlohmann::json& config, double expected_sample_rate);

// The parser registered as "WaveNet": a slimmable WaveNet, the A2 fast path
// or a plain WaveNet, decided from the config.
std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double expected_sample_rate);
} // namespace wavenet
} // namespace nam
