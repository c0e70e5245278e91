/*
 * Builds and runs a convolutional model: a chain of kernel-2 dilated Conv1D blocks, each
 * optionally batch-normalised and then activated, followed by a dense head that maps the last
 * block's channels to the outputs. Before the Buffer base is initialised, construction validates
 * the configuration and weight count and charges an estimated memory size. It then reads the flat
 * weight list, block by block and then the head, and rejects leftovers. process fills block_input
 * from the base's input buffers, runs the blocks in order, and writes the head's result to the
 * output pointers. parse_config_json builds a ConvNetConfig, whose create makes the model.
 */
#include "nam/convnet.h"

#include "nam/json_util.h"
#include "nam/memory_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
namespace convnet
{
namespace
{
// Well beyond the dilations real models use; stops a damaged file from
// asking for gigabytes of convolution history.
constexpr int kMaxDilation = 1 << 16;

// Bytes the model will hold with blocks of kBudgetBlockFrames: the base's
// input history (32 blocks beyond the receptive field, rounded up to a power
// of two), and per block its weights, its convolution's history (twice the
// dilation plus a block) and two outputs; the head and the work buffers. The
// fixed cost per block is what stops thousands of tiny blocks.
long double memoryBytes(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                        int groups, int receptive_field)
{
    // F is the budget's block size, not the size later passed to SetMaxBufferSize.
    const long double F = kBudgetBlockFrames, C = channels, in = in_channels, out = out_channels;
    long double floats = in * std::max(32.0L * receptive_field, 2.0L * (receptive_field + 32.0L * F));
    // The per-block history term 2 d + F matches RingBuffer::Reset for a kernel-2 look-back of d.
    // The first block reads in_channels rows; later blocks read channels.
    for (size_t b = 0; b < dilations.size(); ++b)
    {
        const long double rows = b == 0 ? in : C;
        floats += 2.0L * rows * C / groups + 5.0L * C + rows * (2.0L * dilations[b] + F) + 2.0L * C * F + 64.0L;
    }
    floats += out * (C + 1.0L) + (in + out) * F;
    // Long double keeps absurd configurations from overflowing before the budget sees them.
    return floats * sizeof(float);
}

// Everything that must hold before the input history (sized by the largest
// dilation) is allocated. Returns the receptive field for the base class.
int checkedReceptiveField(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                          bool batchnorm, int groups, size_t num_weights)
{
    if (in_channels < 1 || out_channels < 1)
        throw std::runtime_error("Channel counts must be positive");
    if (channels < 1)
        throw std::runtime_error("ConvNet: channels must be at least 1");
    if (dilations.empty())
        throw std::runtime_error("ConvNet: dilations must not be empty");
    for (int d : dilations)
        if (d < 1 || d > kMaxDilation)
            throw std::runtime_error("ConvNet: dilation " + std::to_string(d) + " is outside 1.."
                                     + std::to_string(kMaxDilation));
    // The same checks (and messages) the convolutions would give.
    check_groups(in_channels, channels, groups);
    // Later blocks map channels to channels, so both mappings must divide by groups.
    check_groups(channels, channels, groups);

    // -1 marks counts too large to hold; it is checked before the unsigned comparison so that only
    // a nonnegative value is cast.
    const long long expected = ConvNet::expected_weight_count(in_channels, out_channels, channels, dilations,
                                                              batchnorm, groups);
    if (expected < 0)
        throw std::runtime_error("ConvNet: the configuration needs more weights than can be stored");
    // Only too few values fail here; extra values are caught by the constructor once it has read
    // everything it needs.
    if (static_cast<unsigned long long>(num_weights) < static_cast<unsigned long long>(expected))
        throw std::runtime_error("ConvNet: the weight list has " + std::to_string(num_weights)
                                 + " values but the model needs " + std::to_string(expected));
    // The value returned as the receptive field is the largest dilation, not a sum.
    const int receptive_field = *std::max_element(dilations.begin(), dilations.end());
    // This runs inside the Buffer initialiser, so the checks and the memory charge come before the
    // base allocates its history.
    charge_model_memory(memoryBytes(in_channels, out_channels, channels, dilations, groups, receptive_field),
                        "ConvNet");
    return receptive_field;
}
} // namespace

// ---------------------------------------------------------------------------
// BatchNorm

BatchNorm::BatchNorm(int channels, weights_it& weights)
{
    // The list holds all means, then all variances, scales and offsets, each channels long, then
    // one epsilon: 4 x channels + 1 values, matching the per-block tail in expected_weight_count.
    Eigen::VectorXf mean(channels), var(channels), weight(channels), bias(channels);
    for (auto* v : {&mean, &var, &weight, &bias})
        for (int c = 0; c < channels; ++c)
            (*v)(c) = *weights++;
    const float eps = *weights++;
    scale.resize(channels);
    loc.resize(channels);
    // Folds the statistics into one multiply-add: scale x + loc equals weight (x - mean) /
    // sqrt(var + eps) + bias. With weight 2, var 3, eps 1, mean 0.5 and bias 1, scale is 1 and loc
    // 0.5.
    for (int c = 0; c < channels; ++c)
    {
        scale(c) = weight(c) / std::sqrt(var(c) + eps);
        loc(c) = bias(c) - scale(c) * mean(c);
    }
}

void BatchNorm::process_(Eigen::Ref<Eigen::MatrixXf> x, long i_start, long i_end) const
{
    // Columns [i_start, i_end) are changed in place.
    auto cols = x.middleCols(i_start, i_end - i_start);
    cols = (cols.array().colwise() * scale.array()).colwise() + loc.array();
}

// ---------------------------------------------------------------------------
// ConvNetBlock

void ConvNetBlock::set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm_,
                                const activations::ActivationConfig& activation_config, int groups,
                                weights_it& weights)
{
    // Batch normalisation carries its own offset, so the convolution has a
    // bias only without it.
    conv.set_size_and_weights_(in_channels, out_channels, 2, !batchnorm_, dilation, groups, weights);
    // The convolution has consumed its weights, and its bias when present, by this point; the
    // batch-norm values follow in the list.
    has_batchnorm = batchnorm_;
    if (batchnorm_)
        batchnorm = BatchNorm(out_channels, weights);
    // A failed lookup comes back as a null pointer and is turned into an error naming the type.
    activation = activations::Activation::get_activation(activation_config);
    if (activation == nullptr)
        throw std::runtime_error("ConvNet: activation type "
                                 + activations::activation_type_name(activation_config.type) + " is not available");
    // A PReLU slope count is checked here at load, so a mismatch with the channel count fails
    // before any processing.
    if (auto prelu = std::dynamic_pointer_cast<activations::ActivationPReLU>(activation))
        if (!prelu->fits_channels(out_channels))
            throw std::runtime_error("ConvNet: PReLU has " + std::to_string(prelu->negative_slopes.size())
                                     + " slopes for " + std::to_string(out_channels)
                                     + " channels; expected 1 or one per channel");
}

