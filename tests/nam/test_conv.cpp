// Convolution blocks: impulse responses, weight layout, group checks, FiLM
// and the two-input gates.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "nam/activations.h"
#include "nam/conv.h"
#include "tests/support/AllocationCounter.h"

namespace
{
using Eigen::MatrixXf;

// Collects an exception message so the failure table can compare text; "<no exception>" marks a
// constructor that did not throw.
std::string messageOf (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<no exception>";
}

// Runs a one-channel Conv1D over a unit impulse of `total` frames delivered
// in blocks of `block` frames.
std::vector<float> impulseResponse (nam::Conv1D& conv, int total, int block)
{
    // The input matrix is always block columns wide, but only n frames are processed, so the last
    // short block still goes through a full-width matrix.
    conv.SetMaxBufferSize (block);
    std::vector<float> out;
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        MatrixXf x = MatrixXf::Zero (1, block);
        // Only frame 0 of the first block carries the impulse. The output of later blocks
        // therefore comes only from history kept across Process calls.
        if (start == 0)
            x (0, 0) = 1.0f;
        conv.Process (x, n);
        for (int i = 0; i < n; ++i)
            out.push_back (conv.GetOutput() (0, i));
    }
    return out;
}

// With kernel 3 and dilation 2, tap t sees the input from 2 * (2 - t) frames back. The impulse
// appears through tap 2 at frame 0, tap 1 at frame 2 and tap 0 at frame 4, and the bias 0.25 is
// added to every frame.
TEST (Conv1D, DilatedImpulseLandsOnTheDilatedTapsInAnyBlocking)
{
    for (int block : { 1, 3, 4, 16 })
    {
        nam::Conv1D conv (1, 1, 3, 1, 2, 1);
        std::vector<float> w { 0.5f, -2.0f, 3.0f, 0.25f }; // taps 0, 1, 2 then the bias
        auto it = w.begin();
        conv.set_weights_ (it);
        EXPECT_EQ (it, w.end());

        const auto y = impulseResponse (conv, 12, block);
        for (int i = 0; i < 12; ++i)
        {
            float expected = 0.25f;
            if (i == 0)
                expected += 3.0f; // newest tap W_2
            if (i == 2)
                expected += -2.0f;
            if (i == 4)
                expected += 0.5f;
            EXPECT_FLOAT_EQ (y[static_cast<size_t> (i)], expected) << "block " << block << " frame " << i;
        }
    }
}

TEST (Conv1D, HistoryFreeFormMatchesRingBufferedForm)
{
    // Two channels, kernel 2, dilation 3: the caller keeps the history.
    nam::Conv1D conv (2, 3, 2, 1, 3, 1);
    std::vector<float> w (static_cast<size_t> (conv.get_num_weights()));
    std::iota (w.begin(), w.end(), 1.0f);
    auto it = w.begin();
    conv.set_weights_ (it);
    conv.SetMaxBufferSize (8);

    MatrixXf x = MatrixXf::Random (2, 3 + 8); // 3 look-back columns
    MatrixXf y = MatrixXf::Zero (3, 8);
    conv.process_ (x, y, 3, 8, 0);

    MatrixXf warm = x.leftCols (3);
    conv.Process (warm, 3);
    MatrixXf block = x.rightCols (8);
    conv.Process (block, 8);
    EXPECT_TRUE (y.isApprox (conv.GetOutput().leftCols (8), 1e-6f));
}

