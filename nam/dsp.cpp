/*
 * Provides the model base class and the windowed-input base built on it. A per-thread default
 * seeds each new model's prewarm-on-reset flag. Reset records the host rate, then calls the
 * virtual SetMaxBufferSize so subclasses size their buffers, then optionally prewarms by feeding
 * blocks of silence through process. Buffer keeps one input history per input channel:
 * _update_buffers_ grows the history, rewinds it when the block would not fit, and writes the
 * block at input_buffer_offset; _advance_input_buffer_ then moves the offset past the block.
 */
#include "nam/dsp.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace nam
{
namespace
{
// Each thread has its own copy, so ScopedPrewarmOnResetDefault on one thread changes only the flag
// that models built on that thread start with.
thread_local bool gPrewarmOnResetDefault = true;
} // namespace

bool prewarm_on_reset_default()
{
    return gPrewarmOnResetDefault;
}

ScopedPrewarmOnResetDefault::ScopedPrewarmOnResetDefault(bool value)
    : previous(gPrewarmOnResetDefault)
{
    gPrewarmOnResetDefault = value;
}

ScopedPrewarmOnResetDefault::~ScopedPrewarmOnResetDefault()
{
    gPrewarmOnResetDefault = previous;
}

// ---------------------------------------------------------------------------
// DSP

DSP::DSP(int in_channels_, int out_channels_, double expected_sample_rate_)
    : expected_sample_rate(expected_sample_rate_)
    , prewarm_on_reset(gPrewarmOnResetDefault)
    , in_channels(in_channels_)
    , out_channels(out_channels_)
{
    // Checked here so that every later per-channel vector and pointer array has at least one
    // entry.
    if (in_channels_ < 1 || out_channels_ < 1)
        throw std::runtime_error("Channel counts must be positive");
}

void DSP::prewarm()
{
    // A model that was never reset gets a block size here, so that prewarming
    // never runs with zero-length blocks.
    if (max_buffer_size == 0)
        SetMaxBufferSize(4096);

    // The work bound is spread over frames. For example, 100 taps per frame gives 8388608 / 100 =
    // 83886 frames, which is below kMaxPrewarmSamples (131072). The std::max stops a division by
    // zero or by a negative value.
    const long long byWork = kMaxPrewarmWork / std::max(1LL, prewarm_taps_per_frame);
    const int samples = static_cast<int>(std::min<long long>({GetPrewarmSamples(), kMaxPrewarmSamples, byWork}));
    if (samples <= 0)
        return;

    // Whole blocks are run, so up to block - 1 frames beyond samples may be processed: 5000
    // samples with blocks of 4096 runs two blocks, 8192 frames.
    const int block = std::max(1, max_buffer_size);
    std::vector<std::vector<float>> inputs(static_cast<size_t>(in_channels), std::vector<float>(static_cast<size_t>(block), 0.0f));
    std::vector<std::vector<float>> outputs(static_cast<size_t>(out_channels), std::vector<float>(static_cast<size_t>(block), 0.0f));
    std::vector<float*> inputPtrs, outputPtrs;
    for (auto& v : inputs)
        inputPtrs.push_back(v.data());
    for (auto& v : outputs)
        outputPtrs.push_back(v.data());

    for (long done = 0; done < samples; done += block)
    {
        // A model may write into its input when processing in place; keep
        // feeding true silence.
        for (auto& v : inputs)
            std::fill(v.begin(), v.end(), 0.0f);
        process(inputPtrs.data(), outputPtrs.data(), block);
    }
}

// When input and output share a buffer, the copy is skipped. Input channels beyond out_channels
// are ignored. With 2 inputs and 3 outputs, channels 0 and 1 are copied and channel 2 is zeroed.
void DSP::process(float** input, float** output, int num_frames)
{
    const int shared = std::min(in_channels, out_channels);
    for (int c = 0; c < shared; ++c)
        if (input[c] != output[c])
            std::copy(input[c], input[c] + num_frames, output[c]);
    for (int c = shared; c < out_channels; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0f);
}

// The order matters. SetMaxBufferSize is virtual and sizes the subclass buffers, and prewarm reads
// max_buffer_size, so sizing must come before prewarming.
void DSP::Reset(double sample_rate, int max_buffer_size_)
{
    external_sample_rate = sample_rate;
    has_external_sample_rate = true;
    SetMaxBufferSize(max_buffer_size_);
    if (prewarm_on_reset)
        prewarm();
}

void DSP::SetPrewarmOnReset(bool value)
{
    prewarm_on_reset = value;
}

void DSP::SetMaxBufferSize(int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
}

void DSP::ResetAndPrewarm(double sample_rate, int max_buffer_size_)
{
    // Restores the caller's flag from a destructor, so the value is put back even when Reset or
    // prewarm throws.
    struct Restore
    {
        DSP& dsp;
        bool value;
        ~Restore() { dsp.SetPrewarmOnReset(value); }
    } restore{*this, prewarm_on_reset};
    SetPrewarmOnReset(true);
    Reset(sample_rate, max_buffer_size_);
}

void DSP::SetLoudness(double value)
{
    loudness = value;
    has_loudness = true;
}

double DSP::GetLoudness() const
{
    if (!has_loudness)
        throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
    return loudness;
}

void DSP::SetInputLevel(double level_dbu)
{
    // Stored narrowed to float, while the getter returns it as a double.
    input_level = static_cast<float>(level_dbu);
    has_input_level = true;
}

void DSP::SetOutputLevel(double level_dbu)
{
    output_level = static_cast<float>(level_dbu);
    has_output_level = true;
}

// ---------------------------------------------------------------------------
// Buffer

Buffer::Buffer(int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_)
{
    if (receptive_field_ < 0)
        throw std::invalid_argument("Receptive field must not be negative");
    // Keeps 32 * receptive_field, the initial history length, within int.
    if (receptive_field_ > std::numeric_limits<int>::max() / 32)
        throw std::invalid_argument("Receptive field too large");
    _set_receptive_field(receptive_field_, 32 * receptive_field_);
}

void Buffer::SetMaxBufferSize(int max_buffer_size_)
{
    DSP::SetMaxBufferSize(max_buffer_size_);
    // A size of zero or less is only recorded; histories and output reserves are left as they are.
    if (max_buffer_size_ > 0)
    {
        _grow_input_buffers_for(max_buffer_size_);
        for (auto& out : output_buffers)
            out.reserve(static_cast<size_t>(max_buffer_size_));
    }
}

void Buffer::_set_receptive_field(int receptive_field_)
{
    _set_receptive_field(receptive_field_, 32 * receptive_field_);
}

// Every history is zero-filled and the offset is set to receptive_field, so the window before the
// first sample reads as silence.
void Buffer::_set_receptive_field(int receptive_field_, int input_buffer_size)
{
    receptive_field = receptive_field_;
    input_buffers.resize(static_cast<size_t>(in_channels));
    for (auto& history : input_buffers)
    {
        history.resize(static_cast<size_t>(std::max(0, input_buffer_size)));
        std::fill(history.begin(), history.end(), 0.0f);
    }
    output_buffers.resize(static_cast<size_t>(out_channels));
    _reset_input_buffer();
}

void Buffer::_reset_input_buffer()
{
    input_buffer_offset = receptive_field;
}

void Buffer::_grow_input_buffers_for(int num_frames)
{
    // Room for the receptive field plus 32 blocks; rounded up to a power of two
    // so that a few different block sizes settle on one length quickly.
    const std::int64_t minimum = static_cast<std::int64_t>(receptive_field) + 32 * static_cast<std::int64_t>(num_frames);
    // For example, a receptive field of 1000 and blocks of 512 need 1000 + 16384 = 17384 samples,
    // which rounds up to 32768.
    for (auto& history : input_buffers)
    {
        // A history that is already long enough is left untouched, so growth happens only when a
        // larger block than before arrives.
        if (static_cast<std::int64_t>(history.size()) >= minimum)
            continue;
        std::int64_t size = 2;
        while (size < minimum)
            size *= 2;
        // The old contents are dropped: the grown history starts as silence.
        history.assign(static_cast<size_t>(size), 0.0f);
    }
}

void Buffer::_update_buffers_(float** input, int num_frames)
{
    _grow_input_buffers_for(num_frames);

    // For example, with a history of 32768, an offset of 32500 and 512 frames, 33012 exceeds
    // 32768, so the window is moved back to the start first.
    if (!input_buffers.empty()
        && static_cast<std::int64_t>(input_buffers[0].size()) < input_buffer_offset + num_frames)
        _rewind_buffers_();

    for (size_t c = 0; c < input_buffers.size(); ++c)
        std::copy(input[c], input[c] + num_frames, input_buffers[c].begin() + input_buffer_offset);

    for (auto& out : output_buffers)
    {
        // The capacity reserved by SetMaxBufferSize covers blocks up to that size, so this resize
        // does not reallocate for them.
        out.resize(static_cast<size_t>(num_frames));
        std::fill(out.begin(), out.end(), 0.0f);
    }
}

void Buffer::_rewind_buffers_()
{
    // Copies the window [offset - receptive_field, offset) to [0, receptive_field).
    for (auto& history : input_buffers)
    {
        // Source and destination may overlap only when the offset is below
        // twice the receptive field; copy forward, which is safe for a move
        // towards the start.
        std::copy(history.begin() + (input_buffer_offset - receptive_field), history.begin() + input_buffer_offset,
                  history.begin());
    }
    input_buffer_offset = receptive_field;
}

void Buffer::_advance_input_buffer_(int num_frames)
{
    input_buffer_offset += num_frames;
}
} // namespace nam
