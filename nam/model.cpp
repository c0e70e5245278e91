/*
 * Builds and runs WaveNet models. A Layer chains a dilated convolution, a 1x1 mixin of the
 * condition signal, a plain, gated or blended activation, optional 1x1 convolutions and FiLM
 * slots, or runs one fused kernel when no option is in use. A LayerArray rechannels its input,
 * runs its layers in order and sums their head outputs, and an optional Head refines the last
 * array's head output. The WaveNet constructor checks widths and estimates memory from the
 * parameters alone before building, then reads one flat weight list: arrays, head, head_scale.
 * SetMaxBufferSize sizes the buffers process fills; create_config chooses the slimmable, a2_fast
 * or plain parser.
 */
#include "nam/model.h"

#include "nam/memory_budget.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "nam/a2_fast.h"
#include "nam/get_dsp.h"
#include "nam/slimmable_wavenet.h"

namespace nam
{
namespace wavenet
{
namespace
{
// Every activation that a layer or head uses is made here, so an unsupported config, or a PReLU
// whose slope count does not suit the rows it scales, fails at load time.
std::shared_ptr<activations::Activation> make_activation (const activations::ActivationConfig& config, long channels,
                                                          const char* where)
{
    auto a = activations::Activation::get_activation (config);
    if (!a)
        throw std::runtime_error (std::string (where) + ": unsupported activation");
    // A per-channel slope list must fit the rows it is applied to; checked
    // here so the audio path never meets a mismatch.
    if (auto* p = dynamic_cast<activations::ActivationPReLU*> (a.get()); p != nullptr && !p->fits_channels (channels))
        throw std::runtime_error (std::string (where) + ": PReLU has " + std::to_string (p->negative_slopes.size())
                                  + " slopes but is applied to " + std::to_string (channels) + " channels");
    return a;
}

// Gated and blended modes need two rows of z for each activated row, e.g. bottleneck 8 gated gives
// a 16-row convolution output.
int gating_factor (GatingMode mode) { return mode == GatingMode::NONE ? 1 : 2; }
} // namespace

namespace detail
{
// --------------------------------------------------------------------- Layer

Layer::Layer (const LayerParams& p)
    : gating_mode (p.gating_mode), bottleneck (p.bottleneck), channels (p.channels),
      head_width (p.head1x1.active ? p.head1x1.out_channels : p.bottleneck),
      head_output_is_z (p.gating_mode == GatingMode::NONE && !p.head1x1.active)
{
    // These checks run before any block is allocated, so a bad combination costs no memory.
    if (!p.layer1x1.active && p.bottleneck != p.channels)
        throw std::invalid_argument ("When layer1x1.active is false, bottleneck (" + std::to_string (p.bottleneck)
                                     + ") must equal channels (" + std::to_string (p.channels) + ")");
    if (p.layer1x1_post_film.active && !p.layer1x1.active)
        throw std::invalid_argument ("layer1x1_post_film cannot be active when layer1x1 is not active");
    if (p.head1x1_post_film.active && !p.head1x1.active)
        throw std::invalid_argument ("Do not use post-head 1x1 FiLM if there is no head 1x1");
    if (p.channels < 1 || p.bottleneck < 1)
        throw std::runtime_error ("WaveNet layer: channels (" + std::to_string (p.channels) + ") and bottleneck ("
                                  + std::to_string (p.bottleneck) + ") must be >= 1");

    const int G = gating_factor (p.gating_mode);
    // The convolution writes z directly, channels in and bottleneck * G out, with its own dilation
    // and groups; the mixin adds the condition into the same rows.
    const int zrows = p.bottleneck * G;
    conv.set_size_ (p.channels, zrows, p.kernel_size, true, p.dilation, p.groups_input);
    input_mixin = Conv1x1 (p.condition_size, zrows, false, p.groups_input_mixin);
    if (p.layer1x1.active)
        layer1x1.emplace (p.bottleneck, p.channels, true, p.layer1x1.groups);
    if (p.head1x1.active)
        head1x1.emplace (p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);

    // Both activations are checked against the bottleneck rows they act on, not against the full
    // height of z.
    activation = make_activation (p.activation, p.bottleneck, "WaveNet layer");
    if (p.gating_mode != GatingMode::NONE)
    {
        auto secondary = make_activation (p.secondary_activation, p.bottleneck, "WaveNet layer");
        if (p.gating_mode == GatingMode::GATED)
            gating = std::make_unique<gating_activations::GatingActivation> (activation, secondary, p.bottleneck);
        else
            blending = std::make_unique<gating_activations::BlendingActivation> (activation, secondary, p.bottleneck);
    }

    // Each entry is the row count of the signal that the slot of that index changes in Process. In
    // order: the layer input, the convolution output, the condition, the mixin output, z before
    // activation, the activated rows, the layer 1x1 output and the head output.
    const int widths[kNumFilmSlots] = { p.channels, zrows,        p.condition_size, zrows,
                                        zrows,      p.bottleneck, p.channels,       head_width };
    for (int s = 0; s < kNumFilmSlots; ++s)
    {
        const _FiLMParams& f = p.film (s);
        if (!f.active)
            continue;
        // A post-1x1 slot whose 1x1 is absent stays null.
        if ((s == kLayer1x1PostFilm && !layer1x1) || (s == kHead1x1PostFilm && !head1x1))
            continue;
        films[static_cast<size_t> (s)] = std::make_unique<FiLM> (p.condition_size, widths[s], f.shift, f.groups);
    }

    // The fused kernel handles only the plainest layer: no gating, no groups, no head 1x1, no
    // FiLM, and an ungrouped layer 1x1 with bottleneck equal to channels. FusedLayer::supports
    // then decides on the width and the activation.
    const bool plain = p.gating_mode == GatingMode::NONE && p.bottleneck == p.channels && p.groups_input == 1
                       && p.groups_input_mixin == 1 && p.layer1x1.active && p.layer1x1.groups == 1 && !p.head1x1.active
                       && std::all_of (films.begin(), films.end(), [] (const auto& f) { return f == nullptr; });
    if (plain && FusedLayer::supports (p.channels, *activation))
        fused.emplace (p.channels, p.condition_size, p.kernel_size, p.dilation, *activation);
}

// Sizes each block and output_next_layer for blocks of n frames.
void Layer::SetMaxBufferSize (int n)
{
    conv.SetMaxBufferSize (n);
    input_mixin.SetMaxBufferSize (n);
    output_next_layer.setZero (channels, n);
    if (gating)
        gating->SetMaxBufferSize (n);
    if (blending)
        blending->SetMaxBufferSize (n);
    if (layer1x1)
        layer1x1->SetMaxBufferSize (n);
    if (head1x1)
        head1x1->SetMaxBufferSize (n);
    for (auto& f : films)
        if (f)
            f->SetMaxBufferSize (n);
}

// The blocks read their weights in this fixed order. The fused kernel copies from conv, mixin and
// layer1x1 only after they have read theirs; a fused layer always has a layer1x1, so the
// dereference holds.
void Layer::set_weights_ (weights_it& weights)
{
    conv.set_weights_ (weights);
    input_mixin.set_weights_ (weights);
    if (layer1x1)
        layer1x1->set_weights_ (weights);
    if (head1x1)
        head1x1->set_weights_ (weights);
    for (auto& f : films)
        if (f)
            f->set_weights_ (weights);
    if (fused)
        fused->set_weights (conv, input_mixin, *layer1x1);
}

void Layer::fused_process (const ConstMatrixView& condition, float* head, float* output, int n)
{
    // The fused kernel works in the convolution's own input history, so the history is advanced by
    // n frames afterwards to keep it in step.
    RingBuffer& history = conv.GetInputBuffer();
    fused->process (history.GetWriteColumn(), condition.data(), condition.outerStride(), head, output, n);
    history.Advance (n);
}

long Layer::get_num_weights() const
{
    long n = conv.get_num_weights() + input_mixin.get_num_weights();
    if (layer1x1)
        n += layer1x1->get_num_weights();
    if (head1x1)
        n += head1x1->get_num_weights();
    for (const auto& f : films)
        if (f)
            n += f->get_num_weights();
    return n;
}

// Without a head 1x1, the head output is the activated signal, which Process leaves in the top
// bottleneck rows of the convolution output.
Eigen::Block<const Eigen::MatrixXf> Layer::GetHeadOutput (int num_frames) const
{
    if (head1x1)
        return static_cast<const Eigen::MatrixXf&> (head1x1->GetOutput()).block (0, 0, head_width, num_frames);
    return conv.GetOutput().block (0, 0, bottleneck, num_frames);
}

// The steps must stay in this order: every stage after the convolution rewrites z, which is the
// convolution's output matrix, in place.
void Layer::Process (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    auto film = [this] (int slot) { return films[static_cast<size_t> (slot)].get(); };

    // 1-2. Dilated convolution.
    if (FiLM* f = film (kConvPreFilm))
    {
        f->Process (input, condition, n);
        conv.Process (f->GetOutput(), n);
    }
    else
        conv.Process (input, n);
    if (FiLM* f = film (kConvPostFilm))
        f->Process_ (conv.GetOutput(), condition, n);

    // 3-5. z = conv output + input mixin of the condition. z lives in the
    // convolution's own output, so the sum needs no extra pass; without
    // mixin FiLMs the mixin is accumulated straight into it.
    Eigen::MatrixXf& z = conv.GetOutput();
    FiLM* mixPre = film (kInputMixinPreFilm);
    FiLM* mixPost = film (kInputMixinPostFilm);
    if (mixPre == nullptr && mixPost == nullptr)
        input_mixin.process_add_ (condition, z, n, true);
    else
    {
        if (mixPre != nullptr)
        {
            // The condition is both the signal being modulated and the signal that modulates it.
            mixPre->Process (condition, condition, n);
            input_mixin.process_ (mixPre->GetOutput(), n);
        }
        else
            input_mixin.process_ (condition, n);
        if (mixPost != nullptr)
            mixPost->Process_ (input_mixin.GetOutput(), condition, n);
        z.leftCols (n) += input_mixin.GetOutput().leftCols (n);
    }

    // 6.
    if (FiLM* f = film (kActivationPreFilm))
        f->Process_ (z, condition, n);

    // 7. The activated signal is the top `bottleneck` rows of z in every mode.
    switch (gating_mode)
    {
        // With no gating, z has exactly bottleneck rows and is column-major, so the first
        // bottleneck * n floats are its first n columns.
        case GatingMode::NONE: activation->apply (z.data(), static_cast<long> (bottleneck) * n); break;
        // Gating reads all 2 * bottleneck rows and writes its result into the top bottleneck rows.
        case GatingMode::GATED: gating->apply (z.leftCols (n), z.topLeftCorner (bottleneck, n)); break;
        case GatingMode::BLENDED: blending->apply (z.leftCols (n), z.topLeftCorner (bottleneck, n)); break;
    }
    auto activated = z.topLeftCorner (bottleneck, n);
    if (FiLM* f = film (kActivationPostFilm))
        f->Process_ (activated, condition, n);

    // 9 and 11. Residual path: the layer input plus the layer 1x1 of the
    // activated signal. A configured post-1x1 FiLM runs in every gating mode:
    // its weights are in the file, so skipping it in some modes would
    // silently drop them.
    auto next = output_next_layer.leftCols (n);
    // Without a layer 1x1, the layer input passes to the next layer unchanged, copied into
    // output_next_layer.
    if (!layer1x1)
        next = input.leftCols (n);
    else if (FiLM* f = film (kLayer1x1PostFilm))
    {
        layer1x1->process_ (activated, n);
        f->Process_ (layer1x1->GetOutput(), condition, n);
        next.noalias() = input.leftCols (n) + layer1x1->GetOutput().leftCols (n);
    }
    else
    {
        // Input and bias in one pass, then the product accumulates onto them.
        next = input.leftCols (n).colwise() + layer1x1->get_bias();
        layer1x1->process_add_ (activated, output_next_layer, n, false);
    }

    // 10. The head contribution is read in place by the array (GetHeadOutput).
    if (head1x1)
    {
        // The head 1x1 output stays in its own buffer, and GetHeadOutput reads it from there.
        head1x1->process_ (activated, n);
        if (FiLM* f = film (kHead1x1PostFilm))
            f->Process_ (head1x1->GetOutput(), condition, n);
    }
}

// ---------------------------------------------------------------- LayerArray

LayerArray::LayerArray (const LayerArrayParams& p)
    : rechannel (p.input_size, p.channels, false, 1), channels (p.channels), head_width (p.head_input_width())
{
    // Reserved so the layers are built in place, without moves as the vector grows.
    layers.reserve (p.num_layers());
    for (size_t i = 0; i < p.num_layers(); ++i)
        layers.emplace_back (p.layer (i));
    // Convolution from the summed head signal to head_size rows, with the bias and kernel size
    // taken from the parameters.
    head_rechannel.set_size_ (head_width, p.head_size, p.head_kernel_size, p.head_bias, 1, 1);
    // The fused path is taken only when every layer is fused; one plain layer puts the whole array
    // on the general path, and so does an array with no layers.
    fused = !layers.empty() && std::all_of (layers.begin(), layers.end(), [] (const Layer& l) { return l.is_fused(); });
}

void LayerArray::SetMaxBufferSize (int n)
{
    rechannel.SetMaxBufferSize (n);
    for (auto& l : layers)
        l.SetMaxBufferSize (n);
    head_rechannel.SetMaxBufferSize (n);
    // layer_outputs holds the last layer's output for the next array; head_inputs holds the
    // running sum of all layers' head outputs.
    layer_outputs.setZero (channels, n);
    head_inputs.setZero (head_width, n);
}

// Weight order in the file: the input rechannel, then each layer, then the head rechannel.
void LayerArray::set_weights_ (weights_it& weights)
{
    rechannel.set_weights_ (weights);
    for (auto& l : layers)
        l.set_weights_ (weights);
    head_rechannel.set_weights_ (weights);
}

long LayerArray::get_num_weights() const
{
    long n = rechannel.get_num_weights() + head_rechannel.get_num_weights();
    for (const auto& l : layers)
        n += l.get_num_weights();
    return n;
}

// The sum of dilation * (k - 1) over the layers, plus the head kernel size - 1; e.g. kernel 3,
// dilations 1, 2 and 4 and head kernel 1 give 14. The WaveNet adds its own 1.
long LayerArray::get_receptive_field() const
{
    long rf = 0;
    for (const auto& l : layers)
        rf += static_cast<long> (l.get_dilation()) * (l.get_kernel_size() - 1);
    return rf - 1 + head_rechannel.get_kernel_size();
}

void LayerArray::Process (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    // The first array starts its head sum from zero.
    head_inputs.leftCols (n).setZero();
    _process_layers (input, condition, n);
}

void LayerArray::Process (const ConstMatrixView& input, const ConstMatrixView& condition,
                          const ConstMatrixView& previous_head, int n)
{
    // Later arrays start from the previous array's head output, so the heads accumulate across
    // arrays.
    head_inputs.leftCols (n) = previous_head.topLeftCorner (head_width, n);
    _process_layers (input, condition, n);
}

void LayerArray::_process_layers (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    if (fused)
    {
        // Every history makes room first; then each layer writes its output
        // straight into the next one's history, the rechannel into the first.
        for (auto& l : layers)
            l.fused_input (n);
        // The rechannel output is accumulated into the zeroed history of the first layer, so it
        // needs no buffer of its own.
        Eigen::Map<Eigen::MatrixXf> first (layers.front().fused_input (n), channels, n);
        first.setZero();
        rechannel.process_add_ (input, first, n, true);
        for (size_t i = 0; i < layers.size(); ++i)
        {
            // The last layer writes into layer_outputs, which the next array reads.
            float* out = i + 1 < layers.size() ? layers[i + 1].fused_input (n) : layer_outputs.data();
            layers[i].fused_process (condition, head_inputs.data(), out, n);
        }
        head_rechannel.Process (head_inputs, n);
        return;
    }
    rechannel.process_ (input, n);
    // x follows the signal from the rechannel through each layer's output_next_layer; each output
    // stays valid while the next layer reads it.
    const Eigen::MatrixXf* x = &rechannel.GetOutput();
    for (auto& l : layers)
    {
        l.Process (*x, condition, n);
        // Each layer's head contribution is added as soon as that layer has run.
        head_inputs.leftCols (n) += l.GetHeadOutput (n);
        x = &l.GetOutputNextLayer();
    }
    layer_outputs.leftCols (n) = x->leftCols (n);
    head_rechannel.Process (head_inputs, n);
}

// ---------------------------------------------------------------------- Head

Head::Head (const HeadParams& p)
{
    // An empty list would leave no convolution to set the output width.
    if (p.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    for (int k : p.kernel_sizes)
        if (k < 1)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");
    const size_t count = p.kernel_sizes.size();
    convs.resize (count);
    for (size_t i = 0; i < count; ++i)
    {
        // e.g. three kernel sizes with in_channels 8, channels 16 and out_channels 1 give
        // convolutions 8 to 16, 16 to 16 and 16 to 1.
        const int in = i == 0 ? p.in_channels : p.channels;
        const int out = i + 1 == count ? p.out_channels : p.channels;
        convs[i].set_size_ (in, out, p.kernel_sizes[i], true, 1, 1);
        auto a = activations::Activation::get_activation (p.activation);
        if (!a)
            throw std::runtime_error ("WaveNet Head: unsupported activation for post-stack head");
        // Each convolution has its own activation, sized to that convolution's input rows and
        // applied before it.
        activations_.push_back (make_activation (p.activation, in, "WaveNet Head"));
    }
}

void Head::SetMaxBufferSize (int n)
{
    for (auto& c : convs)
        c.SetMaxBufferSize (n);
}

void Head::set_weights_ (weights_it& weights)
{
    for (auto& c : convs)
        c.set_weights_ (weights);
}

long Head::get_num_weights() const
{
    long n = 0;
    for (const auto& c : convs)
        n += c.get_num_weights();
    return n;
}

long Head::receptive_field() const
{
    // 1 plus k - 1 for each convolution, e.g. kernels 3 and 3 give 5.
    long rf = 1;
    for (const auto& c : convs)
        rf += c.get_kernel_size() - 1;
    return rf;
}

const Eigen::MatrixXf& Head::process (Eigen::MatrixXf& input, int n)
{
    // The first activation works in place on the caller's matrix; later ones work on each
    // convolution's output.
    Eigen::MatrixXf* x = &input;
    for (size_t i = 0; i < convs.size(); ++i)
    {
        // For a column-major matrix, the first rows * n floats are its first n columns.
        activations_[i]->apply (x->data(), x->rows() * n);
        convs[i].Process (*x, n);
        x = &convs[i].GetOutput();
    }
    return *x;
}
} // namespace detail

// ------------------------------------------------------------------- WaveNet

namespace
{
// Runs in the initializer list, before the DSP base exists, so an empty array list is rejected
// before back() is reached.
int wavenet_out_channels (const std::vector<LayerArrayParams>& arrays, bool with_head,
                          const std::optional<HeadParams>& head_params)
{
    if (arrays.empty())
        throw std::runtime_error ("WaveNet requires at least one layer array");
    if (with_head && head_params)
        return head_params->out_channels;
    return arrays.back().head_size;
}

std::string num (long v) { return std::to_string (v); }

// Far beyond what real models use, and small enough that the sums below stay
// well inside 64 bits. Without them a damaged file (a width of 2e8, a
// dilation of 1e9) makes the constructor ask for gigabytes before the weight
// count could tell that the file cannot describe such a model.
constexpr long long kMaxWidth = 1024;
constexpr long long kMaxKernel = 1024;
constexpr long long kMaxDilation = 1 << 16;
// The memory budget in floats; a sum past it stops the count early.
constexpr long long kBudgetFloats = kModelMemoryBudgetBytes / static_cast<long long> (sizeof (float));
// Frames of input a model looks back over, all layers together: 2.7 s at
// 48 kHz, some thirty times the largest real models. Within the width,
// kernel and dilation limits alone a 3 KB file (one channel, 1024 taps of
// dilation 16384) described a look-back of 16.7 million frames, whose every
// block gathers its taps from all over 67 MB of history: its prewarm took
// minutes.
constexpr long long kMaxReceptiveField = 1 << 17;
// What each matrix block costs beyond its floats (its object, its Eigen
// allocations): this is what stops thousands of one-channel layers.
constexpr long long kBlockOverheadFloats = 64;

// Sizes what the WaveNet would allocate, from the parameters alone: weights,
// convolution histories, and the work buffers for blocks of
// kBudgetBlockFrames. Throws before any of it is allocated when a width,
// kernel, dilation or the receptive field is out of range or the total is
// beyond the memory budget on its own. Returns the number of weights the model reads, or -1
// when a block will reject its parameters for its own reasons (negative
// widths, group counts that do not divide): the estimate then only bounds
// the memory. The estimate in floats goes to *storage_out and the taps per
// frame (for the prewarm bound) to *taps_out when given.
long long checked_weight_count (int in_channels, const std::vector<LayerArrayParams>& params,
                                const std::optional<HeadParams>& head_params, long long* storage_out = nullptr,
                                long long* taps_out = nullptr)
{
    // Widths above the limit throw; negative widths count as 0 in the estimate.
    const auto width = [] (const char* what, long long v) {
        if (v > kMaxWidth)
            throw std::runtime_error (std::string ("WaveNet: ") + what + " (" + std::to_string (v)
                                      + ") is above the limit of " + std::to_string (kMaxWidth));
        return std::max (v, 0LL);
    };
    // Kernels below 1 count as 1 in the estimate.
    const auto kernel = [] (const char* what, long long v) {
        if (v > kMaxKernel)
            throw std::runtime_error (std::string ("WaveNet: ") + what + " (" + std::to_string (v)
                                      + ") is above the limit of " + std::to_string (kMaxKernel));
        return std::max (v, 1LL);
    };

    bool exact = true; // false once a block will throw for its own reasons
    long long storage = 0;
    long long weights = 1; // head_scale
    // One frame of look-back before any convolution adds its dilation * (k - 1).
    long long receptive_field = 1;
    long long taps = 0;
    // Adds one block's receptive field, taps, storage estimate and weight count. e.g. a 1x1 from 1
    // to 16 channels without bias stores 16 + 16 + 17 * 4096 + 64 = 69728 floats and reads 16
    // weights.
    const auto add = [&] (long long in, long long out, long long k, long long dilation, long long groups, bool bias) {
        receptive_field += dilation * (k - 1);
        taps += k;
        if (receptive_field > kMaxReceptiveField)
            throw std::runtime_error ("WaveNet: the receptive field reaches " + std::to_string (receptive_field)
                                      + " frames, above the limit of " + std::to_string (kMaxReceptiveField));
        // Groups that cannot split the widths make the count inexact; sizing then goes on as if
        // the block were ungrouped, which is the larger case.
        if (groups < 1 || in % groups != 0 || out % groups != 0)
        {
            exact = false;
            groups = 1;
        }
        // A depthwise block stores one k-tap filter per channel instead of a full matrix.
        const bool depthwise = in == out && in == groups;
        storage += (depthwise ? k * in : k * in * out) + 2 * in * dilation * (k - 1) + out
                   + (in + out) * kBudgetBlockFrames + kBlockOverheadFloats;
        // The read count divides by groups, e.g. in = out = groups = 16 with k = 3 reads 48
        // weights.
        weights += k * in * out / groups + (bias ? out : 0);
        // Storage past the budget in floats is also past it in bytes, so this charge always
        // throws, stopping the sum before it can grow further.
        if (storage > kBudgetFloats)
            charge_model_memory (static_cast<long double> (storage) * sizeof (float), "WaveNet"); // throws
    };

    width ("in_channels", in_channels);
    for (const auto& p : params)
    {
        const long long input_size = width ("input_size", p.input_size);
        const long long condition_size = width ("condition_size", p.condition_size);
        const long long channels = width ("channels", p.channels);
        const long long bottleneck = width ("bottleneck", p.bottleneck);
        const long long head_size = width ("head_size", p.head_size);
        const long long head1x1_width = p.head1x1.active ? width ("head1x1 out_channels", p.head1x1.out_channels) : 0;
        const long long head_width = p.head1x1.active ? head1x1_width : bottleneck;
        // Mirrors the Layer constructor's own checks, so any parameter it would reject makes the
        // count inexact.
        exact = exact && channels >= 1 && bottleneck >= 1 && (p.layer1x1.active || bottleneck == channels)
                && (p.layer1x1.active || !p.layer1x1_post_film.active)
                && (p.head1x1.active || !p.head1x1_post_film.active);

        // Matches the array's input rechannel: input_size to channels, a 1x1 without bias.
        add (input_size, channels, 1, 1, 1, false);
        for (size_t l = 0; l < p.num_layers(); ++l)
        {
            const long long k = kernel ("kernel_size", p.kernel_sizes[l]);
            const long long dilation = p.dilations[l];
            if (dilation > kMaxDilation)
                throw std::runtime_error ("WaveNet: dilation (" + std::to_string (dilation) + ") is above the limit of "
                                          + std::to_string (kMaxDilation));
            exact = exact && p.kernel_sizes[l] >= 1 && dilation >= 1;
            const long long zrows = bottleneck * gating_factor (p.gating_modes[l]);
            // The layer convolution, then the condition mixin, the layer and head 1x1s and the
            // active FiLMs, with the same widths the Layer builds them with.
            add (channels, zrows, k, std::max (dilation, 1LL), p.groups_input, true);
            add (condition_size, zrows, 1, 1, p.groups_input_mixin, false);
            if (p.layer1x1.active)
                add (bottleneck, channels, 1, 1, p.layer1x1.groups, true);
            if (p.head1x1.active)
                add (bottleneck, head1x1_width, 1, 1, p.head1x1.groups, true);
            const long long film_width[kNumFilmSlots] = { channels, zrows,      condition_size, zrows,
                                                          zrows,    bottleneck, channels,       head_width };
            for (int s = 0; s < kNumFilmSlots; ++s)
            {
                const _FiLMParams& f = p.film (s);
                if (!f.active || (s == kLayer1x1PostFilm && !p.layer1x1.active)
                    || (s == kHead1x1PostFilm && !p.head1x1.active))
                    continue;
                // With shift, the FiLM block's output is twice the slot's width.
                add (condition_size, film_width[s] * (f.shift ? 2 : 1), 1, 1, f.groups, true);
            }
        }
        exact = exact && p.head_kernel_size >= 1;
        // The head rechannel goes from head_width (the bottleneck or the head 1x1 width) to
        // head_size.
        add (head_width, head_size, kernel ("head kernel_size", p.head_kernel_size), 1, 1, p.head_bias);
    }
    if (head_params)
    {
        const long long head_channels = width ("head channels", head_params->channels);
        const long long head_out = width ("head out_channels", head_params->out_channels);
        const size_t count = head_params->kernel_sizes.size();
        exact = exact && count > 0;
        for (size_t i = 0; i < count; ++i)
        {
            // The same chain of widths that the Head constructor builds.
            const long long in = i == 0 ? width ("head in_channels", head_params->in_channels) : head_channels;
            const long long out = i + 1 == count ? head_out : head_channels;
            exact = exact && head_params->kernel_sizes[i] >= 1;
            add (in, out, kernel ("head kernel_sizes", head_params->kernel_sizes[i]), 1, 1, true);
        }
    }

    if (storage_out != nullptr)
        *storage_out = storage;
    if (taps_out != nullptr)
        *taps_out = taps;
    // Storage and taps are reported even when the count is inexact.
    return exact ? weights : -1;
}
} // namespace

WaveNet::WaveNet (int in_channels_, const std::vector<LayerArrayParams>& params, float head_scale_, bool with_head,
                  std::optional<HeadParams> head_params, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp_,
                  double expected_sample_rate_)
    : DSP (in_channels_, wavenet_out_channels (params, with_head, head_params), expected_sample_rate_),
      condition_dsp (std::move (condition_dsp_)), head_scale (head_scale_)
{
    long long storage = 0;
    const long long expected_weights
        = checked_weight_count (in_channels, params, head_params, &storage, &prewarm_taps_per_frame);
    // Charged before any array or head is built.
    charge_model_memory (static_cast<long double> (storage) * sizeof (float), "WaveNet");

    // The condition model reads the same input block, so the two input widths must agree.
    if (condition_dsp && condition_dsp->NumInputChannels() != in_channels)
        throw std::runtime_error ("input channels of WaveNet (" + num (in_channels)
                                  + ") don't match input channels of condition DSP ("
                                  + num (condition_dsp->NumInputChannels()) + ")");

    if (with_head)
    {
        if (!head_params)
            throw std::runtime_error ("WaveNet: with_head is true but head configuration is missing");
        if (head_params->in_channels != params.back().head_size)
            throw std::runtime_error ("WaveNet head in_channels (" + num (head_params->in_channels)
                                      + ") must match last layer array head_size (" + num (params.back().head_size)
                                      + ")");
    }
    else if (head_params)
        throw std::runtime_error ("WaveNet: head configuration provided but with_head is false");

    // The widths of the arrays against each other, before any of them is
    // built.
    const int condition_channels = condition_dsp ? condition_dsp->NumOutputChannels() : in_channels;
    for (size_t i = 0; i < params.size(); ++i)
    {
        const LayerArrayParams& p = params[i];
        if (condition_dsp && p.condition_size != condition_channels)
            throw std::runtime_error ("condition_size of layer " + num (static_cast<long> (i)) + " ("
                                      + num (p.condition_size) + ") doesn't match output channels of condition DSP ("
                                      + num (condition_channels) + ")");
        if (i >= 1 && p.channels != params[i - 1].head_size)
            throw std::runtime_error ("channels of layer " + num (static_cast<long> (i)) + " (" + num (p.channels)
                                      + ") doesn't match head_size of preceding layer (" + num (params[i - 1].head_size)
                                      + ")");

        // Widths the matrix products below rely on; a mismatch would read
        // outside the signals instead of failing.
        if (!condition_dsp && p.condition_size != in_channels)
            throw std::runtime_error ("condition_size of layer " + num (static_cast<long> (i)) + " ("
                                      + num (p.condition_size) + ") doesn't match input channels of WaveNet ("
                                      + num (in_channels) + ")");
        // Array 0 reads the WaveNet input; each later array reads the previous array's
        // layer_outputs, which have channels rows.
        const int feeding = i == 0 ? in_channels : params[i - 1].channels;
        if (p.input_size != feeding)
            throw std::runtime_error ("input_size of layer " + num (static_cast<long> (i)) + " (" + num (p.input_size)
                                      + ") doesn't match the " + (i == 0 ? "input channels of WaveNet (" : "channels of preceding layer (")
                                      + num (feeding) + ")");
        // A later array copies head_width rows from the previous array's head output, so that
        // output must be exactly this wide.
        if (i >= 1 && p.head_input_width() != params[i - 1].head_size)
            throw std::runtime_error ("head input width of layer " + num (static_cast<long> (i)) + " ("
                                      + num (p.head_input_width()) + ") doesn't match head_size of preceding layer ("
                                      + num (params[i - 1].head_size) + ")");
    }

    // The head is built before the short-list check; the arrays, which hold most of the memory,
    // come after it.
    if (with_head)
        head.emplace (*head_params);
    // A list too short for the model is reported before the layer arrays
    // take their memory, with the message the weight reading gives. A file
    // cannot make the arrays large without supplying their weights.
    if (expected_weights >= 0 && static_cast<long long> (weights.size()) < expected_weights)
        throw std::runtime_error ("Weight mismatch: provided " + num (static_cast<long> (weights.size()))
                                  + " weights, but the model expects more.");
    // When the count is inexact the short-list check above is skipped, and the arrays are built
    // regardless.
    layer_arrays.reserve (params.size());
    for (const auto& p : params)
        layer_arrays.emplace_back (p);

    // set_weights_ also rejects a list that is too long.
    set_weights_ (weights);

    // e.g. one array with receptive field 14 and no condition model gives 15 prewarm samples; a
    // head with kernels 3 and 3 adds 4 more.
    long warm = condition_dsp ? condition_dsp->GetPrewarmSamples() : 1;
    for (const auto& a : layer_arrays)
        warm += a.get_receptive_field();
    if (head)
        warm += head->receptive_field() - 1;
    prewarm_samples = static_cast<int> (warm);
}

WaveNet::~WaveNet() = default;

long count_weights (const std::vector<LayerArrayParams>& params, const std::optional<HeadParams>& head_params)
{
    // Counted from the parameters when they are sound, so that sizing a
    // model file never builds the model; otherwise the blocks built below
    // report what is wrong.
    const int in_channels = params.empty() ? 1 : params.front().input_size;
    // in_channels here is the first array's input_size, or 1 for an empty list, and is used only
    // for the width limit.
    if (const long long n = checked_weight_count (in_channels, params, head_params); n >= 0)
        return static_cast<long> (n);
    long n = 1; // head_scale
    for (const auto& p : params)
        n += detail::LayerArray (p).get_num_weights();
    if (head_params)
        n += detail::Head (*head_params).get_num_weights();
    return n;
}

long WaveNet::get_num_weights() const
{
    long n = 1; // head_scale
    for (const auto& a : layer_arrays)
        n += a.get_num_weights();
    if (head)
        n += head->get_num_weights();
    return n;
}

// The count comes from the built blocks, so it matches what they read.
void WaveNet::set_weights_ (std::vector<float>& weights)
{
    // Counted before reading so that a short list is reported without
    // reading past its end.
    const long expected = get_num_weights();
    const long provided = static_cast<long> (weights.size());
    if (provided < expected)
        throw std::runtime_error ("Weight mismatch: provided " + num (provided)
                                  + " weights, but the model expects more.");
    // A longer list is rejected as well: every value must be read.
    if (provided > expected)
        throw std::runtime_error ("Weight mismatch: assigned " + num (expected) + " weights, but " + num (provided)
                                  + " were provided.");
    weights_it it = weights.begin();
    for (auto& a : layer_arrays)
        a.set_weights_ (it);
    if (head)
        head->set_weights_ (it);
    // head_scale is always the last value in the list.
    head_scale = *(it++);
}

void WaveNet::SetPrewarmOnReset (bool prewarm)
{
    // Passed on so the condition model follows the same setting.
    DSP::SetPrewarmOnReset (prewarm);
    if (condition_dsp)
        condition_dsp->SetPrewarmOnReset (prewarm);
}

void WaveNet::SetMaxBufferSize (int n)
{
    DSP::SetMaxBufferSize (n);
    // condition_input always has in_channels rows; condition_output has the condition model's
    // output width, or in_channels when the input itself is the condition.
    condition_input.setZero (in_channels, n);
    if (condition_dsp)
    {
        condition_dsp->SetMaxBufferSize (n);
        const int co = condition_dsp->NumOutputChannels();
        condition_output.setZero (co, n);
        // The condition model takes float** like any DSP, so its input and output live in plain
        // vectors. The pointer lists are rebuilt after assign because assign may reallocate each
        // buffer.
        condition_input_buffers.assign (static_cast<size_t> (in_channels), std::vector<float> (static_cast<size_t> (n), 0.0f));
        condition_output_buffers.assign (static_cast<size_t> (co), std::vector<float> (static_cast<size_t> (n), 0.0f));
        condition_input_ptrs.clear();
        condition_output_ptrs.clear();
        for (auto& b : condition_input_buffers)
            condition_input_ptrs.push_back (b.data());
        for (auto& b : condition_output_buffers)
            condition_output_ptrs.push_back (b.data());
    }
    else
        condition_output.setZero (in_channels, n);
    for (auto& a : layer_arrays)
        a.SetMaxBufferSize (n);
    if (head)
    {
        head->SetMaxBufferSize (n);
        // Sized to the last array's head_size, the rows the head reads.
        head_input.setZero (layer_arrays.back().get_head_size(), n);
    }
}

void WaveNet::_set_condition_array (float** input, int n)
{
    for (int c = 0; c < in_channels; ++c)
        condition_input.row (c).head (n) = Eigen::Map<const Eigen::RowVectorXf> (input[c], n);
}

void WaveNet::_process_condition (int n)
{
    // Without a condition model, the condition is the input itself.
    if (!condition_dsp)
    {
        condition_output.leftCols (n) = condition_input.leftCols (n);
        return;
    }
    // Copied into the condition model's buffers, processed, then copied back into
    // condition_output.
    for (int c = 0; c < in_channels; ++c)
        Eigen::Map<Eigen::RowVectorXf> (condition_input_buffers[static_cast<size_t> (c)].data(), n) =
            condition_input.row (c).head (n);
    condition_dsp->process (condition_input_ptrs.data(), condition_output_ptrs.data(), n);
    for (int c = 0; c < condition_output.rows(); ++c)
        condition_output.row (c).head (n) =
            Eigen::Map<const Eigen::RowVectorXf> (condition_output_buffers[static_cast<size_t> (c)].data(), n);
}

void WaveNet::process (float** input, float** output, int n)
{
    // The whole input block is taken in before the first output sample is
    // written, so input and output may be the same buffers.
    _set_condition_array (input, n);
    _process_condition (n);

    // The first array takes the raw input as its signal and the condition as its conditioning.
    layer_arrays[0].Process (condition_input, condition_output, n);
    for (size_t i = 1; i < layer_arrays.size(); ++i)
        layer_arrays[i].Process (layer_arrays[i - 1].GetLayerOutputs(), condition_output,
                                 layer_arrays[i - 1].GetHeadOutputs(), n);

    const Eigen::MatrixXf& final_head = layer_arrays.back().GetHeadOutputs();
    if (head)
    {
        // head_scale is applied to the head's input, before the head; without a head it scales the
        // output directly.
        head_input.leftCols (n) = head_scale * final_head.topLeftCorner (head_input.rows(), n);
        const Eigen::MatrixXf& y = head->process (head_input, n);
        for (int c = 0; c < out_channels; ++c)
            Eigen::Map<Eigen::RowVectorXf> (output[c], n) = y.row (c).head (n);
    }
    else
    {
        for (int c = 0; c < out_channels; ++c)
            Eigen::Map<Eigen::RowVectorXf> (output[c], n) = head_scale * final_head.row (c).head (n);
    }
}

std::unique_ptr<DSP> WaveNetConfig::create (std::vector<float> weights, double expected_sample_rate)
{
    // The condition model is moved out of the config and into the WaveNet.
    return std::make_unique<WaveNet> (in_channels, layer_array_params, head_scale, with_head, head_params,
                                      std::move (weights), std::move (condition_dsp), expected_sample_rate);
}

// --------------------------------------------------------------- the parser

std::unique_ptr<ModelConfig> create_config (const nlohmann::json& config, double expected_sample_rate)
{
    // Any layer array with a non-empty slimmable method sends the whole config to the slimmable
    // parser; the first such array decides, and this check comes before the a2_fast shape.
    if (config.is_object() && config.contains ("layers") && config.at ("layers").is_array())
        for (const auto& layer : config.at ("layers"))
        {
            if (!layer.is_object() || !layer.contains ("slimmable") || !layer.at ("slimmable").is_object())
                continue;
            const std::string method = layer.at ("slimmable").value ("method", std::string());
            if (method.empty())
                continue; // an empty method marks the array as not slimmable
            if (method == "slice_channels_uniform")
                return slimmable_wavenet::create_config (config, expected_sample_rate);
            // An unknown method fails the load instead of falling through to the plain parser.
            throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
        }
    if (a2_fast::is_a2_shape (config, nullptr))
        return a2_fast::create_a2_fast_config (config, expected_sample_rate);
    return parse_config_json (config, expected_sample_rate);
}

namespace
{
// A namespace-scope object, so it is built during static initialization; it pairs the name
// "WaveNet" with create_config.
const ConfigParserHelper register_wavenet ("WaveNet", create_config);
}
} // namespace wavenet
} // namespace nam
