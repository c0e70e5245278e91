/*
 * Tests the ConvNet architecture by building model JSON from a small Shape description, with
 * random weights laid out in the order the loader reads them. countFor gives the weight total,
 * randomWeights fills that many values and then fixes the batch-norm variances and eps, and
 * ReferenceConvNet reads the same vector on its own into a double-precision per-sample model. The
 * tests check a hand-computed one-block case, the receptive field and prewarm, weight counts,
 * agreement with the reference at several block sizes, configuration errors, and that processing
 * after Reset allocates nothing.
 */
#include "nam/convnet.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using nam::json;
using talwick::test::messageOf;

namespace
{
// The defaults describe the five-weight model used by FiveWeightReluExample.
struct Shape
{
    int in = 1, out = 1, channels = 1;
    std::vector<int> dilations{1};
    bool batchnorm = false;
    const char* activation = "ReLU";
    int groups = 1;
};

// groups, in_channels and out_channels are written only when they differ from 1, so default shapes
// rely on the loader accepting a config without these keys.
json configOf(const Shape& s)
{
    json c = {{"channels", s.channels}, {"dilations", s.dilations}, {"batchnorm", s.batchnorm}, {"activation", s.activation}};
    if (s.groups != 1)
        c["groups"] = s.groups;
    if (s.in != 1)
        c["in_channels"] = s.in;
    if (s.out != 1)
        c["out_channels"] = s.out;
    return c;
}

json modelOf(const Shape& s, const std::vector<float>& w)
{
    return json{{"version", "0.6.0"}, {"architecture", "ConvNet"}, {"config", configOf(s)}, {"weights", w}};
}

// Each block has 2 taps * channels * in / groups conv weights. These are followed by either
// channels biases, or 4 * channels batch-norm values plus one eps. The head adds out * (channels +
// 1). Example: 3 channels, dilations {1, 2}, no batch norm gives (6 + 3) + (18 + 3) + 4 = 34.
size_t countFor(const Shape& s)
{
    size_t n = 0;
    for (size_t b = 0; b < s.dilations.size(); ++b)
    {
        const int in = b == 0 ? s.in : s.channels;
        n += static_cast<size_t>(2 * s.channels * in / s.groups);
        n += s.batchnorm ? static_cast<size_t>(4 * s.channels + 1) : static_cast<size_t>(s.channels);
    }
    return n + static_cast<size_t>(s.out * (s.channels + 1));
}

std::vector<float> randomWeights(const Shape& s, unsigned seed)
{
    // A fixed seed lets the engine and the reference read the same vector.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.7f, 0.7f);
    std::vector<float> w(countFor(s));
    for (auto& x : w)
        x = d(rng);
    if (s.batchnorm)
    {
        // Running variances must be positive: make every batch-norm group sane.
        size_t p = 0;
        for (size_t b = 0; b < s.dilations.size(); ++b)
        {
            const int in = b == 0 ? s.in : s.channels;
            p += static_cast<size_t>(2 * s.channels * in / s.groups);
            for (int c = 0; c < s.channels; ++c)
                w[p + static_cast<size_t>(s.channels + c)] = 0.5f + std::fabs(w[p + static_cast<size_t>(s.channels + c)]);
            p += static_cast<size_t>(4 * s.channels);
            w[p++] = 1e-3f; // eps
        }
    }
    return w;
}

// Per-sample reference in double precision: its own weight reading and its
// own history, sharing nothing with the engine.
class ReferenceConvNet
{
public:
    // Reads the weights in the order countFor counts them. Conv weights for each group go into a
    // dense [tap][out][in] array whose entries outside the group stay 0. Batch norm is folded into
    // scale = weight / sqrt(var + eps) and loc = bias - scale * mean. The final check confirms
    // every weight was used.
    ReferenceConvNet(const Shape& s, const std::vector<float>& w) : s(s)
    {
        size_t p = 0;
        for (size_t b = 0; b < s.dilations.size(); ++b)
        {
            Block B;
            B.in = b == 0 ? s.in : s.channels;
            B.d = s.dilations[b];
            B.W.assign(2, std::vector<std::vector<double>>(static_cast<size_t>(s.channels),
                                                           std::vector<double>(static_cast<size_t>(B.in), 0.0)));
            const int og = s.channels / s.groups, ig = B.in / s.groups;
            for (int g = 0; g < s.groups; ++g)
                for (int o = 0; o < og; ++o)
                    for (int i = 0; i < ig; ++i)
                        for (int t = 0; t < 2; ++t)
                            B.W[static_cast<size_t>(t)][static_cast<size_t>(g * og + o)][static_cast<size_t>(g * ig + i)] = w[p++];
            B.scale.assign(static_cast<size_t>(s.channels), 1.0);
            B.loc.assign(static_cast<size_t>(s.channels), 0.0);
            if (!s.batchnorm)
                for (int c = 0; c < s.channels; ++c)
                    B.loc[static_cast<size_t>(c)] = w[p++];
            else
            {
                const size_t C = static_cast<size_t>(s.channels);
                const double eps = w[p + 4 * C];
                for (size_t c = 0; c < C; ++c)
                {
                    const double mean = w[p + c], var = w[p + C + c], weight = w[p + 2 * C + c], bias = w[p + 3 * C + c];
                    B.scale[c] = weight / std::sqrt(var + eps);
                    B.loc[c] = bias - B.scale[c] * mean;
                }
                p += 4 * C + 1;
            }
            blocks.push_back(B);
        }
        head.assign(static_cast<size_t>(s.out), std::vector<double>(static_cast<size_t>(s.channels)));
        for (auto& row : head)
            for (auto& x : row)
                x = w[p++];
        for (int o = 0; o < s.out; ++o)
            headBias.push_back(w[p++]);
        EXPECT_EQ(p, w.size());
    }

