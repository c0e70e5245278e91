/*
 * Checks nam::Linear, a multi-channel FIR filter with an optional bias, in two forms: a direct sum
 * and a partitioned FFT convolution. Results are compared with a double-precision reference FIR
 * across several receptive fields and block sizes, run in place through runInPlace. Other tests
 * fix how the form and the FFT partition layout are chosen from the receptive field, the order of
 * the impulse response, channel independence, config and weight-count errors, the parsing of
 * implementation names, and that process() allocates nothing after Reset().
 */
#include "nam/linear.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/Exceptions.h"

#include <gtest/gtest.h>

#include <random>

using nam::Linear;
using nam::LinearImplementation;
using nam::json;
using talwick::test::messageOf;

namespace
{
// Uniform values in [-scale, scale] from a Mersenne Twister with the given seed, so each seed
// always gives the same vector.
std::vector<float> randomVector(size_t n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// y[t] = bias + sum_m h[m] x[t - m], in double, with silence before t = 0.
std::vector<double> referenceFir(const std::vector<float>& h, float bias, const std::vector<float>& x)
{
    std::vector<double> y(x.size());
    for (size_t t = 0; t < x.size(); ++t)
    {
        double s = bias;
        // The condition m <= t stops at the start, treating samples before t = 0 as silence.
        for (size_t m = 0; m < h.size() && m <= t; ++m)
            s += static_cast<double>(h[m]) * x[t - m];
        y[t] = s;
    }
    return y;
}

// Runs one channel through the model in blocks, in place.
std::vector<float> runInPlace(nam::DSP& model, std::vector<float> signal, int block)
{
    // The signal is taken by value and returned, so the caller's copy is untouched; the last block
    // is shorter when the length is not a multiple of block.
    for (size_t pos = 0; pos < signal.size(); pos += static_cast<size_t>(block))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), signal.size() - pos));
        float* io[] = {signal.data() + pos};
        model.process(io, io, n);
    }
    return signal;
}

// Builds a Linear model file with the taps first in weights, followed by the bias when bias is
// true. An empty implementation leaves the key out, so the loader's default applies.
json linearModel(int rf, bool bias, const std::string& implementation, const std::vector<float>& weights)
{
    json config = {{"receptive_field", rf}, {"bias", bias}};
    if (!implementation.empty())
        config["implementation"] = implementation;
    return json{{"version", "0.5.4"}, {"architecture", "Linear"}, {"config", config}, {"weights", weights},
                {"sample_rate", 48000}};
}

} // namespace

TEST(Linear, PartitionLayoutByLength)
{
    struct Case
    {
        int rf;
        LinearImplementation impl;
        LinearImplementation active;
        int B, H, P;
    };
    // With AUTO, up to 256 taps stay direct; above that the partition block B is 256 up to 2048
    // taps, 512 up to 8192, and 1024 beyond. In these cases the head covers the first min(B, rf)
    // taps and P further partitions of B cover the rest: 2049 taps give 512 + 4 * 512 = 2560 >=
    // 2049, and 8192 give exactly 512 + 15 * 512. Forcing the FFT on 100 taps gives a 256 block
    // with a 100-tap head and no partitions.
    const std::vector<Case> cases = {
        {256, LinearImplementation::AUTO, LinearImplementation::DIRECT, 0, 0, 0},
        {1, LinearImplementation::AUTO, LinearImplementation::DIRECT, 0, 0, 0},
        {257, LinearImplementation::AUTO, LinearImplementation::PARTITIONED_FFT, 256, 256, 1},
        {2048, LinearImplementation::AUTO, LinearImplementation::PARTITIONED_FFT, 256, 256, 7},
        {2049, LinearImplementation::AUTO, LinearImplementation::PARTITIONED_FFT, 512, 512, 4},
        {8192, LinearImplementation::AUTO, LinearImplementation::PARTITIONED_FFT, 512, 512, 15},
        {8193, LinearImplementation::AUTO, LinearImplementation::PARTITIONED_FFT, 1024, 1024, 8},
        {100, LinearImplementation::PARTITIONED_FFT, LinearImplementation::PARTITIONED_FFT, 256, 100, 0},
        {4000, LinearImplementation::DIRECT, LinearImplementation::DIRECT, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rf);
        // Zero taps are enough, because only the chosen layout is inspected.
        Linear model(1, 1, c.rf, false, std::vector<float>(static_cast<size_t>(c.rf), 0.0f), 48000.0, c.impl);
        EXPECT_EQ(model.GetActiveImplementation(), c.active);
        // No layout asks for prewarm samples.
        EXPECT_EQ(model.GetPrewarmSamples(), 0);
        const auto* state = model.GetFFTState();
        if (c.active == LinearImplementation::DIRECT)
        {
            EXPECT_EQ(state, nullptr);
            continue;
        }
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->block_size, c.B);
        // In every case the FFT is twice the block size and the ring is four blocks.
        EXPECT_EQ(state->fft_size, 2 * c.B);
        EXPECT_EQ(state->head_size, c.H);
        EXPECT_EQ(state->num_partitions, c.P);
        EXPECT_EQ(state->ring_size, 4 * c.B);
        // The head and the partitions together cover every tap.
        EXPECT_GE(c.H + c.P * c.B, c.rf);
    }
}

