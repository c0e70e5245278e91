#include "plugin/heat/NamBridge.h"

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/json_nesting.h"
#include "plugin/heat/AmpModelCheck.h"
#include "plugin/platform/Folders.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace talwick
{
namespace fs = std::filesystem;

Slot::Slot() = default;
Slot::~Slot() = default;
Slot::Slot (Slot&&) noexcept = default;
Slot& Slot::operator= (Slot&&) noexcept = default;

namespace
{
bool hasModelExtension (const fs::path& p)
{
    const std::string ext = p.extension().string();
#if defined(__APPLE__) || defined(_WIN32)
    if (ext.size() != 4)
        return false;
    std::string lower = ext;
    std::transform (lower.begin(), lower.end(), lower.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return lower == ".nam";
#else
    return ext == ".nam";
#endif
}

// The "*.nam" files directly inside a folder (not in sub-folders).
std::vector<fs::path> modelFilesIn (const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    if (! fs::is_directory (folder, ec))
        return files;
    for (fs::directory_iterator it (folder, ec), end; ! ec && it != end; it.increment (ec))
    {
        std::error_code fileEc;
        if (hasModelExtension (it->path()) && fs::is_regular_file (it->path(), fileEc))
            files.push_back (it->path());
    }
    return files;
}

// The model in the file, or null with the reason it cannot run in the amp.
std::unique_ptr<nam::DSP> loadModel (const fs::path& file, std::string& reason)
{
    try
    {
        std::ifstream in (file, std::ios::binary);
        if (! in)
        {
            reason = "cannot open the file";
            return nullptr;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        // Refused before parsing: the JSON library recurses over nesting.
        nam::check_json_nesting (content.data(), content.data() + content.size());
        const auto json = nlohmann::json::parse (content);
        auto model = nam::get_dsp (json);
        // Checked before the model is ever reset or run: calibration hands
        // it one channel at the model's rate.
        reason = ampModelSkipReason (*model);
        return reason.empty() ? std::move (model) : nullptr;
    }
    catch (const std::exception& e)
    {
        // Not JSON, not a model, or a model the engine cannot build: skipped.
        reason = e.what();
        return nullptr;
    }
}
} // namespace

struct NamBridge::Impl
{
    bool useCustomFolders = false;
    std::vector<fs::path> customFolders;

    std::vector<Slot> slots;
    std::vector<SkippedModel> skipped;
    std::vector<float> scratch;
    // Silence in and a throw-away output, for settling a slot that is faded
    // in; sized at prepare for the largest block any model was reset for.
    std::vector<float> silence, settleOut;
    std::atomic<int> requestedType { 0 };
    int currentSlot = 0;
    double sampleRate = 0.0;
    int blockSize = 0;
    bool resampling = false;
    bool ready = false;
    bool scanned = false;

    void loadModels()
    {
        const auto folders = useCustomFolders ? customFolders : platform::modelFolders();
        std::vector<fs::path> files;
        for (const auto& folder : folders)
        {
            files = modelFilesIn (folder);
            if (! files.empty())
                break; // the first folder holding a model file wins
        }
        std::sort (files.begin(), files.end(), platform::pathLess);
        for (const auto& file : files)
        {
            if (static_cast<int> (slots.size()) >= kMaxSlots)
                break;
            std::string reason;
            auto model = loadModel (file, reason);
            if (model == nullptr)
            {
                skipped.push_back ({ file, reason });
                continue;
            }
            Slot slot;
            const double rate = model->GetExpectedSampleRate();
            slot.modelRate = rate > 0.0 ? rate : 48000.0;
            slot.model = std::move (model);
            slot.file = file;
            slots.push_back (std::move (slot));
        }
    }

    void resetSlots()
    {
        for (auto& slot : slots)
        {
            if (! resampling)
            {
                slot.container.reset();
                slot.process = nullptr;
                slot.model->Reset (sampleRate, blockSize);
                continue;
            }
            const int innerBlock = static_cast<int> (std::lround (slot.modelRate * blockSize / sampleRate)) + 16;
            slot.model->Reset (slot.modelRate, innerBlock);
            if (slot.container == nullptr)
                slot.container = std::make_unique<dsp::ResamplingContainer<float, 1, 12>> (slot.modelRate);
            slot.container->Reset (sampleRate, blockSize);
            nam::DSP* model = slot.model.get();
            slot.process = [model] (float** in, float** out, int m) { model->process (in, out, m); };
        }
    }

    // How much silence wipes a model's memory: its own prewarm length, and
    // for models that look at a window of past input at least that window.
    static int settleLength (nam::DSP& model)
    {
        int length = std::max (0, model.GetPrewarmSamples());
        if (const auto* windowed = dynamic_cast<const nam::Buffer*> (&model))
            length = std::max (length, windowed->GetReceptiveField());
        return length;
    }

    void sizeSettleBuffers()
    {
        std::size_t size = static_cast<std::size_t> (blockSize);
        for (auto& slot : slots)
            size = std::max (size, static_cast<std::size_t> (std::max (0, slot.model->GetMaxBufferSize())));
        silence.assign (size, 0.0f);
        settleOut.assign (size, 0.0f);
        settleLeft.assign (slots.size(), 0); // just reset: nothing to wipe
    }

    // A slot that comes back must not replay the audio it heard when it last
    // ran. Once it is faded out its resampler is cleared in place and its
    // model is run on silence until nothing of that audio is left, as a fresh
    // prepare would leave it. That costs as much as its prewarm length of
    // audio, so an idle slot works it off a block at a time beside the
    // running one; only a slot faded back in before it is done (or the
    // running one, when Amp comes back on) finishes it at once. All on the
    // audio thread, into buffers sized at prepare.
    std::vector<int> settleLeft; // per slot, samples of silence still to run

    void beginSettle (int index)
    {
        Slot& slot = slots[static_cast<std::size_t> (index)];
        if (resampling && slot.container != nullptr)
            slot.container->Reset (sampleRate, blockSize); // same rate and size: cleared in place
        settleLeft[static_cast<std::size_t> (index)] = settleLength (*slot.model);
    }

    // Runs up to `budget` samples of the slot's remaining silence.
    void settle (int index, int budget)
    {
        Slot& slot = slots[static_cast<std::size_t> (index)];
        int& left = settleLeft[static_cast<std::size_t> (index)];
        const int chunk = std::min (std::max (1, slot.model->GetMaxBufferSize()), static_cast<int> (silence.size()));
        while (left > 0 && budget > 0)
        {
            const int m = std::min ({ chunk, left, budget });
            std::fill (silence.begin(), silence.begin() + m, 0.0f);
            float* in = silence.data();
            float* out = settleOut.data();
            slot.model->process (&in, &out, m);
            left -= m;
            budget -= m;
        }
    }

    void finishSettle (int index) { settle (index, std::numeric_limits<int>::max()); }

    // One block's worth of an idle slot's silence.
    void settleIdle (int budget)
    {
        for (int i = 0; i < static_cast<int> (slots.size()); ++i)
            if (i != currentSlot && settleLeft[static_cast<std::size_t> (i)] > 0)
                return settle (i, budget);
    }

    void calibrate (Slot& slot)
    {
        const int n = std::clamp (static_cast<int> (sampleRate / 4.0), 4096, 16384);
        std::vector<float> signal (static_cast<std::size_t> (n));
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < n; ++i)
            signal[static_cast<std::size_t> (i)] = static_cast<float> (std::sin (i * 2.0 * pi * 110.0 / sampleRate) * 0.15);
        slot.level = 1.0f;
        for (int start = 0; start < n; start += blockSize)
            runSlot (slot, resampling, signal.data() + start, std::min (blockSize, n - start));
        double sum = 0.0;
        for (int i = n / 2; i < n; ++i)
            sum += static_cast<double> (signal[static_cast<std::size_t> (i)]) * signal[static_cast<std::size_t> (i)];
        const double rms = std::sqrt (sum / (n - n / 2));
        const double level = rms > 1e-5 ? 0.19 / rms : 1.0;
        slot.level = static_cast<float> (std::clamp (level, 0.1, 10.0));
    }
};

NamBridge::NamBridge() : impl (std::make_unique<Impl>()) {}

NamBridge::NamBridge (std::vector<fs::path> candidateFolders) : impl (std::make_unique<Impl>())
{
    impl->useCustomFolders = true;
    impl->customFolders = std::move (candidateFolders);
}

NamBridge::~NamBridge() = default;

void NamBridge::setSearchFolders (std::vector<fs::path> folders)
{
    if (impl->scanned)
        return;
    impl->useCustomFolders = true;
    impl->customFolders = std::move (folders);
}

void NamBridge::prepare (double sampleRate, int blockSize)
{
    Impl& d = *impl;
    d.ready = false;
    if (blockSize < 1 || ! (sampleRate > 0.0))
        return;
    if (d.slots.empty() && ! d.scanned)
    {
        d.scanned = true;
        d.loadModels();
    }
    if (d.slots.empty())
        return;

    d.sampleRate = sampleRate;
    d.blockSize = blockSize;
    d.scratch.assign (static_cast<std::size_t> (blockSize), 0.0f);
    d.resampling = std::abs (sampleRate - d.slots.front().modelRate) > 0.5;
    try
    {
        d.resetSlots();
        for (auto& slot : d.slots)
            d.calibrate (slot);
        d.resetSlots(); // the calibration tone must not leak into the first block
        d.sizeSettleBuffers();
    }
    catch (const std::exception&)
    {
        // A model that cannot run at this rate or block size leaves the Amp
        // machine on its built-in shaper rather than taking the host down.
        return;
    }
    d.currentSlot = std::clamp (d.requestedType.load(), 0, static_cast<int> (d.slots.size()) - 1);
    d.ready = true;
}

void NamBridge::setType (int type)
{
    impl->requestedType.store (std::max (type, 0));
}

void NamBridge::runSlot (Slot& slot, bool resample, float* buffer, int n)
{
    if (resample && slot.container != nullptr)
    {
        const float* in = buffer;
        float* out = buffer;
        slot.container->ProcessBlock (&in, &out, n, slot.process);
    }
    else
    {
        float* io = buffer;
        slot.model->process (&io, &io, n);
    }
    for (int i = 0; i < n; ++i)
    {
        const float y = buffer[i] * slot.level;
        buffer[i] = std::isfinite (y) ? y : 0.0f;
    }
}

void NamBridge::processMono (float* buffer, int n)
{
    Impl& d = *impl;
    if (d.slots.empty() || n <= 0 || ! d.ready)
        return;
    n = std::min (n, d.blockSize);
    const int target = std::clamp (d.requestedType.load(), 0, static_cast<int> (d.slots.size()) - 1);
    if (target == d.currentSlot)
    {
        runSlot (d.slots[static_cast<std::size_t> (d.currentSlot)], d.resampling, buffer, n);
        d.settleIdle (n);
        return;
    }
    Slot& incoming = d.slots[static_cast<std::size_t> (target)];
    d.finishSettle (target);
    float* fresh = d.scratch.data();
    std::copy (buffer, buffer + n, fresh);
    runSlot (d.slots[static_cast<std::size_t> (d.currentSlot)], d.resampling, buffer, n);
    runSlot (incoming, d.resampling, fresh, n);
    for (int i = 0; i < n; ++i)
    {
        const float w = static_cast<float> (i + 1) / static_cast<float> (n);
        buffer[i] = (1.0f - w) * buffer[i] + w * fresh[i];
    }
    d.beginSettle (d.currentSlot);
    d.currentSlot = target;
}

void NamBridge::reset()
{
    Impl& d = *impl;
    if (! d.ready || d.slots.empty())
        return;
    d.beginSettle (d.currentSlot);
    d.finishSettle (d.currentSlot);
}

bool NamBridge::isReady() const { return impl->ready; }

int NamBridge::getLatency() const
{
    const Impl& d = *impl;
    if (! d.ready || ! d.resampling || d.slots.empty() || d.slots.front().container == nullptr)
        return 0;
    return d.slots.front().container->GetLatency();
}

bool NamBridge::isResampling() const { return impl->ready && impl->resampling; }
int NamBridge::getNumSlots() const { return static_cast<int> (impl->slots.size()); }
int NamBridge::getCurrentSlot() const { return impl->currentSlot; }

float NamBridge::getSlotLevel (int index) const
{
    return index >= 0 && index < getNumSlots() ? impl->slots[static_cast<std::size_t> (index)].level : 0.0f;
}

double NamBridge::getSlotModelRate (int index) const
{
    return index >= 0 && index < getNumSlots() ? impl->slots[static_cast<std::size_t> (index)].modelRate : 0.0;
}

const std::vector<SkippedModel>& NamBridge::getSkippedModels() const { return impl->skipped; }

fs::path NamBridge::getSlotFile (int index) const
{
    return index >= 0 && index < getNumSlots() ? impl->slots[static_cast<std::size_t> (index)].file : fs::path();
}
} // namespace talwick