    // Only the activations used by these shapes are supported; any other one fails the test and
    // passes x through.
    double act(double x) const
    {
        const std::string a = s.activation;
        if (a == "ReLU")
            return std::max(0.0, x);
        if (a == "Tanh")
            return std::tanh(x);
        if (a == "Hardtanh")
            return std::min(1.0, std::max(-1.0, x));
        ADD_FAILURE() << a;
        return x;
    }

    // Runs one frame through every block and the linear head. Tap 1 reads the current frame and
    // tap 0 the frame d back, which counts as zero until that much history exists. History grows
    // by one frame per call.
    std::vector<double> step(const std::vector<double>& x)
    {
        std::vector<double> signal = x;
        for (auto& B : blocks)
        {
            B.history.push_back(signal);
            const size_t T = B.history.size() - 1;
            std::vector<double> y(static_cast<size_t>(s.channels));
            for (size_t o = 0; o < y.size(); ++o)
            {
                double v = 0.0;
                for (size_t i = 0; i < static_cast<size_t>(B.in); ++i)
                {
                    v += B.W[1][o][i] * B.history[T][i];
                    if (T >= static_cast<size_t>(B.d))
                        v += B.W[0][o][i] * B.history[T - static_cast<size_t>(B.d)][i];
                }
                // Without batch norm scale is 1 and loc the bias.
                y[o] = act(v * B.scale[o] + B.loc[o]);
            }
            signal = y;
        }
        std::vector<double> out(static_cast<size_t>(s.out));
        for (size_t o = 0; o < out.size(); ++o)
        {
            out[o] = headBias[o];
            for (size_t c = 0; c < signal.size(); ++c)
                out[o] += head[o][c] * signal[c];
        }
        return out;
    }

private:
    struct Block
    {
        int in, d;
        std::vector<std::vector<std::vector<double>>> W; // [tap][out][in]; tap 0 is the older input
        std::vector<double> scale, loc;
        std::vector<std::vector<double>> history;
    };
    Shape s;
    std::vector<Block> blocks;
    std::vector<std::vector<double>> head;
    std::vector<double> headBias;
};

} // namespace

TEST(ConvNet, FiveWeightReluExample)
{
    // w0 weights the previous sample and w1 the current one. For example, at t = 1 the conv gives
    // 0.5 * 1 + -1.5 * -1 + 0.25 = 2.25, so the output is 2 * 2.25 - 0.125 = 4.375.
    const float w0 = 0.5f, w1 = -1.5f, b = 0.25f, h = 2.0f, hb = -0.125f;
    auto model = nam::get_dsp(modelOf(Shape{}, {w0, w1, b, h, hb}), nam::DspLoadOptions{false});
    model->Reset(48000.0, 8);
    std::vector<float> x = {1.0f, -1.0f, 0.3f, 2.0f, 0.0f, -0.7f, 0.1f, 0.0f};
    std::vector<float> y = x;
    float* io[] = {y.data()};
    model->process(io, io, 8);
    for (size_t t = 0; t < x.size(); ++t)
    {
        const float prev = t == 0 ? 0.0f : x[t - 1];
        EXPECT_FLOAT_EQ(y[t], h * std::max(0.0f, w0 * prev + w1 * x[t] + b) + hb) << t;
    }

    // One weight too many is reported after the head has been read.
    EXPECT_EQ(messageOf([&] { nam::get_dsp(modelOf(Shape{}, {w0, w1, b, h, hb, 1.0f})); }),
              "Didn't touch all the weights when initializing ConvNet");
    // One too few is refused before anything past the end is read.
    EXPECT_THROW(nam::get_dsp(modelOf(Shape{}, {w0, w1, b, h})), std::runtime_error);
    EXPECT_THROW(nam::get_dsp(modelOf(Shape{}, {})), std::runtime_error);
}

