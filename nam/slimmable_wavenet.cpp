/*
 * Builds and runs a WaveNet whose per-array channel widths can be narrowed at run time. The config
 * parser reads each array's allowed widths, and the constructor checks them and builds the
 * full-width model. SetSlimmableSize maps a size to one width per array, then builds a narrower
 * WaveNet whose weights WeightCutter cuts from the full list, and stages it in `pending`. process
 * swaps a staged model into `current` at the start of a block, so the slow build happens on the
 * caller of SetSlimmableSize. Reset, prewarm, prewarm-on-reset and buffer-size calls reach both
 * the current and the staged model.
 */
#include "nam/slimmable_wavenet.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "nam/get_dsp.h"
#include "nam/json_util.h"
#include "nam/memory_budget.h"
#include "nam/model.h"

namespace nam
{
namespace slimmable_wavenet
{
using nlohmann::json;
using wavenet::LayerArrayParams;

// ------------------------------------------------------------------- config

std::unique_ptr<DSP> SlimmableWavenetConfig::create (std::vector<float> w, double rate)
{
    // The WaveNet description may be wrapped under "model"; otherwise the object itself is read.
    const json& cfg = config.contains ("model") ? config.at ("model") : config;
    auto parsed = wavenet::parse_config_json (cfg, rate);

    std::vector<std::vector<int>> allowed;
    const json& layers = cfg.at ("layers");
    for (size_t i = 0; i < parsed->layer_array_params.size(); ++i)
    {
        const json& layer = layers[i];
        std::vector<int> list;
        // An array without a "slimmable" object gets an empty list, meaning it always runs at full
        // width.
        if (layer.contains ("slimmable") && layer.at ("slimmable").is_object())
        {
            const json& s = layer.at ("slimmable");
            const std::string method = s.value ("method", std::string());
            if (method != "slice_channels_uniform")
                throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
            // Without allowed_channels, every width from 1 to full is allowed; for example,
            // channels 4 gives {1, 2, 3, 4}.
            if (s.contains ("kwargs") && s.at ("kwargs").is_object() && s.at ("kwargs").contains ("allowed_channels"))
                list = json_to_int_vector (s.at ("kwargs").at ("allowed_channels"), "allowed_channels");
            else
                for (int c = 1; c <= parsed->layer_array_params[i].channels; ++c)
                    list.push_back (c);
        }
        allowed.push_back (std::move (list));
    }
    // A missing condition_dsp becomes a null json, which the model builder treats as having no
    // condition model.
    const json condition = cfg.contains ("condition_dsp") ? cfg.at ("condition_dsp") : json();
    return std::make_unique<SlimmableWavenet> (parsed->layer_array_params, std::move (allowed), parsed->in_channels,
                                               parsed->head_scale, parsed->with_head, condition, std::move (w), rate);
}

std::unique_ptr<ModelConfig> create_config (const json& config, double expected_sample_rate)
{
    return std::make_unique<SlimmableWavenetConfig> (config, expected_sample_rate);
}

// -------------------------------------------------------------------- model

SlimmableWavenet::SlimmableWavenet (std::vector<LayerArrayParams> params, std::vector<std::vector<int>> allowed,
                                    int in_channels_, float head_scale_, bool with_head_, json condition_dsp_,
                                    std::vector<float> weights_, double rate)
    : DSP (in_channels_, params.empty() ? 0 : params.back().head_size, rate), layer_array_params (std::move (params)),
      per_array_allowed_channels (std::move (allowed)), wavenet_in_channels (in_channels_), head_scale (head_scale_),
      with_head (with_head_), condition_dsp (std::move (condition_dsp_)), weights (std::move (weights_))
{
    // One list per layer array is needed, because lists are matched to arrays by index.
    if (per_array_allowed_channels.size() != layer_array_params.size())
        throw std::runtime_error ("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    bool any = false;
    for (const auto& l : per_array_allowed_channels)
        any = any || !l.empty();
    if (!any)
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    for (size_t a = 0; a < per_array_allowed_channels.size(); ++a)
    {
        const auto& l = per_array_allowed_channels[a];
        if (l.empty())
            continue;
        // Widths must be strictly ascending, so duplicates are rejected too.
        for (size_t i = 1; i < l.size(); ++i)
            if (l[i] <= l[i - 1])
                throw std::runtime_error ("SlimmableWavenet: allowed_channels must be sorted ascending");
        // The last entry must be the full width, so that the largest size selects the full model.
        if (l.back() != layer_array_params[a].channels)
            throw std::runtime_error (
                "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
        // A width of zero would build a model without channels.
        if (l.front() < 1)
            throw std::runtime_error ("SlimmableWavenet: allowed_channels entries must be >= 1");
    }
    if (with_head)
        throw std::runtime_error ("SlimmableWavenet: post-stack head is not supported");

    // The full weight list stays for later cuts; the full model charges its
    // own memory when it is built.
    charge_model_memory (static_cast<long double> (weights.size()) * sizeof (float), "SlimmableWavenet");
    // Building the full model here means `current` is set before any other call; later methods
    // dereference it without a check.
    std::vector<int> full;
    for (const auto& p : layer_array_params)
        full.push_back (p.channels);
    _rebuild_model (full);
}

// Picks entry floor(n * size), clamped to n - 1, from each array's list. For example, with list
// {4, 8, 16}, size 0.5 gives floor(1.5) = 1, so 8; size 1.0 gives 3, clamped to 2, so 16. Arrays
// with an empty list keep their full width.
std::vector<int> SlimmableWavenet::_get_channels_for_slimmable_size (double size) const
{
    // Negative (and NaN) sizes count as 0: the smallest allowed width.
    if (!(size >= 0.0))
        size = 0.0;
    std::vector<int> c;
    for (size_t a = 0; a < layer_array_params.size(); ++a)
    {
        const auto& l = per_array_allowed_channels[a];
        if (l.empty())
        {
            c.push_back (layer_array_params[a].channels);
            continue;
        }
        const double n = static_cast<double> (l.size());
        const double pos = std::min (n - 1.0, std::floor (n * size));
        c.push_back (l[static_cast<size_t> (pos)]);
    }
    return c;
}

// Each i / n is a size at which the chosen index for a list of n entries steps up. For example,
// lists of sizes 3 and 2 give {1/3, 2/3} and {1/2}, which merge into {1/3, 1/2, 2/3}.
std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> b;
    for (const auto& l : per_array_allowed_channels)
        for (size_t i = 1; i < l.size(); ++i)
            b.push_back (static_cast<double> (i) / static_cast<double> (l.size()));
    std::sort (b.begin(), b.end());
    b.erase (std::unique (b.begin(), b.end()), b.end());
    return b;
}

namespace
{
// Walks the full weight list block by block, keeping the leading rows and
// columns that the narrower model has.
class WeightCutter
{
public:
    // The cutter stores references only, so both lists must outlive it.
    WeightCutter (const std::vector<float>& full_, std::vector<float>& out_) : full (full_), out (out_) {}

    // A (grouped = 1) weight of rows x cols x taps in (row, col, tap) order,
    // then an optional bias of rows values.
    void matrix (int rows, int cols, int taps, bool bias, int keep_rows, int keep_cols)
    {
        // Every value of the full block is read so that the position advances past it, but only
        // the leading keep_rows x keep_cols part is copied. For example, rows 4, cols 3, taps 1
        // and keep 2 x 2 reads 12 values and keeps 4.
        for (int o = 0; o < rows; ++o)
            for (int i = 0; i < cols; ++i)
                for (int t = 0; t < taps; ++t)
                {
                    const float v = next();
                    if (o < keep_rows && i < keep_cols)
                        out.push_back (v);
                }
        if (bias)
            for (int o = 0; o < rows; ++o)
            {
                const float v = next();
                if (o < keep_rows)
                    out.push_back (v);
            }
    }
    // This is the final value of the full list, which is appended after all the cut blocks.
    float last() const { return full.back(); }
    size_t position() const { return pos; }

private:
    float next()
    {
        // Throws when the layout asks for more values than the full list holds.
        if (pos >= full.size())
            throw std::runtime_error ("SlimmableWavenet: weight list too short to cut");
        return full[pos++];
    }
    const std::vector<float>& full;
    std::vector<float>& out;
    size_t pos = 0;
};
} // namespace

std::unique_ptr<DSP> SlimmableWavenet::_create_wavenet_for_channels (const std::vector<int>& c) const
{
    // Uses the rate of the last Reset if one has happened, and the expected rate otherwise.
    const double built_rate = reset_sample_rate.load() > 0.0 ? reset_sample_rate.load() : expected_sample_rate;
    // Each built model gets its own condition model, freshly made from the stored JSON, because
    // the WaveNet takes ownership of it.
    auto condition = condition_dsp.is_null() ? nullptr : get_dsp (condition_dsp);

    bool all_full = true;
    for (size_t a = 0; a < layer_array_params.size(); ++a)
        all_full = all_full && c[a] == layer_array_params[a].channels;
    std::unique_ptr<DSP> model;
    // At full width the stored weight list is passed whole, with no cutting.
    if (all_full)
        model = std::make_unique<wavenet::WaveNet> (wavenet_in_channels, layer_array_params, head_scale, false,
                                                    std::nullopt, weights, std::move (condition), built_rate);
    else
    {
        for (const auto& p : layer_array_params)
        {
            if (p.head_kernel_size != 1)
                throw std::runtime_error ("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                                          "kernel_size > 1 is not implemented)");
            if (p.groups_input != 1)
                throw std::runtime_error ("SlimmableWavenet: groups_input > 1 not supported");
            if (p.groups_input_mixin != 1)
                throw std::runtime_error ("SlimmableWavenet: groups_input_mixin > 1 not supported");
            if (p.layer1x1.active && p.layer1x1.groups != 1)
                throw std::runtime_error ("SlimmableWavenet: layer1x1 groups > 1 not supported");
            if (p.head1x1.active && p.head1x1.groups != 1)
                throw std::runtime_error ("SlimmableWavenet: head1x1 groups > 1 not supported");
            // Grouped weights are stored group by group, so keeping leading
            // rows and columns would not cut them consistently.
            for (int s = 0; s < wavenet::kNumFilmSlots; ++s)
                if (p.film (s).active && p.film (s).groups != 1)
                    throw std::runtime_error ("SlimmableWavenet: FiLM groups > 1 not supported");
        }

        const size_t count = layer_array_params.size();
        std::vector<LayerArrayParams> params = layer_array_params;
        for (size_t a = 0; a < count; ++a)
        {
            const LayerArrayParams& full = layer_array_params[a];
            LayerArrayParams& p = params[a];
            // With layer1x1, the bottleneck shrinks in proportion and never goes below 1. For
            // example, full bottleneck 16, channels 32 and width 8 give floor(16 * 8 / 32) = 4.
            // Without layer1x1, the bottleneck is set equal to the width.
            p.channels = c[a];
            p.bottleneck = full.layer1x1.active
                               ? std::max (1, static_cast<int> (std::floor (static_cast<double> (full.bottleneck) * c[a]
                                                                            / full.channels)))
                               : c[a];
            // Each array's input is the previous array's narrowed width. Each head output takes
            // the next array's width, while the last array keeps the model's output width.
            p.input_size = a == 0 ? full.input_size : c[a - 1];
            p.head_size = a + 1 < count ? c[a + 1] : full.head_size;
        }

        std::vector<float> cut;
        WeightCutter w (weights, cut);
        // The blocks are visited in the order the WaveNet reads its weights: rechannel, then per
        // layer the convolution, input mixin, layer1x1, head1x1 and FiLMs, then the head
        // rechannel. Any mismatch would shift every later read.
        for (size_t a = 0; a < count; ++a)
        {
            const LayerArrayParams& F = layer_array_params[a];
            const LayerArrayParams& N = params[a];
            w.matrix (F.channels, F.input_size, 1, false, N.channels, N.input_size);
            for (size_t l = 0; l < F.num_layers(); ++l)
            {
                // Gated modes double the convolution's output rows (G = 2).
                const int G = F.gating_modes[l] == wavenet::GatingMode::NONE ? 1 : 2;
                const int fz = F.bottleneck * G, nz = N.bottleneck * G;
                w.matrix (fz, F.channels, F.kernel_sizes[l], true, nz, N.channels);
                // The input mixin keeps all condition columns, because the condition signal is
                // never narrowed.
                w.matrix (fz, F.condition_size, 1, false, nz, F.condition_size);
                if (F.layer1x1.active)
                    w.matrix (F.channels, F.bottleneck, 1, true, N.channels, N.bottleneck);
                if (F.head1x1.active)
                    w.matrix (F.head1x1.out_channels, F.bottleneck, 1, true, F.head1x1.out_channels, N.bottleneck);
                // These are the row widths each FiLM slot modulates, indexed by slot. The
                // condition slot and the head1x1-output slot keep the same width in both tables.
                const int full_width[wavenet::kNumFilmSlots] = { F.channels, fz, F.condition_size, fz, fz, F.bottleneck,
                                                                 F.channels, F.head1x1.out_channels };
                const int new_width[wavenet::kNumFilmSlots] = { N.channels, nz, F.condition_size, nz, nz, N.bottleneck,
                                                                N.channels, F.head1x1.out_channels };
                for (int s = 0; s < wavenet::kNumFilmSlots; ++s)
                {
                    const auto& f = F.film (s);
                    // Slots that follow layer1x1 or head1x1 read no weights when that convolution
                    // is absent, even if the FiLM is marked active.
                    if (!f.active || (s == wavenet::kLayer1x1PostFilm && !F.layer1x1.active)
                        || (s == wavenet::kHead1x1PostFilm && !F.head1x1.active))
                        continue;
                    // A FiLM with shift produces both a scale and a shift, so it has twice the
                    // rows.
                    const int k = f.shift ? 2 : 1;
                    w.matrix (full_width[s] * k, F.condition_size, 1, true, new_width[s] * k, F.condition_size);
                }
            }
            const int head_in_full = F.head_input_width();
            const int head_in_new = N.head_input_width();
            w.matrix (F.head_size, head_in_full, 1, F.head_bias, N.head_size, head_in_new);
        }
        // The full list's final value is carried over unchanged as the last weight.
        cut.push_back (w.last());
        model = std::make_unique<wavenet::WaveNet> (wavenet_in_channels, params, head_scale, false, std::nullopt,
                                                    std::move (cut), std::move (condition), built_rate);
    }
    // The new model inherits the current prewarm-on-reset setting.
    model->SetPrewarmOnReset (prewarm_on_reset);
    return model;
}

// Replaces `current` right away instead of staging. If the widths already match, nothing is
// rebuilt.
void SlimmableWavenet::_rebuild_model (const std::vector<int>& c)
{
    if (current && current->channels == c)
        return;
    // Dropping any staged model first stops process from later swapping older widths in over this
    // model.
    _pending_clear_release();
    auto staged = std::make_shared<StagedSlimModel>();
    staged->model = _create_wavenet_for_channels (c);
    staged->channels = c;
    std::atomic_store_explicit (&current, staged, std::memory_order_release);
    // Once Reset has run (block > 0), the new model is reset with the stored rate and block size
    // so it is ready to process.
    const int block = reset_block_size.load();
    if (block > 0)
        staged->model->Reset (reset_sample_rate.load(), block);
}

// Builds the model here and leaves the swap to process. Asking for the widths already running
// drops any staged request. Asking for the widths already staged builds nothing.
void SlimmableWavenet::_stage_rebuild_model (const std::vector<int>& c)
{
    const auto cur = std::atomic_load_explicit (&current, std::memory_order_acquire);
    if (cur && cur->channels == c)
    {
        _pending_clear_release();
        return;
    }
    const auto waiting = _pending_load_acquire();
    if (waiting && waiting->channels == c)
        return;
    auto staged = std::make_shared<StagedSlimModel>();
    staged->model = _create_wavenet_for_channels (c);
    staged->channels = c;
    const int block = reset_block_size.load();
    if (block > 0)
        staged->model->Reset (reset_sample_rate.load(), block);
    // The model is published only after its Reset, so process never swaps in a model that has not
    // been reset.
    _pending_store_release (std::move (staged));
}

void SlimmableWavenet::SetSlimmableSize (double size) { _stage_rebuild_model (_get_channels_for_slimmable_size (size)); }

std::shared_ptr<StagedSlimModel> SlimmableWavenet::_pending_load_acquire() const
{
    return std::atomic_load_explicit (&pending, std::memory_order_acquire);
}

void SlimmableWavenet::_pending_store_release (std::shared_ptr<StagedSlimModel> staged)
{
    std::atomic_store_explicit (&pending, std::move (staged), std::memory_order_release);
}

std::shared_ptr<StagedSlimModel> SlimmableWavenet::_pending_exchange_take_acq_rel()
{
    // Taking and clearing in one atomic step means each staged model is swapped in at most once. A
    // model stored after the exchange waits for the next block.
    return std::atomic_exchange_explicit (&pending, std::shared_ptr<StagedSlimModel>(), std::memory_order_acq_rel);
}

void SlimmableWavenet::_pending_clear_release() { _pending_store_release (nullptr); }

void SlimmableWavenet::process (float** input, float** output, int num_frames)
{
    // A staged model, if any, replaces the running one before this block is processed.
    if (auto staged = _pending_exchange_take_acq_rel())
        std::atomic_store_explicit (&current, std::move (staged), std::memory_order_release);
    // Only this thread replaces `current` once models are running, so the
    // plain read below sees the value just stored.
    current->model->process (input, output, num_frames);
}

// The staged model is prewarmed too, so it needs no warm-up once it is swapped in.
void SlimmableWavenet::prewarm()
{
    current->model->prewarm();
    if (auto staged = _pending_load_acquire())
        staged->model->prewarm();
}

void SlimmableWavenet::Reset (double sample_rate, int max_buffer_size_)
{
    // The atomics hold the rate and block size that later builds on the staging thread reset their
    // new models with.
    reset_sample_rate.store (sample_rate);
    reset_block_size.store (max_buffer_size_);
    external_sample_rate = sample_rate;
    has_external_sample_rate = true;
    max_buffer_size = max_buffer_size_;
    current->model->Reset (sample_rate, max_buffer_size_);
    if (auto staged = _pending_load_acquire())
        staged->model->Reset (sample_rate, max_buffer_size_);
}

void SlimmableWavenet::SetPrewarmOnReset (bool prewarm)
{
    DSP::SetPrewarmOnReset (prewarm);
    current->model->SetPrewarmOnReset (prewarm);
    if (auto staged = _pending_load_acquire())
        staged->model->SetPrewarmOnReset (prewarm);
}

void SlimmableWavenet::SetMaxBufferSize (int n)
{
    DSP::SetMaxBufferSize (n);
    current->model->SetMaxBufferSize (n);
    if (auto staged = _pending_load_acquire())
        staged->model->SetMaxBufferSize (n);
}

std::vector<int> SlimmableWavenet::GetCurrentChannels() const
{
    const auto cur = std::atomic_load_explicit (&current, std::memory_order_acquire);
    // Returns an empty vector if no model has been set.
    return cur ? cur->channels : std::vector<int>();
}

bool SlimmableWavenet::HasPendingModel() const { return _pending_load_acquire() != nullptr; }
} // namespace slimmable_wavenet
} // namespace nam