// This builds a plain double-precision loop for each output and frame. Source frame t - d * (K - 1
// - tap) is skipped below zero, matching the zero history at the start. Weight (o * in + i) * K +
// tap shows the layout: each output's inputs in turn, each with K taps. Three consecutive blocks
// check that history carries over.
TEST (Conv1D, MatchesPlainLoopsForEveryHeightAndBlockRemainder)
{
    // Heights 1 to 17 cover the fixed-height kernels and the general product
    // on either side; blocks of 1 to 11 frames cover every remainder.
    for (int out : { 1, 2, 3, 5, 8, 12, 16, 17 })
        for (int frames : { 1, 3, 4, 7, 8, 9, 11 })
        {
            const int in = 3, K = 3, d = 2;
            nam::Conv1D conv (in, out, K, 1, d, 1);
            std::vector<float> w (static_cast<size_t> (conv.get_num_weights()));
            for (size_t i = 0; i < w.size(); ++i)
                w[i] = std::sin (0.7f * static_cast<float> (i));
            auto it = w.begin();
            conv.set_weights_ (it);
            conv.SetMaxBufferSize (frames);
            const MatrixXf x = MatrixXf::Random (in, 3 * frames);
            MatrixXf got (out, 3 * frames);
            for (int b = 0; b < 3; ++b)
            {
                conv.Process (x.middleCols (b * frames, frames), frames);
                got.middleCols (b * frames, frames) = conv.GetOutput().leftCols (frames);
            }
            for (int o = 0; o < out; ++o)
                for (int t = 0; t < 3 * frames; ++t)
                {
                    double s = conv.get_bias() (o);
                    for (int tap = 0; tap < K; ++tap)
                        for (int i = 0; i < in; ++i)
                        {
                            const int src = t - d * (K - 1 - tap);
                            if (src >= 0)
                                s += static_cast<double> (w[static_cast<size_t> ((o * in + i) * K + tap)]) * x (i, src);
                        }
                    ASSERT_NEAR (got (o, t), s, 1e-5) << "out " << out << " frames " << frames << " at " << o << "," << t;
                }
        }
}

// The fourth constructor argument turns the bias on or off: depthwise here has none, so 4 channels
// times 2 taps gives 8 weights. The grouped case reads weights by group, output, input, then tap,
// and its 4 biases follow at index 24.
TEST (Conv1D, WeightLayoutGroupedAndDepthwise)
{
    // Depthwise (4 in, 4 out, 4 groups): channel by channel, tap by tap.
    nam::Conv1D dw (4, 4, 2, 0, 1, 4);
    EXPECT_TRUE (dw.get_is_depthwise());
    EXPECT_EQ (dw.get_num_weights(), 8);
    std::vector<float> w (8);
    std::iota (w.begin(), w.end(), 0.0f);
    auto it = w.begin();
    dw.set_weights_ (it);
    for (int c = 0; c < 4; ++c)
        for (int t = 0; t < 2; ++t)
            EXPECT_EQ (dw.get_weight_depthwise()[static_cast<size_t> (t)] (c), static_cast<float> (2 * c + t));

    // Two groups: 2 x 2 x 2 x K values, off-diagonal blocks stay zero.
    nam::Conv1D g (4, 4, 3, 1, 1, 2);
    EXPECT_FALSE (g.get_is_depthwise());
    EXPECT_EQ (g.get_num_weights(), 2 * 2 * 2 * 3 + 4);
    std::vector<float> wg (static_cast<size_t> (g.get_num_weights()));
    std::iota (wg.begin(), wg.end(), 1.0f);
    auto itg = wg.begin();
    g.set_weights_ (itg);
    EXPECT_EQ (itg, wg.end());
    int k = 0;
    for (int grp = 0; grp < 2; ++grp)
        for (int o = 0; o < 2; ++o)
            for (int i = 0; i < 2; ++i)
                for (int t = 0; t < 3; ++t)
                    EXPECT_EQ (g.get_weight()[static_cast<size_t> (t)] (2 * grp + o, 2 * grp + i), wg[static_cast<size_t> (k++)]);
    for (int t = 0; t < 3; ++t)
    {
        EXPECT_TRUE (g.get_weight()[static_cast<size_t> (t)].block (0, 2, 2, 2).isZero());
        EXPECT_TRUE (g.get_weight()[static_cast<size_t> (t)].block (2, 0, 2, 2).isZero());
    }
    for (int o = 0; o < 4; ++o)
        EXPECT_EQ (g.get_bias() (o), wg[static_cast<size_t> (24 + o)]);
}

// Worked value: channel 0 at t = 1 is 1 * 1 (previous input) + 2 * 2 (current input) + bias 0.5 =
// 5.5.
TEST (Conv1D, DepthwiseComputesPerChannel)
{
    nam::Conv1D dw (3, 3, 2, 1, 1, 3);
    std::vector<float> w { 1, 2, 3, 4, 5, 6, 0.5f, 0.25f, -1 }; // (tap0, tap1) per channel, then bias
    auto it = w.begin();
    dw.set_weights_ (it);
    dw.SetMaxBufferSize (4);
    MatrixXf x (3, 4);
    x << 1, 2, 3, 4, -1, 0, 1, 0, 2, 2, 2, 2;
    dw.Process (x, 4);
    for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 4; ++t)
        {
            const float prev = t > 0 ? x (c, t - 1) : 0.0f;
            const float expected = w[static_cast<size_t> (2 * c)] * prev + w[static_cast<size_t> (2 * c + 1)] * x (c, t) + w[static_cast<size_t> (6 + c)];
            EXPECT_FLOAT_EQ (dw.GetOutput() (c, t), expected);
        }
}

