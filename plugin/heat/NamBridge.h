#pragma once

#include "plugin/heat/ExternalAmp.h"
#include "plugin/heat/ResamplingContainer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nam
{
class DSP;
}

namespace talwick
{
// One loaded amp model, with what it needs to run inside the host.
struct Slot
{
    Slot();
    ~Slot();
    Slot (Slot&&) noexcept;
    Slot& operator= (Slot&&) noexcept;

    std::unique_ptr<nam::DSP> model;
    // Present only while the host rate differs from the models' rate.
    std::unique_ptr<dsp::ResamplingContainer<float, 1, 12>> container;
    // Runs the model on the container's inner buffers.
    std::function<void (float**, float**, int)> process;
    std::filesystem::path file; // where the model was read from
    double modelRate = 48000.0;
    float level = 1.0f; // calibrated at prepare so every capture sits at a similar loudness
};

// A model file the bridge did not load, and why.
struct SkippedModel
{
    std::filesystem::path file;
    std::string reason;
};

// Finds the amp model files, loads up to eight of them, and runs the one
// that matches the requested amp type, at the model's own rate when it
// differs from the host's. Type changes cross-fade over one block.
class NamBridge : public dsp::ExternalAmp
{
public:
    static constexpr int kMaxSlots = 8;

    // Searches the platform's model folders (see plugin/platform/Folders.h).
    NamBridge();
    // Searches the given folders instead, in order.
    explicit NamBridge (std::vector<std::filesystem::path> candidateFolders);
    ~NamBridge() override;

    // Call while audio is stopped: the first valid call reads the model files;
    // every call resets and calibrates the models for this rate and block.
    void prepare (double sampleRate, int blockSize);

    // Searches only these folders, in order. Takes effect only before the
    // first prepare, which is when the files are read.
    void setSearchFolders (std::vector<std::filesystem::path> folders);

    void setType (int type) override;
    void processMono (float* buffer, int numSamples) override;
    // Wipes the running slot's memory (the Amp machine came back on). A slot
    // that a type change fades in is wiped the same way. No allocation.
    void reset() override;

    // Runs one slot over n samples in place, then applies its level; results
    // that are not finite become 0.
    static void runSlot (Slot& slot, bool resample, float* buffer, int n);

    bool isReady() const;
    // Host-rate delay of the amp path: the container's latency while
    // resampling, else 0.
    int getLatency() const;
    bool isResampling() const;
    int getNumSlots() const;
    int getCurrentSlot() const;
    float getSlotLevel (int index) const;
    double getSlotModelRate (int index) const;
    std::filesystem::path getSlotFile (int index) const;
    // The files of the models folder that were read but not loaded, in the
    // order they were tried, each with the loader's or the bridge's reason.
    const std::vector<SkippedModel>& getSkippedModels() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace talwick
