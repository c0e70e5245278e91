/*
 * Exercises the activation registry and its configuration. It checks each registered function
 * against its formula and the rational fast tanh against its own formula. It covers parsing
 * activation configs from JSON, the errors that parsing raises, and whether a lookup returns the
 * shared registry instance or builds a new one. Further tests cover per-channel PReLU on matrices,
 * views and flat runs, and the process-wide switches that swap tanh for its fast form or exact
 * functions for lookup tables. The last test covers gating and blending over stacked input rows.
 * The switches change static state, so the tests that use them hold a RegistryGuard.
 */
#include "nam/activations.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using nam::activations::Activation;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;
using json = nlohmann::json;

namespace
{
// Leaves the process-wide switches as it found them, whatever a test does.
struct RegistryGuard
{
    // Copies the map of shared pointers at construction, so the guard must be created before any
    // switch is thrown; the restored entries are the same objects that were registered.
    std::unordered_map<std::string, std::shared_ptr<Activation>> saved = Activation::_activations;
    ~RegistryGuard()
    {
        // The flags and backup pointers are reset to their off state, not to saved values.
        Activation::_activations = saved;
        Activation::using_fast_tanh = false;
        Activation::_tanh_bak.reset();
        Activation::_sigmoid_bak.reset();
        Activation::_silu_bak.reset();
    }
};

// Covers both signs, values near zero, exact zero, both sides of 3 where Hardswish saturates, and
// large magnitudes.
const std::vector<float> kInputs = {-7.5f, -3.0f, -1.0f, -0.5f, -1e-3f, 0.0f, 1e-3f, 0.25f, 1.0f, 2.9f, 3.0f, 12.0f};

// Takes the inputs by value and applies the activation in place to the copy; a missing name
// records a failure and returns the inputs unchanged.
std::vector<float> applied(const std::string& name, std::vector<float> x)
{
    auto a = Activation::get_activation(name);
    EXPECT_NE(a, nullptr) << name;
    if (a)
        a->apply(x.data(), static_cast<long>(x.size()));
    return x;
}
} // namespace

TEST(Activations, RegistryFunctionsMatchTheirFormulas)
{
    struct Case
    {
        const char* name;
        double (*f)(double);
        double tolerance;
    };
    // The registry's PReLU is checked as a LeakyReLU with slope 0.01.
    const std::vector<Case> cases = {
        {"Tanh", [](double x) { return std::tanh(x); }, 1e-6},
        {"Hardtanh", [](double x) { return std::min(1.0, std::max(-1.0, x)); }, 0.0},
        {"Fasttanh", [](double x) { return std::tanh(x); }, 1e-3},
        {"ReLU", [](double x) { return std::max(x, 0.0); }, 0.0},
        {"LeakyReLU", [](double x) { return x > 0 ? x : 0.01 * x; }, 1e-7},
        {"PReLU", [](double x) { return x > 0 ? x : 0.01 * x; }, 1e-7},
        {"Sigmoid", [](double x) { return 1.0 / (1.0 + std::exp(-x)); }, 1e-6},
        {"SiLU", [](double x) { return x / (1.0 + std::exp(-x)); }, 1e-5},
        {"Hardswish", [](double x) { return x * std::min(6.0, std::max(0.0, x + 3.0)) / 6.0; }, 1e-5},
        {"LeakyHardtanh",
         [](double x) { return x < -1 ? (x + 1) * 0.01 - 1 : x > 1 ? (x - 1) * 0.01 + 1 : x; }, 1e-6},
        {"Softsign", [](double x) { return x / (1.0 + std::fabs(x)); }, 1e-7},
    };
    // The registry must hold exactly these eleven names, so a newly registered activation needs a
    // case here.
    EXPECT_EQ(Activation::_activations.size(), cases.size());
    for (const auto& c : cases)
    {
        const auto y = applied(c.name, kInputs);
        // The bound is the case's absolute tolerance plus a relative 1e-7 for float rounding;
        // Hardtanh and ReLU get no absolute slack.
        for (size_t i = 0; i < kInputs.size(); ++i)
            EXPECT_NEAR(y[i], c.f(kInputs[i]), c.tolerance + 1e-7 * std::fabs(c.f(kInputs[i])))
                << c.name << " at " << kInputs[i];
    }
}