TEST(ConvNet, ReceptiveFieldAndPrewarm)
{
    Shape s;
    s.dilations = {1, 2, 4, 8};
    s.channels = 2;
    nam::convnet::ConvNet model(1, 1, 2, s.dilations, false, nam::activations::ActivationConfig::simple(nam::activations::ActivationType::Tanh),
                                randomWeights(s, 1), 48000.0);
    // Pins the receptive field, the input buffer length and the prewarm length for dilations 1, 2,
    // 4, 8 at 2 channels.
    EXPECT_EQ(model.GetReceptiveField(), 8);
    EXPECT_EQ(model.GetInputBuffers()[0].size(), 256u);
    EXPECT_EQ(model.GetPrewarmSamples(), 16);
}

TEST(ConvNet, WeightCountsWithAndWithoutBatchNorm)
{
    for (bool bn : {false, true})
    {
        Shape s;
        s.channels = 3;
        s.dilations = {1, 2};
        s.batchnorm = bn;
        s.activation = "Tanh";
        // With batch norm, each block carries 4 * 3 + 1 = 13 values instead of 3 biases. The conv
        // weights are 2 * 3 * 1 for the first block and 2 * 3 * 3 for the second, and the head
        // adds 3 + 1.
        const size_t expected = bn ? (2 * 3 + 13) + (2 * 9 + 13) + 4 : (2 * 3 + 3) + (2 * 9 + 3) + 4;
        EXPECT_EQ(countFor(s), expected);
        EXPECT_EQ(nam::convnet::ConvNet::expected_weight_count(1, 1, 3, s.dilations, bn, 1), static_cast<long long>(expected));
        auto model = nam::get_dsp(modelOf(s, randomWeights(s, 2)));
        auto& net = dynamic_cast<nam::convnet::ConvNet&>(*model);
        for (const auto& block : net.get_blocks())
            EXPECT_EQ(block.get_conv().has_bias(), !bn);
    }
}

TEST(ConvNet, MatchesAnIndependentReference)
{
    // The shapes cover batch norm with five dilations, dilations not in rising order with
    // Hardtanh, and grouped convolutions where in and out differ from 1.
    std::vector<Shape> shapes;
    {
        Shape s;
        s.channels = 4;
        s.dilations = {1, 2, 4, 8, 16};
        s.batchnorm = true;
        s.activation = "Tanh";
        shapes.push_back(s);
    }
    {
        Shape s;
        s.channels = 3;
        s.dilations = {2, 1, 3};
        s.activation = "Hardtanh";
        shapes.push_back(s);
    }
    {
        Shape s; // grouped, and depthwise after the first block
        s.in = 2;
        s.out = 2;
        s.channels = 4;
        s.groups = 2;
        s.dilations = {1, 4};
        s.batchnorm = true;
        shapes.push_back(s);
        // With 4 inputs, 4 channels and 4 groups, every group holds one channel.
        s.groups = 4;
        s.in = 4;
        shapes.push_back(s);
    }
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> d(-1, 1);
    for (size_t k = 0; k < shapes.size(); ++k)
    {
        const Shape& s = shapes[k];
        const auto w = randomWeights(s, 10u + static_cast<unsigned>(k));
        const size_t frames = 1500;
        std::vector<std::vector<float>> x(static_cast<size_t>(s.in), std::vector<float>(frames));
        for (auto& ch : x)
            for (auto& v : ch)
                v = d(rng);
        ReferenceConvNet ref(s, w);
        std::vector<std::vector<double>> expected(static_cast<size_t>(s.out), std::vector<double>(frames));
        for (size_t t = 0; t < frames; ++t)
        {
            std::vector<double> in;
            for (auto& ch : x)
                in.push_back(ch[t]);
            const auto y = ref.step(in);
            for (size_t o = 0; o < y.size(); ++o)
                expected[o][t] = y[o];
        }
        // 37 does not divide 1500, so the last call is short. 4096 is larger than the signal, so
        // it runs as one 1500-frame call. Each block size starts from a freshly loaded model.
        for (int block : {1, 37, 64, 4096})
        {
            SCOPED_TRACE(testing::Message() << "shape " << k << " block " << block);
            auto model = nam::get_dsp(modelOf(s, w), nam::DspLoadOptions{false});
            model->Reset(48000.0, block);
            auto io = x; // in place: same channel count in and out in these shapes
            // Widens to the larger of the in and out counts so the pointer array covers both;
            // results are read from the first s.out rows.
            io.resize(static_cast<size_t>(std::max(s.in, s.out)), std::vector<float>(frames));
            for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(block))
            {
                const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), frames - pos));
                std::vector<float*> ptrs;
                for (auto& ch : io)
                    ptrs.push_back(ch.data() + pos);
                model->process(ptrs.data(), ptrs.data(), n);
            }
            for (int o = 0; o < s.out; ++o)
                for (size_t t = 0; t < frames; ++t)
                    ASSERT_NEAR(io[static_cast<size_t>(o)][t], expected[static_cast<size_t>(o)][t], 2e-5) << o << "," << t;
        }
    }
}

