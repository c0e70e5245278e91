#pragma once

// A model file that offers several complete models for different "slimmable
// sizes" (a quality / cost control in [0, 1]), and the interface every such
// model shares.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam
{
// A model whose size (and so its cost) can be changed while it runs.
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;
    virtual void SetSlimmableSize (double size) = 0;
    // The sizes at which the model changes, ascending.
    virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};

namespace container
{
struct Submodel
{
    double max_value = 0.0;
    std::unique_ptr<DSP> model;
};

class ContainerConfig : public ModelConfig
{
public:
    ContainerConfig (nlohmann::json config_, double expected_sample_rate_)
        : config (std::move (config_)), expected_sample_rate (expected_sample_rate_)
    {
    }
    // Loads every sub-model; the container's own weight list is not used.
    std::unique_ptr<DSP> create (std::vector<float> weights, double expected_sample_rate) override;

    nlohmann::json config;
    double expected_sample_rate;
};

// The parser registered as "SlimmableContainer".
std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double expected_sample_rate);

// Runs one of its sub-models: the first whose max_value is above the
// requested size, else the last. process() takes no lock and never waits; a
// size change resets the newly chosen sub-model before publishing its index
// (waiting, if needed, for the audio thread to leave that sub-model), so the
// audio thread never runs a model while it is being reset.
class ContainerModel : public DSP, public SlimmableModel
{
public:
    ContainerModel (std::vector<Submodel> submodels, double expected_sample_rate);

    void prewarm() override;
    void process (float** input, float** output, int num_frames) override;
    int GetPrewarmSamples() override;
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset (bool prewarm_on_reset) override;
    void SetMaxBufferSize (int max_buffer_size) override;

    void SetSlimmableSize (double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    size_t _get_index_for_slimmable_size (double size) const;
    size_t GetActiveIndex() const { return static_cast<size_t> (active_index.load (std::memory_order_acquire)); }
    size_t GetNumSubmodels() const { return submodels.size(); }
    DSP& GetSubmodel (size_t i) { return *submodels[i].model; }

private:
    std::vector<Submodel> submodels;
    std::atomic<std::int64_t> active_index { 0 };
    // The sub-model the audio thread is inside (-1: none). A size change
    // waits until it is not about to reset the one still running (switching
    // back before the audio thread has left it).
    std::atomic<std::int64_t> busy_index { -1 };
    std::mutex mutex;
};
} // namespace container
} // namespace nam