TEST(Linear, BothFormsMatchAnIndependentFir)
{
    struct Case
    {
        int rf;
        bool bias;
        const char* impl;
    };
    const std::vector<Case> cases = {
        {1, true, "direct"}, {37, false, "auto"},  {100, true, "fft"},     {256, false, "auto"},
        {257, true, "auto"}, {700, false, "fft"},  {2049, true, "fft"},    {2049, false, "direct"},
        {9000, true, "fft"},
    };
    // One fixed noise signal of 12000 samples in [-0.9, 0.9], shared by every case.
    const std::vector<float> noise = randomVector(12000, 7, 0.9f);
    for (const auto& c : cases)
    {
        // Taps in [-0.1, 0.1], seeded by rf, so each length gets its own filter.
        const std::vector<float> h = randomVector(static_cast<size_t>(c.rf), 100u + static_cast<unsigned>(c.rf), 0.1f);
        const float bias = c.bias ? 0.125f : 0.0f;
        std::vector<float> weights = h;
        // The bias weight follows the taps, as linearModel lays them out.
        if (c.bias)
            weights.push_back(bias);
        const auto reference = referenceFir(h, bias, noise);

        for (int block : {1, 37, 64, 4096})
        {
            if (c.rf >= 2049 && block == 1)
                continue; // slow and adds nothing over block 37
            SCOPED_TRACE(testing::Message() << "rf " << c.rf << " " << c.impl << " block " << block);
            // A fresh model for each block size, so each run starts from silent history.
            auto model = nam::get_dsp(linearModel(c.rf, c.bias, c.impl, weights));
            model->Reset(48000.0, block);
            const auto out = runInPlace(*model, noise, block);
            double worst = 0.0;
            for (size_t t = 0; t < out.size(); ++t)
                worst = std::max(worst, std::fabs(out[t] - reference[t]));
            // The worst absolute error over all 12000 samples, including the start, must stay
            // below 2e-5.
            EXPECT_LT(worst, 2e-5);
        }
    }
}

TEST(Linear, ImpulseReturnsTheTapsInOrder)
{
    for (const char* impl : {"direct", "fft"})
    {
        SCOPED_TRACE(impl);
        const int rf = 1500;
        std::vector<float> weights(rf);
        for (int i = 0; i < rf; ++i)
            weights[static_cast<size_t>(i)] = static_cast<float>(i + 1) / rf;
        weights.push_back(-0.5f); // bias
        auto model = nam::get_dsp(linearModel(rf, true, impl, weights));
        // 333-frame blocks do not divide 2000, so the last block is partial.
        model->Reset(48000.0, 333);
        std::vector<float> impulse(2000, 0.0f);
        impulse[0] = 1.0f;
        const auto out = runInPlace(*model, impulse, 333);
        for (int i = 0; i < 2000; ++i)
        {
            // After the taps end, the output is the bias alone, -0.5.
            const float tap = i < rf ? weights[static_cast<size_t>(i)] : 0.0f;
            ASSERT_NEAR(out[static_cast<size_t>(i)], tap - 0.5f, 1e-5) << i;
        }
    }
}