TEST(Activations, FastTanhIsTheRationalApproximation)
{
    // Against the formula evaluated in double precision, and its distance
    // from tanh: within 3e-3 up to |x| = 20, tending to 0.82122666 / 0.8146427
    // (not 1) for very large inputs.
    auto formula = [](double x) {
        const double a = std::fabs(x), s = x * x;
        return x * ((0.82122666 * a + 0.89322984) * s + 2.4555075 * a + 2.4555075)
               / (std::fabs(x + 0.8146427 * x * a) * (s + 2.4450665) + 2.4450665);
    };
    double worst = 0.0;
    // Steps of 1e-3 over [-20, 20] give 40001 points; the first mismatch with the formula stops
    // the test.
    for (int i = -20000; i <= 20000; ++i)
    {
        const float x = static_cast<float>(i) * 1e-3f;
        const float y = nam::activations::fast_tanh(x);
        ASSERT_NEAR(y, formula(x), 1e-6 + 1e-6 * std::fabs(formula(x))) << x;
        worst = std::max(worst, std::fabs(y - std::tanh(static_cast<double>(x))));
    }
    EXPECT_LT(worst, 3e-3);
    EXPECT_EQ(nam::activations::fast_tanh(0.0f), 0.0f);
    // For large inputs the cubic terms dominate, so the result sits near 1.0081, just above 1.
    EXPECT_NEAR(nam::activations::fast_tanh(1e6f), 0.82122666 / 0.8146427, 1e-4);
}