// Conv1D::SetMaxBufferSize also clears the convolution's history.
void ConvNetBlock::SetMaxBufferSize(int max_buffer_size)
{
    conv.SetMaxBufferSize(max_buffer_size);
    output.setZero(conv.get_out_channels(), max_buffer_size);
}

void ConvNetBlock::Process(const ConstMatrixView& input, int num_frames)
{
    // The kernel has two taps, so conv.Process uses its history: the tap dilation frames back can
    // come from earlier blocks.
    conv.Process(input, num_frames);
    // Copied so that batch norm and the activation work in place without altering the
    // convolution's own output.
    output.leftCols(num_frames) = conv.GetOutput().leftCols(num_frames);
    if (has_batchnorm)
        batchnorm.process_(output, 0, num_frames);
    // Whole columns are contiguous, so a per-channel PReLU lines up by row.
    activation->apply(output.leftCols(num_frames));
}

// ---------------------------------------------------------------------------
// Head

_Head::_Head(int channels, int out_channels, weights_it& weights)
{
    // Head weights are stored row by row, each output's channels weights in turn, then all biases:
    // out_channels x (channels + 1) values.
    weight.resize(out_channels, channels);
    for (int o = 0; o < out_channels; ++o)
        for (int c = 0; c < channels; ++c)
            weight(o, c) = *weights++;
    bias.resize(out_channels);
    for (int o = 0; o < out_channels; ++o)
        bias(o) = *weights++;
}