TEST(Linear, ChannelsAreIndependentAndExtraOutputsSilent)
{
    for (auto impl : {LinearImplementation::DIRECT, LinearImplementation::PARTITIONED_FFT})
    {
        const auto h = randomVector(300, 3, 0.2f);
        // Three layouts share the same taps: two channels in and out, one in and out, and one in
        // with two out.
        Linear stereo(2, 2, 300, false, h, 48000.0, impl);
        Linear mono(1, 1, 300, false, h, 48000.0, impl);
        Linear wide(1, 2, 300, false, h, 48000.0, impl);
        for (nam::DSP* m : std::initializer_list<nam::DSP*>{&stereo, &mono, &wide})
            m->Reset(48000.0, 128);
        const auto left = randomVector(1000, 11), right = randomVector(1000, 12);
        // o1 starts at 7, so the test shows that the unmatched output is written with zeros.
        std::vector<float> l = left, r = right, o0(1000), o1(1000, 7.0f), ml = left;
        for (size_t pos = 0; pos < 1000; pos += 100)
        {
            float* s[] = {l.data() + pos, r.data() + pos};
            stereo.process(s, s, 100);
            float* mi[] = {ml.data() + pos};
            mono.process(mi, mi, 100);
            // left is const, so its pointer is cast to fit the float** parameter.
            float* wi[] = {const_cast<float*>(left.data()) + pos};
            float* wo[] = {o0.data() + pos, o1.data() + pos};
            wide.process(wi, wo, 100);
        }
        const auto refR = referenceFir(h, 0.0f, right);
        for (size_t t = 0; t < 1000; ++t)
        {
            // Exact equality: the stereo model's left channel and the wide model's first output
            // must be bit-identical to the mono model's output, so the channels do not mix.
            ASSERT_EQ(l[t], ml[t]) << t;
            ASSERT_EQ(o0[t], ml[t]) << t;
            ASSERT_EQ(o1[t], 0.0f) << t;
            // The right channel is checked against the reference FIR applied to its own input.
            ASSERT_NEAR(r[t], refR[t], 1e-5) << t;
        }
    }
}