TEST (ConvBlocks, GroupAndShapeFailures)
{
    struct Case
    {
        const char* name;
        std::function<void()> build;
        std::string message;
    };
    // "conv both" shows the input channel count is checked before the output count. FiLM's message
    // names out_channels 3, the width of the signal it modulates.
    const std::vector<Case> cases {
        { "conv in", [] { nam::Conv1D (6, 4, 3, 1, 1, 4); }, "in_channels (6) must be divisible by numGroups (4)" },
        { "conv out", [] { nam::Conv1D (4, 6, 3, 1, 1, 4); }, "out_channels (6) must be divisible by numGroups (4)" },
        { "conv both", [] { nam::Conv1D (6, 6, 3, 1, 1, 4); }, "in_channels (6) must be divisible by numGroups (4)" },
        { "1x1 in", [] { nam::Conv1x1 (3, 4, true, 2); }, "in_channels (3) must be divisible by numGroups (2)" },
        { "1x1 out", [] { nam::Conv1x1 (4, 3, true, 2); }, "out_channels (3) must be divisible by numGroups (2)" },
        { "film groups", [] { nam::FiLM (2, 3, false, 2); }, "out_channels (3) must be divisible by numGroups (2)" },
        { "zero groups", [] { nam::Conv1x1 (4, 4, true, 0); }, "numGroups (0) must be >= 1" },
        { "kernel 0", [] { nam::Conv1D (1, 1, 0, 1, 1, 1); }, "Conv1D: kernel_size (0) must be >= 1" },
        { "dilation 0", [] { nam::Conv1D (1, 1, 2, 1, 0, 1); }, "Conv1D: dilation (0) must be >= 1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (messageOf (c.build), c.message) << c.name;
    // Also pins the exception type, which messageOf alone does not check.
    EXPECT_THROW (nam::Conv1D (6, 4, 3, 1, 1, 4), std::runtime_error);
}

// With 2 groups, each output reads only its own pair of inputs, so the 2 x 4 matrix is
// block-diagonal: 4 weights plus 2 biases. Column 0 of x is (1, 1, 0, 0), so output 0 is 1 + 2 +
// 10 = 13. Column 1 is (0, 0, 1, 1), so output 1 is 3 + 4 + 20 = 27.
TEST (Conv1x1, GroupedMatrixAndBias)
{
    nam::Conv1x1 c (4, 2, true, 2);
    EXPECT_EQ (c.get_num_weights(), 2 * 2 * 2 / 2 + 2);
    std::vector<float> w { 1, 2, 3, 4, 10, 20 };
    auto it = w.begin();
    c.set_weights_ (it);
    MatrixXf expected (2, 4);
    expected << 1, 2, 0, 0, 0, 0, 3, 4;
    EXPECT_TRUE (c.get_weight().isApprox (expected));
    c.SetMaxBufferSize (2);
    MatrixXf x (4, 2);
    x << 1, 0, 1, 0, 0, 1, 0, 1;
    c.process_ (x, 2);
    EXPECT_FLOAT_EQ (c.GetOutput() (0, 0), 13.0f);
    EXPECT_FLOAT_EQ (c.GetOutput() (1, 1), 27.0f);
    EXPECT_TRUE (c.process (x, 2).isApprox (c.GetOutput().leftCols (2)));
}

TEST (FiLM, IdentityScaleAndZeroShiftPassesInputThrough)
{
    // The inner convolution maps 3 condition channels to 16 rows: a scale and a shift for each of
    // the 8 signal channels.
    nam::FiLM film (3, 8, true, 1);
    EXPECT_EQ (film.get_conv().get_out_channels(), 16);
    // Weights zero, bias: scales 1, shifts 0.
    std::vector<float> w (static_cast<size_t> (film.get_num_weights()), 0.0f);
    // The biases start after the 16 x 3 weight matrix. The first 8 biases are the scale rows, set
    // to 1, and the shift biases stay 0.
    for (int o = 0; o < 8; ++o)
        w[static_cast<size_t> (16 * 3 + o)] = 1.0f;
    auto it = w.begin();
    film.set_weights_ (it);
    EXPECT_EQ (it, w.end());
    film.SetMaxBufferSize (5);
    const MatrixXf x = MatrixXf::Random (8, 5);
    const MatrixXf cond = MatrixXf::Random (3, 5);
    // Process writes to its own output, while Process_ modulates its argument in place. Both must
    // give x unchanged.
    film.Process (x, cond, 5);
    EXPECT_EQ (film.GetOutput(), x);
    MatrixXf inPlace = x;
    film.Process_ (inPlace, cond, 5);
    EXPECT_EQ (inPlace, x);
}

TEST (FiLM, ScaleAndShiftFromCondition)
{
    nam::FiLM film (1, 2, true, 1);
    // 1x1 weights for rows scale0, scale1, shift0, shift1, then their biases.
    std::vector<float> w { 2, -1, 0, 0, 0, 0, 0.5f, 0.25f };
    auto it = w.begin();
    film.set_weights_ (it);
    film.SetMaxBufferSize (1);
    MatrixXf x (2, 1), cond (1, 1);
    x << 3, 4;
    cond << 1.5f;
    film.Process (x, cond, 1);
    EXPECT_FLOAT_EQ (film.GetOutput() (0, 0), 3 * 3.0f + 0.5f);
    EXPECT_FLOAT_EQ (film.GetOutput() (1, 0), 4 * -1.5f + 0.25f);

    nam::FiLM noShift (1, 2, false, 1);
    // Without a shift only the 2 scale rows remain: 2 weights plus 2 biases.
    EXPECT_EQ (noShift.get_num_weights(), 4);
}

TEST (Gating, BlendedGateAtZeroAndOneAndGatedProduct)
{
    auto tanh = nam::activations::Activation::get_activation ("Tanh");
    auto relu = nam::activations::Activation::get_activation ("ReLU");
    // ReLU as the blend activation passes a blend of exactly 0 or 1.
    nam::gating_activations::BlendingActivation blend (tanh, relu, 2);
    MatrixXf in (4, 2);
    in << 0.7f, -2.0f, //
        1.5f, 0.3f,   //
        0.0f, 1.0f,   // blend 0 for column 0, 1 for column 1
        0.0f, 1.0f;
    MatrixXf out (2, 2);
    blend.apply (in, out);
    EXPECT_FLOAT_EQ (out (0, 0), 0.7f);               // raw top
    EXPECT_FLOAT_EQ (out (1, 0), 1.5f);
    EXPECT_FLOAT_EQ (out (0, 1), std::tanh (-2.0f)); // activated top
    EXPECT_FLOAT_EQ (out (1, 1), std::tanh (0.3f));

    auto sigmoid = nam::activations::Activation::get_activation ("Sigmoid");
    // Each output is tanh of the upper row times sigmoid of the lower row. The lower row is 0 in
    // column 0, so the gate is 0.5; it is 1 in column 1, so the gate is 1 / (1 + e^-1).
    nam::gating_activations::GatingActivation gate (tanh, sigmoid, 2);
    gate.apply (in, out);
    EXPECT_FLOAT_EQ (out (0, 0), std::tanh (0.7f) * 0.5f);
    EXPECT_FLOAT_EQ (out (1, 1), std::tanh (0.3f) / (1.0f + std::exp (-1.0f)));
}

// Every block is sized with SetMaxBufferSize before the scope opens, so any buffers are already in
// place. The depthwise call passes a 17-column view to cover inputs narrower than the maximum.
TEST (ConvBlocks, ProcessingAllocatesNothing)
{
    nam::Conv1D conv (4, 4, 3, 1, 7, 1);
    nam::Conv1D dw (4, 4, 3, 1, 2, 4);
    nam::Conv1x1 mix (4, 4, true, 2);
    nam::FiLM film (2, 4, true, 1);
    conv.SetMaxBufferSize (64);
    dw.SetMaxBufferSize (64);
    mix.SetMaxBufferSize (64);
    film.SetMaxBufferSize (64);
    MatrixXf x = MatrixXf::Random (4, 64), cond = MatrixXf::Random (2, 64);
    talwick::test::AllocationScope scope;
    for (int i = 0; i < 40; ++i) // long enough to rewind the ring buffer
    {
        conv.Process (x, 64);
        dw.Process (x.leftCols (17), 17);
        mix.process_ (x, 64);
        film.Process (x, cond, 64);
        film.Process_ (x, cond, 64);
    }
    EXPECT_EQ (scope.allocations(), 0u);
}
} // namespace