TEST(ConvNet, ConfigurationErrors)
{
    Shape base;
    base.channels = 6;
    // Each case edits only the config of an otherwise valid 6-channel model, so the edit alone
    // must cause the rejection.
    auto withConfig = [&](std::function<void(json&)> edit) {
        json m = modelOf(base, randomWeights(base, 3));
        edit(m["config"]);
        return m;
    };
    struct Case
    {
        const char* name;
        std::function<void(json&)> edit;
        std::string message; // empty: any std::runtime_error
    };
    const std::vector<Case> cases = {
        {"no channels", [](json& c) { c.erase("channels"); }, ""},
        {"no dilations", [](json& c) { c.erase("dilations"); }, ""},
        {"no batchnorm", [](json& c) { c.erase("batchnorm"); }, ""},
        {"no activation", [](json& c) { c.erase("activation"); }, ""},
        {"empty dilations", [](json& c) { c["dilations"] = json::array(); }, ""},
        {"zero dilation", [](json& c) { c["dilations"] = {1, 0}; }, ""},
        {"huge dilation", [](json& c) { c["dilations"] = {1000000000}; }, ""},
        {"dilation beyond int", [](json& c) { c["dilations"] = {1e25, 4}; }, ""},
        {"channels beyond int", [](json& c) { c["channels"] = 8888888888888888880ull; }, ""},
        {"groups 4 for 6 channels", [](json& c) { c["groups"] = 4; c["in_channels"] = 4; },
         "out_channels (6) must be divisible by numGroups (4)"},
        {"groups 4 for 6 inputs", [](json& c) { c["groups"] = 4; c["in_channels"] = 6; },
         "in_channels (6) must be divisible by numGroups (4)"},
        {"no outputs", [](json& c) { c["out_channels"] = 0; }, "Channel counts must be positive"},
        {"unknown activation", [](json& c) { c["activation"] = "Relu"; }, "Unknown activation type: Relu"},
        {"PReLU slopes for the wrong width", [](json& c) { c["activation"] = {{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2}}}; }, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const json m = withConfig(c.edit);
        try
        {
            nam::get_dsp(m);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& e)
        {
            if (!c.message.empty())
            {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
    // Wrong JSON types surface as nlohmann type_error, which derives from std::exception and not
    // from std::runtime_error, so they are checked outside the table.
    EXPECT_THROW(nam::get_dsp(withConfig([](json& c) { c["dilations"] = "1,2"; })), json::type_error);
    EXPECT_THROW(nam::get_dsp(withConfig([](json& c) { c["batchnorm"] = "yes"; })), json::type_error);
}

TEST(ConvNet, ProcessAllocatesNothingAfterReset)
{
    Shape s;
    s.channels = 8;
    s.dilations = {1, 2, 4, 8, 16, 32, 64, 128};
    s.batchnorm = true;
    s.activation = "Tanh";
    // Eight batch-norm blocks with dilations up to 128 give a long history to wrap.
    auto model = nam::get_dsp(modelOf(s, randomWeights(s, 4)));
    model->Reset(48000.0, 512);
    std::vector<float> buf(512, 0.1f);
    float* io[] = {buf.data()};
    talwick::test::AllocationScope scope;
    for (int i = 0; i < 100; ++i)
        model->process(io, io, i % 2 ? 512 : 50);
    EXPECT_EQ(scope.allocations(), 0u);
}