TEST(Linear, WeightCountAndConfigErrors)
{
    const std::string mismatch = "Params vector does not match expected size based on architecture parameters";
    struct Case
    {
        const char* name;
        json model;
        std::string message; // empty: any exception
    };
    // Weights must number rf plus one when bias is set: with rf 4 and bias, 4 and 6 weights are
    // each one off the needed 5. A receptive field of two billion with two weights is refused with
    // the same mismatch message.
    const std::vector<Case> cases = {
        {"bias, one short", linearModel(4, true, "", {1, 2, 3, 4}), mismatch},
        {"bias, one over", linearModel(4, true, "", {1, 2, 3, 4, 5, 6}), mismatch},
        {"no bias, one over", linearModel(4, false, "", {1, 2, 3, 4, 5}), mismatch},
        {"empty weights", linearModel(4, false, "", {}), mismatch},
        {"huge receptive field", linearModel(2000000000, false, "", {1, 2}), mismatch},
        {"zero receptive field", linearModel(0, false, "", {}), ""},
        {"negative receptive field", linearModel(-5, false, "", {}), ""},
        {"receptive field beyond int", [] { json m = linearModel(4, false, "", {1, 2, 3, 4}); m["config"]["receptive_field"] = 1e25; return m; }(), ""},
        {"bad implementation", linearModel(4, false, "Fast", {1, 2, 3, 4}), "Unsupported Linear implementation: Fast"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // messageOf returns the thrown message or, as the check below relies on, "<no exception>"
        // when the call returns normally.
        const std::string msg = messageOf([&] { nam::get_dsp(c.model); });
        EXPECT_NE(msg, "<no exception>");
        if (!c.message.empty())
        {
            EXPECT_EQ(msg, c.message);
        }
    }

    auto withConfig = [](json config) {
        json m = linearModel(4, false, "", {1, 2, 3, 4});
        m["config"] = config;
        return m;
    };
    // A missing receptive_field or bias is a runtime_error, while a key present with the wrong
    // JSON type, such as bias given as 0 rather than false, surfaces as json::type_error.
    EXPECT_THROW(nam::get_dsp(withConfig({{"bias", false}})), std::runtime_error);
    EXPECT_THROW(nam::get_dsp(withConfig({{"receptive_field", 4}})), std::runtime_error);
    EXPECT_THROW(nam::get_dsp(withConfig({{"receptive_field", "4"}, {"bias", false}})), json::type_error);
    EXPECT_THROW(nam::get_dsp(withConfig({{"receptive_field", 4}, {"bias", 0}})), json::type_error);
    EXPECT_THROW(nam::get_dsp(withConfig({{"receptive_field", 4}, {"bias", false}, {"in_channels", "2"}})),
                 json::type_error);
    EXPECT_THROW(nam::get_dsp(withConfig({{"receptive_field", 4}, {"bias", false}, {"implementation", 1}})),
                 json::type_error);
    // A zero out_channels gives the same message as the DSP base constructor.
    EXPECT_EQ(messageOf([&] { nam::get_dsp(withConfig({{"receptive_field", 4}, {"bias", false}, {"out_channels", 0}})); }),
              "Channel counts must be positive");
}

TEST(Linear, ImplementationNames)
{
    struct Case
    {
        const char* name;
        LinearImplementation impl;
    };
    // Names are matched without regard to case, partitioned-fft accepts either - or _, and Legacy
    // or OLD selects DIRECT.
    for (const Case& c : std::vector<Case>{{"auto", LinearImplementation::AUTO},
                                           {"AUTO", LinearImplementation::AUTO},
                                           {"direct", LinearImplementation::DIRECT},
                                           {"Legacy", LinearImplementation::DIRECT},
                                           {"OLD", LinearImplementation::DIRECT},
                                           {"fft", LinearImplementation::PARTITIONED_FFT},
                                           {"FFT", LinearImplementation::PARTITIONED_FFT},
                                           {"Partitioned_FFT", LinearImplementation::PARTITIONED_FFT},
                                           {"partitioned-fft", LinearImplementation::PARTITIONED_FFT}})
        EXPECT_EQ(nam::linear::parse_implementation(c.name), c.impl) << c.name;

    // Inner spaces, leading spaces, the empty string and unknown names are refused, and the
    // message quotes the name.
    for (const char* bad : {"partitioned fft", "", "ffT2", " direct"})
        EXPECT_EQ(messageOf([&] { nam::linear::parse_implementation(bad); }),
                  std::string("Unsupported Linear implementation: ") + bad);

    // Enums map back to short lowercase names, and an out-of-range value throws.
    EXPECT_EQ(nam::linear::implementation_to_string(LinearImplementation::AUTO), "auto");
    EXPECT_EQ(nam::linear::implementation_to_string(LinearImplementation::DIRECT), "direct");
    EXPECT_EQ(nam::linear::implementation_to_string(LinearImplementation::PARTITIONED_FFT), "fft");
    EXPECT_EQ(messageOf([] { nam::linear::implementation_to_string(static_cast<LinearImplementation>(9)); }),
              "Unsupported Linear implementation enum");

    // Old also maps to DIRECT, and the channel counts default to one when absent.
    const auto config = nam::linear::parse_config_json(json{{"receptive_field", 8}, {"bias", true}, {"implementation", "Old"}});
    EXPECT_EQ(config.receptive_field, 8);
    EXPECT_TRUE(config.bias);
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_EQ(config.out_channels, 1);
    EXPECT_EQ(config.implementation, LinearImplementation::DIRECT);
}

TEST(Linear, ProcessAllocatesNothingAfterReset)
{
    for (auto impl : {LinearImplementation::DIRECT, LinearImplementation::PARTITIONED_FFT})
    {
        for (int rf : {64, 3000})
        {
            SCOPED_TRACE(rf);
            // Two channels with rf + 1 weights, the last being the bias; 64 and 3000 taps cover a
            // short and a long filter in each form.
            Linear model(2, 2, rf, true, randomVector(static_cast<size_t>(rf) + 1, 5), 48000.0, impl);
            model.Reset(48000.0, 512);
            std::vector<float> a(512, 0.1f), b(512, -0.2f);
            float* io[] = {a.data(), b.data()};
            talwick::test::AllocationScope scope;
            for (int i = 0; i < 100; ++i)
                model.process(io, io, i % 2 ? 512 : 77);
            EXPECT_EQ(scope.allocations(), 0u);
        }
    }
}
