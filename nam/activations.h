#pragma once

// Element-wise nonlinearities of the neural models. Activation objects hold no
// mutable state: one instance may be shared by many layers and threads.

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

namespace nam
{
namespace activations
{
enum class ActivationType
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10,
};

// How a model file names an activation, with its parameters.
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    static ActivationConfig simple(ActivationType type);
    // A type name as a string, or an object with "type" and the type's
    // parameters. Throws std::runtime_error for an unknown name or a value that
    // is neither a string nor an object with a "type".
    static ActivationConfig from_json(const nlohmann::json& j);
};

// The type's name as model files write it ("Tanh", "LeakyReLU", ...).
std::string activation_type_name(ActivationType type);

// Rational approximation of tanh without the cost of the library call: within
// 3e-3 of tanh for moderate inputs, levelling off at about 1.008 for huge ones.
inline float fast_tanh(const float x)
{
    const float a = std::fabs(x);
    const float s = x * x;
    return x * ((0.82122666f * a + 0.89322984f) * s + 2.4555075f * a + 2.4555075f)
           / (std::fabs(x + 0.8146427f * x * a) * (s + 2.4450665f) + 2.4450665f);
}

inline float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

inline float swish(float x)
{
    return x * sigmoid(x);
}

class Activation
{
public:
    using BlockColumns = Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;
    using BlockAny = Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, false>;

    Activation() = default;
    virtual ~Activation() = default;
    virtual void apply(Eigen::MatrixXf& matrix) { apply(matrix.data(), static_cast<long>(matrix.rows() * matrix.cols())); }
    virtual void apply(BlockColumns block);
    // Blocks whose columns are not adjacent in memory (a band of rows of a
    // taller matrix) are processed column by column, so every form is exact.
    virtual void apply(BlockAny block);
    virtual void apply(float* data, long size) = 0;

    static std::shared_ptr<Activation> get_activation(const std::string& name);
    // Null for a type outside the table.
    static std::shared_ptr<Activation> get_activation(const ActivationConfig& config);

    static void enable_fast_tanh();
    static void disable_fast_tanh();
    static bool is_fast_tanh_enabled() { return using_fast_tanh; }
    static void enable_lut(const std::string& function_name, float min_x, float max_x, size_t size);
    static void disable_lut(const std::string& function_name);

    static std::unordered_map<std::string, std::shared_ptr<Activation>> _activations;
    static bool using_fast_tanh;
    static std::shared_ptr<Activation> _tanh_bak;
    static std::shared_ptr<Activation> _sigmoid_bak;
    static std::shared_ptr<Activation> _silu_bak;
};

// Tanh, sigmoid and SiLU use Eigen's vectorised array functions: they agree
// with the C library to within a few 1e-7 and are some thirty times faster,
// which is what makes a WaveNet with hundreds of tanh per sample real-time.
class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override
    {
        Eigen::Map<Eigen::ArrayXf> x(data, size);
        x = x.tanh();
    }
};

class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override
    {
        for (long i = 0; i < size; ++i)
            data[i] = std::min(1.0f, std::max(-1.0f, data[i]));
    }
};

class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override
    {
        for (long i = 0; i < size; ++i)
            data[i] = fast_tanh(data[i]);
    }
};

class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override
    {
        for (long i = 0; i < size; ++i)
            data[i] = data[i] > 0.0f ? data[i] : 0.0f;
    }
};

class ActivationLeakyReLU : public Activation
{
public:
    ActivationLeakyReLU() = default;
    explicit ActivationLeakyReLU(float slope) : negative_slope(slope) {}
    using Activation::apply;
    void apply(float* data, long size) override
    {
        for (long i = 0; i < size; ++i)
            data[i] = data[i] > 0.0f ? data[i] : negative_slope * data[i];
    }
    float negative_slope = 0.01f;
};

// Leaky ReLU with one slope per channel (row). On a matrix, a list of one
// entry applies to every row; otherwise it must have one entry per row.
class ActivationPReLU : public Activation
{
public:
    // Throws std::invalid_argument for an empty slope list.
    explicit ActivationPReLU(std::vector<float> slopes);
    using Activation::apply;
    // Throws std::invalid_argument when the list has neither one entry nor one
    // per row of the matrix.
    void apply(Eigen::MatrixXf& matrix) override;
    void apply(float* data, long size) override;
    // Whether this activation can be applied to a matrix of the given rows;
    // layers check this when they are built rather than on the audio path.
    bool fits_channels(long channels) const
    {
        return negative_slopes.size() == 1 || static_cast<long>(negative_slopes.size()) == channels;
    }
    std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override
    {
        Eigen::Map<Eigen::ArrayXf> x(data, size);
        x = x.logistic();
    }
};

class ActivationSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override
    {
        Eigen::Map<Eigen::ArrayXf> x(data, size);
        x = x * x.logistic();
    }
};

class ActivationHardSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override
    {
        for (long i = 0; i < size; ++i)
        {
            const float x = data[i];
            data[i] = x * std::min(6.0f, std::max(0.0f, x + 3.0f)) * 0.16666667f;
        }
    }
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh() = default;
    ActivationLeakyHardTanh(float min_val_, float max_val_, float min_slope_, float max_slope_)
        : min_val(min_val_), max_val(max_val_), min_slope(min_slope_), max_slope(max_slope_)
    {
    }
    using Activation::apply;
    void apply(float* data, long size) override
    {
        for (long i = 0; i < size; ++i)
        {
            const float x = data[i];
            if (x < min_val)
                data[i] = (x - min_val) * min_slope + min_val;
            else if (x > max_val)
                data[i] = (x - max_val) * max_slope + max_val;
        }
    }
    float min_val = -1.0f;
    float max_val = 1.0f;
    float min_slope = 0.01f;
    float max_slope = 0.01f;
};

class ActivationSoftsign : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long size) override
    {
        for (long i = 0; i < size; ++i)
            data[i] = data[i] / (1.0f + std::fabs(data[i]));
    }
};

// A function tabulated over [min_x, max_x] and linearly interpolated; inputs
// outside the range are clamped to it.
class FastLUTActivation : public Activation
{
public:
    // Throws std::invalid_argument for fewer than two entries or an empty or
    // inverted range (the table step would be zero, negative or undefined).
    FastLUTActivation(float min_x, float max_x, size_t size, std::function<float(float)> fn);
    using Activation::apply;
    void apply(float* data, long size) override;
    float lookup(float x) const;

    float min_x;
    float max_x;
    float step;
    float inv_step;
    size_t size;
    std::vector<float> table;
};
} // namespace activations

namespace gating_activations
{
// Two-input activations of the gated WaveNet layers. The input has 2C rows:
// the top C feed the primary activation, the bottom C the secondary one; the
// output has C rows. Scratch columns are members, so apply allocates nothing.
class GatingActivation
{
public:
    // Throws std::invalid_argument when channels < 1.
    GatingActivation(std::shared_ptr<activations::Activation> primary,
                     std::shared_ptr<activations::Activation> secondary, int channels);
    // Sizes scratch for whole blocks of up to max_frames columns, so that
    // apply runs each activation once per block instead of once per column.
    // Without it (or for longer blocks) apply works column by column.
    void SetMaxBufferSize(int max_frames);
    // output = primary(top) * secondary(bottom).
    void apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output);
    int get_channels() const { return num_channels; }

private:
    std::shared_ptr<activations::Activation> primary;
    std::shared_ptr<activations::Activation> secondary;
    int num_channels;
    Eigen::MatrixXf input_buffer;
    Eigen::MatrixXf gating_buffer;
    Eigen::MatrixXf block_primary;
    Eigen::MatrixXf block_secondary;
};

class BlendingActivation
{
public:
    BlendingActivation(std::shared_ptr<activations::Activation> primary,
                       std::shared_ptr<activations::Activation> secondary, int channels);
    // As for GatingActivation.
    void SetMaxBufferSize(int max_frames);
    // With x the top rows, a = primary(x) and b = secondary(bottom):
    // output = b * a + (1 - b) * x.
    void apply(const Eigen::Ref<const Eigen::MatrixXf>& input, Eigen::Ref<Eigen::MatrixXf> output);
    int get_channels() const { return num_channels; }

private:
    std::shared_ptr<activations::Activation> primary;
    std::shared_ptr<activations::Activation> secondary;
    int num_channels;
    Eigen::MatrixXf input_buffer;
    Eigen::MatrixXf activated_buffer;
    Eigen::MatrixXf blend_buffer;
    Eigen::MatrixXf block_primary;
    Eigen::MatrixXf block_secondary;
};
} // namespace gating_activations
} // namespace nam
