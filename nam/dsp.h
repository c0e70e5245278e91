#pragma once

// Base class of every neural amp model, plus the history buffer used by the
// models that look at a window of past input samples.

#include <cstdint>
#include <vector>

namespace nam
{
// Per-thread default for the prewarm-on-reset flag of newly constructed
// models (the thread-local gPrewarmOnResetDefault in dsp.cpp). It is per
// thread so that a loader that asks for "no prewarm" for one model (and all
// its nested sub-models) does not affect models being built concurrently on
// another thread. The variable itself stays inside dsp.cpp: reaching a
// thread_local from other files goes through the compiler's TLS wrapper
// (which allows for a dynamic initialiser elsewhere), and the undefined-
// behaviour sanitizer reports a null load there; one file owning it keeps
// every access a plain TLS access.
bool prewarm_on_reset_default();

// Sets the calling thread's prewarm-on-reset default for the lifetime of the
// object and puts the previous value back afterwards, also when the scope is
// left by an exception.
class ScopedPrewarmOnResetDefault
{
public:
    explicit ScopedPrewarmOnResetDefault(bool value);
    ~ScopedPrewarmOnResetDefault();
    ScopedPrewarmOnResetDefault(const ScopedPrewarmOnResetDefault&) = delete;
    ScopedPrewarmOnResetDefault& operator=(const ScopedPrewarmOnResetDefault&) = delete;

private:
    bool previous;
};

// Bounds on a prewarm run. A damaged file can describe a receptive field of
// millions of frames, or a thousand taps per layer, in a few kilobytes; run
// in full, such a prewarm kept a Reset busy for minutes. A run stops after
// kMaxPrewarmSamples frames (2.7 s at 48 kHz, longer than any real model's
// memory: a few thousand frames for a WaveNet, half a second for an LSTM),
// and after kMaxPrewarmWork convolution taps in all (a real WaveNet of a
// hundred taps per frame settles well within it).
constexpr int kMaxPrewarmSamples = 1 << 17;
constexpr long long kMaxPrewarmWork = 1LL << 23;

class DSP
{
public:
    // Throws std::runtime_error when a channel count is below 1.
    DSP(int in_channels, int out_channels, double expected_sample_rate);

    // Virtual operations: the order matters to code that relies on the
    // layout of the interface, so new ones go at the end only.
    virtual ~DSP() = default;
    // Runs GetPrewarmSamples() frames of silence (within the bounds above) so
    // that the model's memory settles to its response to silence. Allocates
    // (not for the audio thread).
    virtual void prewarm();
    // One block: input[c] for c < in_channels, output[c] for c < out_channels,
    // num_frames samples each, at most the size given to Reset. Input and
    // output may be the same buffers. The base copies the shared channels and
    // silences the others.
    virtual void process(float** input, float** output, int num_frames);
    virtual int GetPrewarmSamples() { return 0; }
    // The host's sample rate and largest block; sizes everything the audio
    // path needs and prewarms when the prewarm-on-reset flag is set.
    virtual void Reset(double sample_rate, int max_buffer_size);
    virtual void SetPrewarmOnReset(bool prewarm_on_reset);
    // Subclasses extend this to size their work buffers and must call the base.
    virtual void SetMaxBufferSize(int max_buffer_size);

    // A Reset that prewarms whatever the flag says; the flag is unchanged
    // afterwards (also when Reset throws).
    void ResetAndPrewarm(double sample_rate, int max_buffer_size);
    bool GetPrewarmOnReset() const { return prewarm_on_reset; }
    double GetExpectedSampleRate() const { return expected_sample_rate; }

    void SetLoudness(double value);
    // Throws std::runtime_error when the model's loudness is unknown.
    double GetLoudness() const;
    bool HasLoudness() const { return has_loudness; }

    void SetInputLevel(double level_dbu);
    double GetInputLevel() const { return input_level; }
    bool HasInputLevel() const { return has_input_level; }
    void SetOutputLevel(double level_dbu);
    double GetOutputLevel() const { return output_level; }
    bool HasOutputLevel() const { return has_output_level; }

    int NumInputChannels() const { return in_channels; }
    int NumOutputChannels() const { return out_channels; }
    int GetMaxBufferSize() const { return max_buffer_size; }
    bool HasExternalSampleRate() const { return has_external_sample_rate; }
    double GetExternalSampleRate() const { return external_sample_rate; }

protected:
    // Convolution taps one frame costs, for kMaxPrewarmWork; set by the
    // convolutional models.
    long long prewarm_taps_per_frame = 1;
    bool has_loudness = false;
    double loudness = 0.0;
    double expected_sample_rate;
    bool has_external_sample_rate = false;
    double external_sample_rate = -1.0;
    int max_buffer_size = 0;
    bool prewarm_on_reset;
    int in_channels;
    int out_channels;
    bool has_input_level = false;
    float input_level = 0.0f;
    bool has_output_level = false;
    float output_level = 0.0f;
};

// A model that computes each output sample from a window of the last
// receptive_field input samples. Each channel's input history holds, beyond
// the receptive field, room for 32 blocks, so the (cheap) rewind that moves the
// live window back to the start is needed only once every 32 blocks.
class Buffer : public DSP
{
public:
    Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

    // Also grows the input histories for blocks of max_buffer_size frames now,
    // so that the first block after a Reset does not allocate on the audio
    // thread. Growing clears the history, exactly as it would on that block.
    void SetMaxBufferSize(int max_buffer_size) override;

    int GetReceptiveField() const { return receptive_field; }
    std::int64_t GetInputBufferOffset() const { return input_buffer_offset; }
    const std::vector<std::vector<float>>& GetInputBuffers() const { return input_buffers; }

protected:
    int receptive_field = 0;
    std::int64_t input_buffer_offset = 0;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;

    // Takes a block of input into the histories (growing and rewinding them as
    // needed) and clears the output scratch; the first step of process().
    virtual void _update_buffers_(float** input, int num_frames);
    // Moves the last receptive_field samples of every history to its start.
    virtual void _rewind_buffers_();

    void _set_receptive_field(int receptive_field);
    void _set_receptive_field(int receptive_field, int input_buffer_size);
    void _reset_input_buffer();
    void _advance_input_buffer_(int num_frames);

private:
    void _grow_input_buffers_for(int num_frames);
};
} // namespace nam