TEST(Activations, ConfigFromJson)
{
    struct Case
    {
        const char* text;
        ActivationType type;
        std::optional<float> slope;
        std::optional<std::vector<float>> slopes;
        std::optional<float> minVal;
    };
    // Unknown keys such as "whatever" are ignored. Both LeakyHardtanh spellings name one type, but
    // only the object form fills min_val with -1. A PReLU given both slope keys keeps the scalar
    // and leaves the list empty.
    const std::vector<Case> cases = {
        {R"("Tanh")", ActivationType::Tanh, {}, {}, {}},
        {R"({"type": "Softsign", "whatever": 3})", ActivationType::Softsign, {}, {}, {}},
        {R"({"type": "LeakyReLU"})", ActivationType::LeakyReLU, 0.01f, {}, {}},
        {R"({"type": "LeakyReLU", "negative_slope": 0.3})", ActivationType::LeakyReLU, 0.3f, {}, {}},
        {R"({"type": "PReLU"})", ActivationType::PReLU, {}, {}, {}},
        {R"({"type": "PReLU", "negative_slopes": [0.1, 0.3]})", ActivationType::PReLU, {}, std::vector<float>{0.1f, 0.3f}, {}},
        {R"({"type": "PReLU", "negative_slope": 0.2, "negative_slopes": [0.1, 0.3]})", ActivationType::PReLU, 0.2f, {}, {}},
        {R"({"type": "LeakyHardtanh"})", ActivationType::LeakyHardtanh, {}, {}, -1.0f},
        {R"({"type": "LeakyHardTanh", "min_val": -2})", ActivationType::LeakyHardtanh, {}, {}, -2.0f},
        {R"("LeakyHardTanh")", ActivationType::LeakyHardtanh, {}, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto config = ActivationConfig::from_json(json::parse(c.text));
        EXPECT_EQ(config.type, c.type);
        EXPECT_EQ(config.negative_slope, c.slope);
        EXPECT_EQ(config.negative_slopes, c.slopes);
        EXPECT_EQ(config.min_val, c.minVal);
    }
    // The other LeakyHardtanh bounds also get defaults: a maximum of 1 and slopes of 0.01 on both
    // sides.
    const auto lht = ActivationConfig::from_json(json::parse(R"({"type": "LeakyHardtanh"})"));
    EXPECT_EQ(lht.max_val, 1.0f);
    EXPECT_EQ(lht.min_slope, 0.01f);
    EXPECT_EQ(lht.max_slope, 0.01f);
}

TEST(Activations, ConfigErrors)
{
    struct Case
    {
        const char* text;
        const char* message; // nullptr: the JSON library's type error
    };
    // Type names are case-sensitive; only the exact accepted spellings parse.
    const std::vector<Case> cases = {
        {R"(3)", "Invalid activation config: expected string or object"},
        {R"([ "Tanh" ])", "Invalid activation config: expected string or object"},
        {R"(null)", "Invalid activation config: expected string or object"},
        {R"("tanh")", "Unknown activation type: tanh"},
        {R"("LEAKYHARDTANH")", "Unknown activation type: LEAKYHARDTANH"},
        {R"("Leakyhardtanh")", "Unknown activation type: Leakyhardtanh"},
        {R"({"type": "Swish"})", "Unknown activation type: Swish"},
        {R"({"type": 3})", nullptr},
        {R"({"type": "LeakyReLU", "negative_slope": "x"})", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A non-string type or a non-numeric slope surfaces as the JSON library's type_error, not
        // as a runtime_error.
        if (c.message)
        {
            try
            {
                ActivationConfig::from_json(json::parse(c.text));
                FAIL();
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
        else
            EXPECT_THROW(ActivationConfig::from_json(json::parse(c.text)), json::type_error);
    }
    // An object without "type" is rejected rather than read blindly.
    EXPECT_THROW(ActivationConfig::from_json(json::parse(R"({"negative_slope": 0.1})")), std::runtime_error);
}

TEST(Activations, GetActivationSharesOrBuildsAsConfigured)
{
    auto fromText = [](const char* text) { return Activation::get_activation(ActivationConfig::from_json(json::parse(text))); };

    // A plain string config resolves to the same shared registry instance as the lookup by name.
    EXPECT_EQ(fromText(R"("LeakyReLU")"), Activation::get_activation("LeakyReLU"));
    auto leaky = fromText(R"({"type": "LeakyReLU"})");
    // The object form builds a fresh instance even when every value is a default.
    EXPECT_NE(leaky, Activation::get_activation("LeakyReLU"));
    ASSERT_NE(std::dynamic_pointer_cast<nam::activations::ActivationLeakyReLU>(leaky), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<nam::activations::ActivationLeakyReLU>(leaky)->negative_slope, 0.01f);

    auto prelu = std::dynamic_pointer_cast<nam::activations::ActivationPReLU>(fromText(R"({"type": "PReLU"})"));
    ASSERT_NE(prelu, nullptr);
    // A PReLU with no slopes given gets a single slope of 0.01.
    EXPECT_EQ(prelu->negative_slopes, std::vector<float>{0.01f});
    prelu = std::dynamic_pointer_cast<nam::activations::ActivationPReLU>(
        fromText(R"({"type": "PReLU", "negative_slope": 0.2, "negative_slopes": [0.1, 0.3]})"));
    // The scalar slope overrides the list, leaving one slope of 0.2.
    EXPECT_EQ(prelu->negative_slopes, std::vector<float>{0.2f});

    auto lht = std::dynamic_pointer_cast<nam::activations::ActivationLeakyHardTanh>(
        fromText(R"({"type": "LeakyHardTanh", "max_val": 3, "min_slope": 0.5})"));
    ASSERT_NE(lht, nullptr);
    // Fields left out keep their defaults beside the ones given.
    EXPECT_EQ(lht->min_val, -1.0f);
    EXPECT_EQ(lht->max_val, 3.0f);
    EXPECT_EQ(lht->min_slope, 0.5f);
    EXPECT_EQ(lht->max_slope, 0.01f);

    EXPECT_EQ(Activation::get_activation(std::string("Nope")), nullptr);
    ActivationConfig bad;
    bad.type = static_cast<ActivationType>(42);
    // An enum value outside the known types yields null rather than throwing.
    EXPECT_EQ(Activation::get_activation(bad), nullptr);
}

TEST(Activations, PReLUScalesByRowOnMatricesAndCyclesOnFlatRuns)
{
    // With three slopes, row i of a matrix uses slope i, and positive entries pass unchanged.
    nam::activations::ActivationPReLU prelu({0.1f, 0.5f, 2.0f});
    Eigen::MatrixXf m = -Eigen::MatrixXf::Ones(3, 4);
    m(1, 2) = 4.0f;
    prelu.apply(m);
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_FLOAT_EQ(m(0, c), -0.1f);
        EXPECT_FLOAT_EQ(m(2, c), -2.0f);
        EXPECT_FLOAT_EQ(m(1, c), c == 2 ? 4.0f : -0.5f);
    }
    // A band of rows of a taller matrix is not contiguous; it is still scaled
    // per row, and rows outside the band are untouched.
    Eigen::MatrixXf tall = -Eigen::MatrixXf::Ones(5, 3);
    // middleRows(1, 3) selects rows 1 to 3, which take the slopes 0.1, 0.5 and 2.0 in turn.
    prelu.apply(tall.middleRows(1, 3));
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_FLOAT_EQ(tall(0, c), -1.0f);
        EXPECT_FLOAT_EQ(tall(1, c), -0.1f);
        EXPECT_FLOAT_EQ(tall(2, c), -0.5f);
        EXPECT_FLOAT_EQ(tall(3, c), -2.0f);
        EXPECT_FLOAT_EQ(tall(4, c), -1.0f);
    }
    std::vector<float> flat(5, -1.0f);
    // A flat run has no rows, so element i uses slope i mod 3.
    prelu.apply(flat.data(), 5);
    EXPECT_EQ(flat, (std::vector<float>{-0.1f, -0.5f, -2.0f, -0.1f, -0.5f}));

    nam::activations::ActivationPReLU single({0.25f});
    Eigen::MatrixXf m2 = -Eigen::MatrixXf::Ones(2, 2);
    // A single slope applies to every row, whatever the matrix height.
    single.apply(m2);
    EXPECT_TRUE(m2.isApprox(-0.25f * Eigen::MatrixXf::Ones(2, 2)));

    Eigen::MatrixXf wrong = -Eigen::MatrixXf::Ones(2, 2);
    EXPECT_FALSE(prelu.fits_channels(2));
    // Two rows against three slopes are refused rather than partly scaled.
    EXPECT_THROW(prelu.apply(wrong), std::invalid_argument);
    // An empty slope list is refused at construction.
    EXPECT_THROW(nam::activations::ActivationPReLU({}), std::invalid_argument);
}

TEST(Activations, BlockFormsTouchOnlyTheBlock)
{
    auto tanh = Activation::get_activation(std::string("Tanh"));
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(2, 4, 0.5f);
    // Only columns 0 and 1 change; columns 2 and 3 keep 0.5.
    tanh->apply(m.leftCols(2));
    EXPECT_FLOAT_EQ(m(1, 1), std::tanh(0.5f));
    EXPECT_FLOAT_EQ(m(0, 2), 0.5f);
    // A 1x1 block changes that one element and leaves the rest of column 3 alone.
    tanh->apply(m.block(0, 3, 1, 1));
    EXPECT_FLOAT_EQ(m(0, 3), std::tanh(0.5f));
    EXPECT_FLOAT_EQ(m(1, 3), 0.5f);
}

TEST(Activations, FastTanhSwitch)
{
    RegistryGuard guard;
    const auto exact = Activation::get_activation(std::string("Tanh"));
    Activation::enable_fast_tanh();
    // Enabling twice must not overwrite the saved exact tanh with the fast one, or disabling below
    // would not bring back the original object.
    Activation::enable_fast_tanh();
    EXPECT_TRUE(Activation::using_fast_tanh);
    EXPECT_EQ(Activation::get_activation(std::string("Tanh")), Activation::get_activation(std::string("Fasttanh")));
    // The switch also reroutes config-based lookups of Tanh.
    EXPECT_EQ(Activation::get_activation(ActivationConfig::simple(ActivationType::Tanh)),
              Activation::get_activation(std::string("Fasttanh")));
    Activation::disable_fast_tanh();
    EXPECT_FALSE(Activation::using_fast_tanh);
    EXPECT_EQ(Activation::get_activation(std::string("Tanh")), exact);
}

TEST(Activations, LookupTables)
{
    RegistryGuard guard;
    const auto exactSigmoid = Activation::get_activation(std::string("Sigmoid"));
    // A table of 1024 entries spans [-3, 3], and its last entry is the exact sigmoid at the upper
    // bound.
    Activation::enable_lut("Sigmoid", -3.0f, 3.0f, 1024);
    auto lut = std::dynamic_pointer_cast<nam::activations::FastLUTActivation>(Activation::get_activation(std::string("Sigmoid")));
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut->table.size(), 1024u);
    EXPECT_EQ(lut->table[1023], nam::activations::sigmoid(3.0f));

    std::vector<float> x = {3.0f, 3.5f, 1e9f, -3.0f, -100.0f, 0.0f, 1.234f, NAN};
    lut->apply(x.data(), static_cast<long>(x.size()));
    // Inputs at or above the top of the range, up to 1e9, read the last entry.
    EXPECT_EQ(x[0], lut->table[1023]);
    EXPECT_EQ(x[1], lut->table[1023]);
    EXPECT_EQ(x[2], lut->table[1023]);
    // Inputs at or below the bottom of the range read the first entry.
    EXPECT_FLOAT_EQ(x[3], lut->table[0]);
    EXPECT_FLOAT_EQ(x[4], lut->table[0]);
    // Inside the range values are interpolated, so 0 and 1.234 land within 1e-5 of the exact
    // sigmoid.
    EXPECT_NEAR(x[5], 0.5f, 1e-5);
    EXPECT_NEAR(x[6], nam::activations::sigmoid(1.234f), 1e-5);
    // NaN still yields a finite value.
    EXPECT_TRUE(std::isfinite(x[7]));

    Activation::disable_lut("Sigmoid");
    EXPECT_EQ(Activation::get_activation(std::string("Sigmoid")), exactSigmoid);

    // Disabling a table that was never enabled empties the entry.
    Activation::disable_lut("SiLU");
    // With no saved exact function to restore, disabling leaves a null entry; the guard puts SiLU
    // back when the test ends.
    EXPECT_EQ(Activation::get_activation(ActivationConfig::simple(ActivationType::SiLU)), nullptr);

    try
    {
        Activation::enable_lut("ReLU", -1, 1, 16);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        // Only Tanh, Sigmoid and SiLU can be tabled, and the names are case-sensitive, as the
        // "tanh" case below shows.
        EXPECT_STREQ(e.what(), "Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");
    }
    try
    {
        Activation::disable_lut("tanh");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
    }
    // Tables too small to interpolate, or with no range, are refused and
    // leave the registry as it was.
    const auto tanhBefore = Activation::get_activation(std::string("Tanh"));
    // Sizes 0 and 1 cannot hold the two points needed to interpolate.
    for (size_t size : {0u, 1u})
        EXPECT_THROW(Activation::enable_lut("Tanh", -3.0f, 3.0f, size), std::invalid_argument) << size;
    // An empty range, where the minimum equals the maximum, is refused the same way.
    EXPECT_THROW(Activation::enable_lut("Tanh", 3.0f, 3.0f, 16), std::invalid_argument);
    EXPECT_EQ(Activation::get_activation(std::string("Tanh")), tanhBefore);
}

TEST(Activations, GatingAndBlending)
{
    // LeakyReLU with slope 1 leaves every value unchanged, so it serves as the identity secondary
    // function.
    auto identity = std::make_shared<nam::activations::ActivationLeakyReLU>(1.0f);
    auto hard = Activation::get_activation(std::string("Hardtanh"));
    // Rows 0 and 1 hold two channels of x; rows 2 and 3 hold their gate or blend controls.
    Eigen::MatrixXf in(4, 3);
    // top rows x, bottom rows the gate / blend control
    in << 2.0f, -0.5f, 0.3f, //
        -3.0f, 0.7f, 0.0f,   //
        0.0f, 1.0f, 0.5f,    //
        1.0f, 0.0f, 0.25f;

    // Column by column (no block scratch) and whole-block paths agree.
    for (int scratch : {0, 2, 3, 16})
    {
        // Scratch 0 gives no block scratch; 2 is fewer than the 3 columns, 3 exactly enough and 16
        // more.
        SCOPED_TRACE(scratch);
        Eigen::MatrixXf out(2, 3);
        nam::gating_activations::GatingActivation gate(hard, identity, 2);
        gate.SetMaxBufferSize(scratch);
        gate.apply(in, out);
        // Gating multiplies the hard tanh of each x row by the matching control row.
        for (int t = 0; t < 3; ++t)
            for (int c = 0; c < 2; ++c)
                EXPECT_FLOAT_EQ(out(c, t), std::min(1.0f, std::max(-1.0f, in(c, t))) * in(c + 2, t));

        nam::gating_activations::BlendingActivation blend(hard, identity, 2);
        blend.SetMaxBufferSize(scratch);
        blend.apply(in, out);
        // b = 0 passes the raw input, b = 1 the activated one.
        EXPECT_FLOAT_EQ(out(0, 0), 2.0f);
        // Column 0 has controls 0 and 1, so row 0 keeps the raw 2 and row 1 becomes hardtanh(-3) =
        // -1.
        EXPECT_FLOAT_EQ(out(1, 0), -1.0f);
        EXPECT_FLOAT_EQ(out(0, 1), -0.5f);
        // Column 1 swaps the controls, so row 0 takes hardtanh(-0.5) = -0.5 and row 1 keeps the
        // raw 0.7.
        EXPECT_FLOAT_EQ(out(1, 1), 0.7f);
        // At 0.3 the raw and the clamped value agree, so the half-way control still gives 0.3.
        EXPECT_FLOAT_EQ(out(0, 2), 0.3f);

        // A per-channel PReLU gate scales by row on both paths.
        auto prelu = std::make_shared<nam::activations::ActivationPReLU>(std::vector<float>{0.5f, 0.25f});
        nam::gating_activations::GatingActivation preluGate(prelu, identity, 2);
        preluGate.SetMaxBufferSize(scratch);
        Eigen::MatrixXf neg = -Eigen::MatrixXf::Ones(4, 3);
        preluGate.apply(neg, out);
        // All inputs are -1: PReLU turns the x rows into -0.5 and -0.25, and the identity of the
        // -1 control flips their sign.
        EXPECT_FLOAT_EQ(out(0, 2), 0.5f);
        EXPECT_FLOAT_EQ(out(1, 2), 0.25f);

        // Each object has already run once at this scratch size, so only repeat calls, including
        // ones on column views, are counted.
        talwick::test::AllocationScope scope;
        gate.apply(in.leftCols(2), out.leftCols(2));
        blend.apply(in, out);
        preluGate.apply(neg, out);
        EXPECT_EQ(scope.allocations(), 0u);
    }

    try
    {
        // Zero channels are refused at construction.
        nam::gating_activations::GatingActivation bad(hard, identity, 0);
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "GatingActivation: number of input channels must be positive");
    }
}
