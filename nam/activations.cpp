/*
 * Holds the process-wide registry of shared activation instances, maps model-file names to
 * ActivationType in both directions, reads JSON activation configs and turns them into activation
 * objects, and implements the two-input gating and blending activations. get_activation(config)
 * returns registry entries for types without parameters and builds new objects for configured
 * LeakyReLU, PReLU and LeakyHardtanh. enable_fast_tanh and enable_lut replace registry entries and
 * save the replaced pointer in a static backup slot, which the matching disable call puts back.
 * Lookups return a copy of the shared_ptr, so only activations fetched after a swap see it. Gating
 * and blending split a 2C-row input into two halves, activate each half and combine them, either
 * over a whole block in preallocated scratch or one column at a time.
 */
#include "nam/activations.h"

#include <algorithm>
#include <stdexcept>

namespace nam
{
namespace activations
{
namespace
{
// The shared instances live as long as the process; the registry holds
// non-owning pointers to them.
ActivationTanh gTanh;
ActivationHardTanh gHardTanh;
ActivationFastTanh gFastTanh;
ActivationReLU gReLU;
// Same slope as the LeakyReLU default in from_json, so a config without a slope and the shared
// instance behave alike.
ActivationLeakyReLU gLeakyReLU(0.01f);
// A one-entry slope list applies to every row, so this shared PReLU fits any channel count.
ActivationPReLU gPReLU(std::vector<float>{0.01f});
ActivationSigmoid gSigmoid;
ActivationSwish gSwish;
ActivationHardSwish gHardSwish;
// Parameters match the defaults from_json fills in for LeakyHardtanh.
ActivationLeakyHardTanh gLeakyHardTanh(-1.0f, 1.0f, 0.01f, 0.01f);
ActivationSoftsign gSoftsign;

template <typename T>
std::shared_ptr<Activation> unowned(T& object)
{
    // The deleter does nothing, so no copy of this shared_ptr ever destroys the static object it
    // points to.
    return std::shared_ptr<Activation>(&object, [](Activation*) {});
}

struct TypeName
{
    const char* name;
    ActivationType type;
};

// One table serves both directions, parse_type (name to type) and activation_type_name (type to
// name); the registry keys use the same spellings, so a type without parameters finds its shared
// instance by name.
const TypeName kTypeNames[] = {
    {"Tanh", ActivationType::Tanh},           {"Hardtanh", ActivationType::Hardtanh},
    {"Fasttanh", ActivationType::Fasttanh},   {"ReLU", ActivationType::ReLU},
    {"LeakyReLU", ActivationType::LeakyReLU}, {"PReLU", ActivationType::PReLU},
    {"Sigmoid", ActivationType::Sigmoid},     {"SiLU", ActivationType::SiLU},
    {"Hardswish", ActivationType::Hardswish}, {"LeakyHardtanh", ActivationType::LeakyHardtanh},
    {"Softsign", ActivationType::Softsign},
};

// Linear scan with an exact, case-sensitive match; the only alternative spelling accepted is the
// one below.
ActivationType parse_type(const std::string& name)
{
    for (const auto& entry : kTypeNames)
        if (name == entry.name)
            return entry.type;
    // Older files spell it with a capital T.
    if (name == "LeakyHardTanh")
        return ActivationType::LeakyHardtanh;
    throw std::runtime_error("Unknown activation type: " + name);
}
} // namespace

// "SiLU" is served by the swish instance. Entries can be replaced while the program runs by
// enable_fast_tanh and enable_lut, so a given key does not always hold the instance listed here.
std::unordered_map<std::string, std::shared_ptr<Activation>> Activation::_activations = {
    {"Tanh", unowned(gTanh)},
    {"Hardtanh", unowned(gHardTanh)},
    {"Fasttanh", unowned(gFastTanh)},
    {"ReLU", unowned(gReLU)},
    {"LeakyReLU", unowned(gLeakyReLU)},
    {"PReLU", unowned(gPReLU)},
    {"Sigmoid", unowned(gSigmoid)},
    {"SiLU", unowned(gSwish)},
    {"Hardswish", unowned(gHardSwish)},
    {"LeakyHardtanh", unowned(gLeakyHardTanh)},
    {"Softsign", unowned(gSoftsign)},
};
bool Activation::using_fast_tanh = false;
std::shared_ptr<Activation> Activation::_tanh_bak;
std::shared_ptr<Activation> Activation::_sigmoid_bak;
std::shared_ptr<Activation> Activation::_silu_bak;

// Returns an empty string for a type not in the table, so a lookup by that name finds no registry
// entry.
std::string activation_type_name(ActivationType type)
{
    for (const auto& entry : kTypeNames)
        if (entry.type == type)
            return entry.name;
    return {};
}

// ---------------------------------------------------------------------------
// ActivationConfig

ActivationConfig ActivationConfig::simple(ActivationType type)
{
    ActivationConfig config;
    config.type = type;
    return config;
}

ActivationConfig ActivationConfig::from_json(const nlohmann::json& j)
{
    if (j.is_string())
        return simple(parse_type(j.get<std::string>()));
    if (!j.is_object())
        throw std::runtime_error("Invalid activation config: expected string or object");

    const auto typeIt = j.find("type");
    if (typeIt == j.end())
        throw std::runtime_error("Invalid activation config: object has no \"type\"");

    // The "type" value must be a JSON string; get<std::string> throws otherwise.
    ActivationConfig config = simple(parse_type(typeIt->get<std::string>()));
    switch (config.type)
    {
    case ActivationType::LeakyReLU:
        // value() falls back to 0.01 when the key is absent, so a LeakyReLU read from JSON always
        // carries a slope and gets its own instance.
        config.negative_slope = j.value("negative_slope", 0.01f);
        break;
    case ActivationType::PReLU:
        // When both keys are present, the single negative_slope wins. When neither is present,
        // both stay empty and get_activation falls back to one slope of 0.01.
        if (j.contains("negative_slope"))
            config.negative_slope = j.at("negative_slope").get<float>();
        else if (j.contains("negative_slopes"))
            config.negative_slopes = j.at("negative_slopes").get<std::vector<float>>();
        break;
    case ActivationType::LeakyHardtanh:
        // All four bounds are always set, each defaulting to the shape of gLeakyHardTanh.
        config.min_val = j.value("min_val", -1.0f);
        config.max_val = j.value("max_val", 1.0f);
        config.min_slope = j.value("min_slope", 0.01f);
        config.max_slope = j.value("max_slope", 0.01f);
        break;
    default:
        break;
    }
    return config;
}

// ---------------------------------------------------------------------------
// Activation

void Activation::apply(BlockColumns block)
{
    // Whole columns of a column-major matrix are one contiguous run.
    apply(block.data(), static_cast<long>(block.rows() * block.cols()));
}

// Columns are adjacent when the outer stride equals the row count, and a single column is always
// one run; either way one flat pass covers the block. For example, a 4-row band of an 8-row matrix
// with 3 columns has stride 8, so it takes three calls of 4 floats at offsets 0, 8 and 16. Each
// run starts at the band's first row, which keeps PReLU's per-row slopes aligned.
void Activation::apply(BlockAny block)
{
    if (block.outerStride() == block.rows() || block.cols() <= 1)
    {
        apply(block.data(), static_cast<long>(block.rows() * block.cols()));
        return;
    }
    for (Eigen::Index c = 0; c < block.cols(); ++c)
        apply(block.data() + c * block.outerStride(), static_cast<long>(block.rows()));
}

// Returns null for a name not in the registry.
std::shared_ptr<Activation> Activation::get_activation(const std::string& name)
{
    const auto it = _activations.find(name);
    return it == _activations.end() ? nullptr : it->second;
}

std::shared_ptr<Activation> Activation::get_activation(const ActivationConfig& config)
{
    switch (config.type)
    {
    case ActivationType::Tanh:
    case ActivationType::Hardtanh:
    case ActivationType::Fasttanh:
    case ActivationType::ReLU:
    case ActivationType::Sigmoid:
    case ActivationType::SiLU:
    case ActivationType::Hardswish:
    case ActivationType::Softsign:
        // Looked up by name at call time, so the result reflects any fast-tanh or LUT swap active
        // at that moment.
        return get_activation(activation_type_name(config.type));
    case ActivationType::LeakyReLU:
        // A config made by simple() has no slope and shares the registry instance; a configured
        // slope gets a new object.
        if (config.negative_slope)
            return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
        return get_activation(std::string("LeakyReLU"));
    case ActivationType::PReLU:
        // A slope list takes precedence over a single slope. Every PReLU request builds a new
        // object, even with the default 0.01.
        if (config.negative_slopes)
            return std::make_shared<ActivationPReLU>(*config.negative_slopes);
        if (config.negative_slope)
            return std::make_shared<ActivationPReLU>(std::vector<float>{*config.negative_slope});
        return std::make_shared<ActivationPReLU>(std::vector<float>{0.01f});
    case ActivationType::LeakyHardtanh:
        return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                         config.min_slope.value_or(0.01f),
                                                         config.max_slope.value_or(0.01f));
    }
    // Reached only for an enum value outside the named cases, such as an integer cast to
    // ActivationType.
    return nullptr;
}

void Activation::enable_fast_tanh()
{
    using_fast_tanh = true;
    // Comparing the pointers makes a second enable a no-op; without the check, _tanh_bak would be
    // overwritten with the fast-tanh pointer. _tanh_bak is also the slot enable_lut("Tanh") saves
    // into, so the later of the two calls decides what gets restored.
    if (_activations["Tanh"] != _activations["Fasttanh"])
    {
        _tanh_bak = _activations["Tanh"];
        _activations["Tanh"] = _activations["Fasttanh"];
    }
}

void Activation::disable_fast_tanh()
{
    using_fast_tanh = false;
    // Restores only while Tanh still points at the fast version; if a LUT replaced it in the
    // meantime, the LUT stays.
    if (_activations["Tanh"] == _activations["Fasttanh"])
        _activations["Tanh"] = _tanh_bak;
}

void Activation::enable_lut(const std::string& function_name, float min_x, float max_x, size_t size)
{
    std::function<float(float)> fn;
    std::shared_ptr<Activation>* backup = nullptr;
    if (function_name == "Tanh")
    {
        // The lambda picks std::tanh's float overload, which the overloaded name alone could not
        // be bound by.
        fn = [](float x) { return std::tanh(x); };
        backup = &_tanh_bak;
    }
    else if (function_name == "Sigmoid")
    {
        fn = sigmoid;
        backup = &_sigmoid_bak;
    }
    else if (function_name == "SiLU")
    {
        fn = swish;
        backup = &_silu_bak;
    }
    else
        throw std::runtime_error("Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");

    // Build first, so that an invalid table leaves the registry untouched.
    auto lut = std::make_shared<FastLUTActivation>(min_x, max_x, size, fn);
    *backup = _activations[function_name];
    // The backup always receives the entry current at this call, so a second enable_lut on the
    // same name saves the first table, and disabling then restores that table.
    _activations[function_name] = lut;
}

void Activation::disable_lut(const std::string& function_name)
{
    std::shared_ptr<Activation>* backup = nullptr;
    if (function_name == "Tanh")
        backup = &_tanh_bak;
    else if (function_name == "Sigmoid")
        backup = &_sigmoid_bak;
    else if (function_name == "SiLU")
        backup = &_silu_bak;
    else
        throw std::runtime_error("Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
    // Puts back whatever the last enable_lut for this name saved; for Tanh, enable_fast_tanh
    // writes the same slot.
    _activations[function_name] = *backup;
}

// ---------------------------------------------------------------------------
// PReLU

ActivationPReLU::ActivationPReLU(std::vector<float> slopes)
    : negative_slopes(std::move(slopes))
{
    // A non-empty list also keeps the flat apply's modulo from dividing by zero.
    if (negative_slopes.empty())
        throw std::invalid_argument("PReLU needs at least one negative slope");
}

void ActivationPReLU::apply(Eigen::MatrixXf& matrix)
{
    const long rows = static_cast<long>(matrix.rows());
    if (!fits_channels(rows))
        throw std::invalid_argument("PReLU has " + std::to_string(negative_slopes.size())
                                    + " negative slopes for " + std::to_string(rows)
                                    + " channels; expected 1 or one per channel");
    // With one slope, every row uses entry 0; otherwise fits_channels has already guaranteed one
    // entry per row.
    const bool single = negative_slopes.size() == 1;
    float* data = matrix.data();
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
        for (long r = 0; r < rows; ++r)
        {
            // Column-major layout puts row r of column c at c * rows + r, so r is the channel that
            // picks the slope.
            float& x = data[c * rows + r];
            if (x <= 0.0f)
                x *= single ? negative_slopes[0] : negative_slopes[static_cast<size_t>(r)];
        }
}

// Picks slope i % n. For a whole-column run that starts at row 0, with n equal to the row count,
// this is the row: with 3 slopes, i = 4 is row 1 of column 1 and gets slope 1. With n = 1, every
// element uses slope 0.
void ActivationPReLU::apply(float* data, long size)
{
    const size_t n = negative_slopes.size();
    for (long i = 0; i < size; ++i)
        if (data[i] <= 0.0f)
            data[i] *= negative_slopes[static_cast<size_t>(i) % n];
}

// ---------------------------------------------------------------------------
// Lookup table

FastLUTActivation::FastLUTActivation(float min_x_, float max_x_, size_t size_, std::function<float(float)> fn)
    : min_x(min_x_), max_x(max_x_), size(size_)
{
    // Fewer than two entries would make size - 1 zero, the divisor of step.
    if (size_ < 2)
        throw std::invalid_argument("FastLUTActivation needs at least two table entries");
    // The comparisons are written negated so that NaN bounds fail them too.
    if (!(max_x_ > min_x_) || !std::isfinite(min_x_) || !std::isfinite(max_x_))
        throw std::invalid_argument("FastLUTActivation needs a finite range with min_x < max_x");
    // For example, min -4, max 4 and size 9 give step 1, with entries at -4, -3, ..., 4.
    step = (max_x - min_x) / static_cast<float>(size - 1);
    inv_step = 1.0f / step;
    table.resize(size);
    for (size_t i = 0; i < size; ++i)
        table[i] = fn(min_x + static_cast<float>(i) * step);
}

float FastLUTActivation::lookup(float x) const
{
    // NaN fails both comparisons and would reach the index conversion; treat
    // it as the bottom of the range rather than reading outside the table.
    if (!(x >= min_x))
        x = min_x;
    if (x > max_x)
        x = max_x;
    // For example, with min -4 and inv_step 1, x = 0.25 gives d = 4.25 and i = 4, which yields
    // table[4] + 0.25 * (table[5] - table[4]).
    const float d = (x - min_x) * inv_step;
    const size_t i = static_cast<size_t>(d);
    // x = max_x (or rounding just past it) gives i >= size - 1; that case returns the last entry
    // instead of reading table[i + 1].
    if (i < size - 1)
        return table[i] + (table[i + 1] - table[i]) * (d - static_cast<float>(i));
    return table[size - 1];
}

void FastLUTActivation::apply(float* data, long n)
{
    for (long i = 0; i < n; ++i)
        data[i] = lookup(data[i]);
}
} // namespace activations

// ---------------------------------------------------------------------------
// Gating

namespace gating_activations
{
GatingActivation::GatingActivation(std::shared_ptr<activations::Activation> primary_,
                                   std::shared_ptr<activations::Activation> secondary_, int channels)
    : primary(std::move(primary_)), secondary(std::move(secondary_)), num_channels(channels)
{
    if (channels < 1)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    // The one-column buffers are sized once here, so the column-by-column path allocates nothing.
    input_buffer.resize(channels, 1);
    gating_buffer.resize(channels, 1);
}

void GatingActivation::SetMaxBufferSize(int max_frames)
{
    // A negative frame count gives zero columns, which sends every non-empty block down the column
    // path.
    block_primary.resize(num_channels, std::max(0, max_frames));
    block_secondary.resize(num_channels, std::max(0, max_frames));
}

void GatingActivation::apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output)
{
    const Eigen::Index c = num_channels;
    const Eigen::Index n = input.cols();
    // Before SetMaxBufferSize the scratch has zero columns, so only an empty input takes this
    // path.
    if (n <= block_primary.cols())
    {
        // Whole columns of the scratch are contiguous, so a PReLU's flat rule
        // still lines its slopes up with the rows.
        block_primary.leftCols(n) = input.topRows(c);
        // Rows c to 2c - 1; the input must have at least 2c rows.
        block_secondary.leftCols(n) = input.middleRows(c, c);
        primary->apply(block_primary.leftCols(n));
        secondary->apply(block_secondary.leftCols(n));
        // Only the top c rows of output are written.
        output.topRows(c) = block_primary.leftCols(n).cwiseProduct(block_secondary.leftCols(n));
        return;
    }
    // Fallback for blocks wider than the scratch: each activation runs once per column on a c-by-1
    // copy.
    for (Eigen::Index t = 0; t < n; ++t)
    {
        input_buffer = input.block(0, t, c, 1);
        gating_buffer = input.block(c, t, c, 1);
        // The matrix overload runs here, so a PReLU checks its slope count against c on every
        // call.
        primary->apply(input_buffer);
        secondary->apply(gating_buffer);
        output.block(0, t, c, 1) = input_buffer.cwiseProduct(gating_buffer);
    }
}

BlendingActivation::BlendingActivation(std::shared_ptr<activations::Activation> primary_,
                                       std::shared_ptr<activations::Activation> secondary_, int channels)
    : primary(std::move(primary_)), secondary(std::move(secondary_)), num_channels(channels)
{
    input_buffer.resize(std::max(channels, 0), 1);
    activated_buffer.resize(std::max(channels, 0), 1);
    blend_buffer.resize(std::max(channels, 0), 1);
}

void BlendingActivation::SetMaxBufferSize(int max_frames)
{
    block_primary.resize(std::max(num_channels, 0), std::max(0, max_frames));
    block_secondary.resize(std::max(num_channels, 0), std::max(0, max_frames));
}

void BlendingActivation::apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output)
{
    const Eigen::Index c = num_channels;
    const Eigen::Index n = input.cols();
    if (n <= block_primary.cols())
    {
        block_primary.leftCols(n) = input.topRows(c);
        block_secondary.leftCols(n) = input.middleRows(c, c);
        primary->apply(block_primary.leftCols(n));
        secondary->apply(block_secondary.leftCols(n));
        // The pass-through term uses the raw top rows from input, not the activated copy. For
        // example, b = 0.25, a = 0.8 and x = 2 give 0.2 + 1.5 = 1.7.
        output.topRows(c) = block_secondary.leftCols(n).cwiseProduct(block_primary.leftCols(n))
                            + (1.0f - block_secondary.leftCols(n).array()).matrix().cwiseProduct(input.topRows(c));
        return;
    }
    for (Eigen::Index t = 0; t < n; ++t)
    {
        input_buffer = input.block(0, t, c, 1);
        // Activating a copy leaves input_buffer holding the raw x that the (1 - b) term needs.
        activated_buffer = input_buffer;
        blend_buffer = input.block(c, t, c, 1);
        primary->apply(activated_buffer);
        secondary->apply(blend_buffer);
        output.block(0, t, c, 1) = blend_buffer.cwiseProduct(activated_buffer)
                                   + (Eigen::MatrixXf::Ones(c, 1) - blend_buffer).cwiseProduct(input_buffer);
    }
}
} // namespace gating_activations
} // namespace nam
