/*
 * Turns a "SlimmableContainer" model config into a set of complete sub-models and runs one of them
 * at a time, chosen by a slimmable size. create builds each sub-model with get_dsp. The
 * constructor checks threshold order, the final threshold, sample rates and channel counts, then
 * starts on the last sub-model. process reads active_index without locking and announces its
 * sub-model in busy_index. SetSlimmableSize and Reset take the mutex, and a switch resets the new
 * sub-model with the stored rate and buffer size before publishing its index. Reset and
 * SetMaxBufferSize reach only the active sub-model, while SetPrewarmOnReset reaches all of them.
 */
#include "nam/container.h"

#include <sstream>
#include <stdexcept>
#include <thread>

namespace nam
{
namespace container
{
std::unique_ptr<DSP> ContainerConfig::create (std::vector<float>, double rate)
{
    if (!config.is_object() || !config.contains ("submodels") || !config.at ("submodels").is_array()
        || config.at ("submodels").empty())
        throw std::runtime_error ("SlimmableContainer: 'submodels' must be a non-empty array");
    std::vector<Submodel> subs;
    for (const auto& s : config.at ("submodels"))
    {
        Submodel sub;
        // at() throws when an entry lacks max_value or model.
        sub.max_value = s.at ("max_value").get<double>();
        sub.model = get_dsp (s.at ("model"));
        subs.push_back (std::move (sub));
    }
    return std::make_unique<ContainerModel> (std::move (subs), rate);
}

std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double expected_sample_rate)
{
    return std::make_unique<ContainerConfig> (config, expected_sample_rate);
}

namespace
{
const ConfigParserHelper register_container ("SlimmableContainer", create_config);
}

ContainerModel::ContainerModel (std::vector<Submodel> subs, double rate) : DSP (1, 1, rate), submodels (std::move (subs))
{
    if (submodels.empty())
        throw std::runtime_error ("ContainerModel: no submodels provided");
    // Thresholds must strictly increase, so duplicates are rejected; for example, 0.3, 0.6, 1.0 is
    // accepted.
    for (size_t i = 1; i < submodels.size(); ++i)
        if (!(submodels[i].max_value > submodels[i - 1].max_value))
            throw std::runtime_error ("ContainerModel: submodels must be sorted by ascending max_value");
    if (submodels.back().max_value < 1.0)
        throw std::runtime_error ("ContainerModel: last submodel max_value must be >= 1.0");
    // -1.0 stands for "no rate"; a container or sub-model with it skips the comparison.
    if (expected_sample_rate != -1.0)
        for (const auto& s : submodels)
        {
            const double r = s.model->GetExpectedSampleRate();
            if (r != expected_sample_rate && r != -1.0)
            {
                std::ostringstream msg;
                msg << "ContainerModel: submodel sample rate mismatch (expected " << expected_sample_rate << ", got " << r
                    << ")";
                throw std::runtime_error (msg.str());
            }
        }
    // The container hands its one input and one output channel to whichever
    // sub-model runs; a wider sub-model would read or write past them.
    for (const auto& s : submodels)
        if (s.model->NumInputChannels() != 1 || s.model->NumOutputChannels() != 1)
            throw std::runtime_error ("ContainerModel: submodels must have one input and one output channel");
    // Starts on the last, highest-threshold sub-model.
    active_index.store (static_cast<std::int64_t> (submodels.size() - 1), std::memory_order_release);
}

// Picks the first threshold strictly above size. With thresholds 0.3, 0.6, 1.0: size 0.1 gives 0,
// size 0.3 gives 1, and size 1.0 matches none and falls back to 2.
size_t ContainerModel::_get_index_for_slimmable_size (double size) const
{
    for (size_t i = 0; i < submodels.size(); ++i)
        if (submodels[i].max_value > size)
            return i;
    return submodels.size() - 1;
}

void ContainerModel::prewarm() { submodels[GetActiveIndex()].model->prewarm(); }

void ContainerModel::process (float** input, float** output, int num_frames)
{
    // Announce the sub-model before using it and confirm it is still the
    // active one; a size change resets a sub-model only while it is neither
    // active nor announced.
    std::int64_t index = active_index.load();
    for (;;)
    {
        // The announcement is stored before active_index is re-read, so a switcher that checks
        // busy_index after this store sees it. If active_index changed in between, the loop
        // announces the new index instead.
        busy_index.store (index);
        const std::int64_t now = active_index.load();
        if (now == index)
            break;
        index = now;
    }
    submodels[static_cast<size_t> (index)].model->process (input, output, num_frames);
    busy_index.store (-1);
}

int ContainerModel::GetPrewarmSamples() { return submodels[GetActiveIndex()].model->GetPrewarmSamples(); }

void ContainerModel::Reset (double sample_rate, int max_buffer_size_)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Kept under the lock so that a later size switch resets its sub-model with this rate and
    // buffer size.
    external_sample_rate = sample_rate;
    has_external_sample_rate = true;
    max_buffer_size = max_buffer_size_;
    submodels[GetActiveIndex()].model->Reset (sample_rate, max_buffer_size_);
}

void ContainerModel::SetPrewarmOnReset (bool prewarm)
{
    DSP::SetPrewarmOnReset (prewarm);
    for (auto& s : submodels)
        s.model->SetPrewarmOnReset (prewarm);
}

void ContainerModel::SetMaxBufferSize (int n)
{
    DSP::SetMaxBufferSize (n);
    submodels[GetActiveIndex()].model->SetMaxBufferSize (n);
}

void ContainerModel::SetSlimmableSize (double size)
{
    const size_t index = _get_index_for_slimmable_size (size);
    // A cheap check without the lock, repeated under the lock because another caller may have
    // switched in between.
    if (index == GetActiveIndex())
        return;
    std::lock_guard<std::mutex> lock (mutex);
    if (index == GetActiveIndex())
        return;
    // Uses the rate from the last Reset if there was one, else the constructor's expected rate.
    const double rate = has_external_sample_rate ? external_sample_rate : expected_sample_rate;
    // Switching back to a sub-model the audio thread may still be running
    // (it read the index just before the previous switch): wait for it to
    // leave, which takes at most one block.
    while (busy_index.load() == static_cast<std::int64_t> (index))
        std::this_thread::yield();
    submodels[index].model->Reset (rate, max_buffer_size);
    // The release store makes the reset's writes visible to a thread that loads this index with
    // acquire or stronger ordering.
    active_index.store (static_cast<std::int64_t> (index), std::memory_order_release);
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> b;
    // The last threshold is left out, since every size above the earlier ones lands on the last
    // sub-model; thresholds 0.3, 0.6, 1.0 give {0.3, 0.6}.
    for (size_t i = 0; i + 1 < submodels.size(); ++i)
        b.push_back (submodels[i].max_value);
    return b;
}
} // namespace container
} // namespace nam
