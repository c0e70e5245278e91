#pragma once

// A WaveNet that can run narrower: cut-down copies are built from the full
// weights by keeping the leading channels of every weight matrix. A size
// change builds (and prewarms) the narrower model on the calling thread and
// hands it to the audio thread through an atomic shared-pointer slot, so the
// audio thread never waits for a build.

#include <atomic>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/container.h"
#include "nam/dsp.h"
#include "nam/wavenet_config.h"

namespace nam
{
namespace slimmable_wavenet
{
// A model built for one set of per-array channel counts.
struct StagedSlimModel
{
    std::shared_ptr<DSP> model;
    std::vector<int> channels;
};

class SlimmableWavenetConfig : public ModelConfig
{
public:
    SlimmableWavenetConfig (nlohmann::json config_, double expected_sample_rate_)
        : config (std::move (config_)), expected_sample_rate (expected_sample_rate_)
    {
    }
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    nlohmann::json config;
    double expected_sample_rate;
};

// Reached from the "WaveNet" parser when a layer array carries a
// "slice_channels_uniform" slimmable setting.
std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double expected_sample_rate);

class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    SlimmableWavenet (std::vector<wavenet::LayerArrayParams> layer_array_params,
                      std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                      bool with_head, nlohmann::json condition_dsp, std::vector<float> weights,
                      double expected_sample_rate);

    void prewarm() override;
    // Takes a staged model first, if one is waiting; then runs the current one.
    void process (float** input, float** output, int num_frames) override;
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset (bool prewarm_on_reset) override;
    void SetMaxBufferSize (int max_buffer_size) override;

    // For a thread other than the audio thread: builds (and, after a Reset,
    // resets) the model for this size and stages it for the next process().
    // Sizes below 0 count as 0. Throws when a narrower model cannot be built;
    // the current and staged models are then unchanged.
    void SetSlimmableSize (double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    // Channel counts (one per layer array) of the model process() runs.
    std::vector<int> GetCurrentChannels() const;
    bool HasPendingModel() const;
    // The model process() runs (not for use while another thread calls
    // process()).
    DSP* GetCurrentModel() const { return current ? current->model.get() : nullptr; }

private:
    std::vector<int> _get_channels_for_slimmable_size (double size) const;
    std::unique_ptr<DSP> _create_wavenet_for_channels (const std::vector<int>& channels) const;
    void _rebuild_model (const std::vector<int>& channels);
    void _stage_rebuild_model (const std::vector<int>& channels);

    std::shared_ptr<StagedSlimModel> _pending_load_acquire() const;
    void _pending_store_release (std::shared_ptr<StagedSlimModel> staged);
    std::shared_ptr<StagedSlimModel> _pending_exchange_take_acq_rel();
    void _pending_clear_release();

    std::vector<wavenet::LayerArrayParams> layer_array_params;
    std::vector<std::vector<int>> per_array_allowed_channels;
    int wavenet_in_channels;
    float head_scale;
    bool with_head;
    nlohmann::json condition_dsp;
    std::vector<float> weights;
    // The running model with its channel counts. Replaced on the audio
    // thread (from the pending slot) and read atomically by size changes.
    std::shared_ptr<StagedSlimModel> current;
    std::shared_ptr<StagedSlimModel> pending;
    // What the last Reset asked for, read by builds on another thread.
    std::atomic<int> reset_block_size { 0 };
    std::atomic<double> reset_sample_rate { 0.0 };
};
} // namespace slimmable_wavenet
} // namespace nam