void _Head::process_(const ConstMatrixView& input, Eigen::Ref<Eigen::MatrixXf> output, long i_start, long i_end) const
{
    // Writes the first n columns of output from input columns [i_start, i_end).
    const long n = i_end - i_start;
    output.leftCols(n).noalias() = weight * input.middleCols(i_start, n);
    output.leftCols(n).colwise() += bias;
}

// ---------------------------------------------------------------------------
// ConvNet

long long ConvNet::expected_weight_count(int in_channels, int out_channels, int channels,
                                         const std::vector<int>& dilations, bool batchnorm, int groups)
{
    // -1 doubles as the error value, which checkedReceptiveField turns into an exception.
    if (in_channels < 1 || out_channels < 1 || channels < 1 || groups < 1)
        return -1;
    // Long double first so that absurd sizes cannot overflow the exact count.
    const long double C = channels, G = groups, n = static_cast<long double>(dilations.size());
    const long double perBlockTail = batchnorm ? 4 * C + 1 : C;
    const long double estimate = 2 * C * in_channels / G + perBlockTail + (n - 1) * (2 * C * C / G + perBlockTail)
                                 + static_cast<long double>(out_channels) * (C + 1);
    // Rejects anything above a quarter of the long long range, leaving margin for the exact sum
    // below.
    if (estimate > static_cast<long double>(std::numeric_limits<long long>::max() / 4))
        return -1;
    // With in 1, out 1, 16 channels, 3 dilations and no batch norm: 2 x 16 x 1 + 16 = 48 for the
    // first block, 2 x 16 x 16 + 16 = 528 for each of the other two, and 17 for the head, 1121 in
    // all.
    const long long c = channels, g = groups, tail = batchnorm ? 4 * c + 1 : c;
    long long count = 0;
    for (size_t b = 0; b < dilations.size(); ++b)
        count += 2 * c * (b == 0 ? in_channels : c) / g + tail;
    return count + static_cast<long long>(out_channels) * (c + 1);
}

ConvNet::ConvNet(int in_channels_, int out_channels_, int channels, const std::vector<int>& dilations,
                 bool batchnorm, const activations::ActivationConfig& activation, std::vector<float> weights,
                 double expected_sample_rate_, int groups)
    : Buffer(in_channels_, out_channels_,
             checkedReceptiveField(in_channels_, out_channels_, channels, dilations, batchnorm, groups, weights.size()),
             expected_sample_rate_)
{
    // One iterator walks the list in the order expected_weight_count assumes: blocks in order,
    // then the head.
    auto it = weights.begin();
    blocks.resize(dilations.size());
    for (size_t b = 0; b < dilations.size(); ++b)
        blocks[b].set_weights_(b == 0 ? in_channels_ : channels, channels, dilations[b], batchnorm, activation, groups,
                               it);
    head = _Head(channels, out_channels_, it);
    // Too few values were rejected before the base was built; this catches extra ones.
    if (it != weights.end())
        throw std::runtime_error("Didn't touch all the weights when initializing ConvNet");

    // prewarm_samples is 1 plus the sum of dilations, clamped to int. Dilations 1, 2, 4 and 8 give
    // 16, with 2 x 4 + 1 = 9 taps per frame.
    long long sum = 1;
    for (int d : dilations)
        sum += d;
    prewarm_taps_per_frame = 2 * static_cast<long long>(dilations.size()) + 1;
    prewarm_samples = static_cast<int>(std::min<long long>(sum, std::numeric_limits<int>::max()));
}

void ConvNet::SetMaxBufferSize(int max_buffer_size_)
{
    Buffer::SetMaxBufferSize(max_buffer_size_);
    // A negative size is clamped to zero for the blocks and work buffers.
    const int n = std::max(0, max_buffer_size_);
    for (auto& block : blocks)
        block.SetMaxBufferSize(n);
    // Block and head buffers are resized together, and every block's convolution history is
    // cleared on the way.
    block_input.setZero(in_channels, n);
    head_output.setZero(out_channels, n);
}

void ConvNet::process(float** input, float** output, int num_frames)
{
    // Empty or negative blocks do nothing, not even advance the input buffer.
    if (num_frames <= 0)
        return;
    // Blocks longer than the prepared size are outside the contract; grow
    // (allocating, and clearing the convolution histories) rather than write
    // past the end of the work buffers.
    if (num_frames > max_buffer_size)
        SetMaxBufferSize(num_frames);

    // The base receives the input first, and block_input is filled from its buffers at
    // input_buffer_offset rather than from input directly.
    _update_buffers_(input, num_frames);
    for (int c = 0; c < in_channels; ++c)
        block_input.row(c).head(num_frames)
            = Eigen::Map<const Eigen::RowVectorXf>(input_buffers[static_cast<size_t>(c)].data() + input_buffer_offset,
                                                   num_frames);

    // Each block reads the previous block's output, so the blocks must run in this order.
    blocks.front().Process(block_input.leftCols(num_frames), num_frames);
    for (size_t b = 1; b < blocks.size(); ++b)
        blocks[b].Process(blocks[b - 1].GetOutput(num_frames), num_frames);

    head.process_(blocks.back().GetOutput(num_frames), head_output, 0, num_frames);
    // Copied frame by frame into the caller's per-channel arrays.
    for (int c = 0; c < out_channels; ++c)
        for (int t = 0; t < num_frames; ++t)
            output[c][t] = head_output(c, t);
    // Advancing last keeps input_buffer_offset valid for the reads above.
    _advance_input_buffer_(num_frames);
}

// ---------------------------------------------------------------------------
// Configuration

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    // Weights are moved; the config fields pass straight to the constructor, which validates them.
    return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation,
                                     std::move(weights), expected_sample_rate, groups);
}

ConvNetConfig parse_config_json(const nlohmann::json& config)
{
    if (!config.is_object())
        throw std::runtime_error("ConvNet config must be a JSON object");
    // Only these four keys are required; groups, in_channels and out_channels keep their
    // ConvNetConfig values when absent.
    for (const char* key : {"channels", "dilations", "batchnorm", "activation"})
        if (!config.contains(key))
            throw std::runtime_error(std::string("ConvNet config is missing the required key \"") + key + "\"");
    ConvNetConfig result;
    result.channels = json_to_int(config.at("channels"), "ConvNet channels");
    result.dilations = json_to_int_vector(config.at("dilations"), "ConvNet dilations");
    // batchnorm must be a JSON boolean; get<bool> throws for other types.
    result.batchnorm = config.at("batchnorm").get<bool>();
    result.activation = activations::ActivationConfig::from_json(config.at("activation"));
    if (config.contains("groups"))
        result.groups = json_to_int(config.at("groups"), "ConvNet groups");
    if (config.contains("in_channels"))
        result.in_channels = json_to_int(config.at("in_channels"), "ConvNet in_channels");
    if (config.contains("out_channels"))
        result.out_channels = json_to_int(config.at("out_channels"), "ConvNet out_channels");
    // Empty dilations are rejected at parsing, before create; the constructor checks them again.
    if (result.dilations.empty())
        throw std::runtime_error("ConvNet: dilations must not be empty");
    return result;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*expected_sample_rate*/)
{
    // The sample rate is not used for this config.
    return std::make_unique<ConvNetConfig>(parse_config_json(config));
}

namespace
{
// Constructed during static initialisation, handing the name "ConvNet" and create_config to
// ConfigParserHelper.
const ConfigParserHelper registerConvNet("ConvNet", create_config);
}
} // namespace convnet
} // namespace nam
