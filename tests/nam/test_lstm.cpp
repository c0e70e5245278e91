/*
 * Tests the LSTM model against a double-precision reference that reads the same flat weight list
 * on its own. Other tests cover the exact weight count, the stored initial state, prewarm length
 * against sample rate, the fast-tanh switch, config errors, and that process makes no heap
 * allocations. The weight order is, for each layer, a 4H by (input + H) gate matrix row by row, 4H
 * biases, H initial hidden values and H initial cell values, then the out by H head matrix and the
 * out head biases. countFor and ReferenceLstm both follow this order. lstmModel wraps the weights
 * in a loader JSON object.
 */
#include "nam/lstm.h"

#include "nam/activations.h"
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
// A seeded generator gives the same weights, uniform in [-0.6, 0.6), on every run.
std::vector<float> randomWeights(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.6f, 0.6f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// A plain per-sample LSTM in double precision, reading the weight list in the
// file order on its own.
class ReferenceLstm
{
public:
    // Reads the weights strictly in file order. The final check makes sure every weight was used,
    // so any change to the order would show up here.
    ReferenceLstm(int layers, int I, int H, int out, const std::vector<float>& w) : H(H), out(out)
    {
        size_t p = 0;
        for (int l = 0; l < layers; ++l)
        {
            Layer L;
            L.I = l == 0 ? I : H;
            L.W.assign(static_cast<size_t>(4 * H), std::vector<double>(static_cast<size_t>(L.I + H)));
            for (auto& row : L.W)
                for (auto& x : row)
                    x = w[p++];
            for (int k = 0; k < 4 * H; ++k)
                L.b.push_back(w[p++]);
            for (int k = 0; k < H; ++k)
                L.h.push_back(w[p++]);
            for (int k = 0; k < H; ++k)
                L.c.push_back(w[p++]);
            stack.push_back(L);
        }
        head.assign(static_cast<size_t>(out), std::vector<double>(static_cast<size_t>(H)));
        for (auto& row : head)
            for (auto& x : row)
                x = w[p++];
        for (int o = 0; o < out; ++o)
            headBias.push_back(w[p++]);
        EXPECT_EQ(p, w.size());
    }

    // Advances every layer by one sample and keeps the state between calls, so it must be called
    // once per sample, in order, from a fresh object. Each layer multiplies its input, joined with
    // its own previous hidden state, by the gate matrix. The new hidden state then becomes the
    // next layer's input, and the head is a linear map of the last layer's hidden state.
    std::vector<double> step(std::vector<double> x)
    {
        auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
        for (auto& L : stack)
        {
            std::vector<double> xh = x;
            xh.insert(xh.end(), L.h.begin(), L.h.end());
            std::vector<double> g(static_cast<size_t>(4 * H));
            for (size_t r = 0; r < g.size(); ++r)
            {
                g[r] = L.b[r];
                for (size_t c = 0; c < xh.size(); ++c)
                    g[r] += L.W[r][c] * xh[c];
            }
            for (int k = 0; k < H; ++k)
            {
                const size_t K = static_cast<size_t>(k), HH = static_cast<size_t>(H);
                // The gate blocks are rows [0,H) input, [H,2H) forget, [2H,3H) cell candidate and
                // [3H,4H) output: c = σ(f)·c + σ(i)·tanh(g), then h = σ(o)·tanh(c).
                L.c[K] = sig(g[HH + K]) * L.c[K] + sig(g[K]) * std::tanh(g[2 * HH + K]);
                L.h[K] = sig(g[3 * HH + K]) * std::tanh(L.c[K]);
            }
            x = L.h;
        }
        std::vector<double> y(static_cast<size_t>(out));
        for (size_t o = 0; o < y.size(); ++o)
        {
            y[o] = headBias[o];
            for (size_t k = 0; k < x.size(); ++k)
                y[o] += head[o][k] * x[k];
        }
        return y;
    }

private:
    struct Layer
    {
        int I;
        std::vector<std::vector<double>> W;
        std::vector<double> b, h, c;
    };
    int H, out;
    std::vector<Layer> stack;
    std::vector<std::vector<double>> head;
    std::vector<double> headBias;
};

json lstmModel(int layers, int I, int H, const std::vector<float>& weights, double rate = 48000.0)
{
    return json{{"version", "0.5.0"},
                {"architecture", "LSTM"},
                {"config", {{"num_layers", layers}, {"input_size", I}, {"hidden_size", H}}},
                {"weights", weights},
                {"sample_rate", rate}};
}

// For example, with 1 layer, I=1, H=1 and out=1, the head gives 1·(1+1)=2 and the layer gives
// 4·1·2+4+2=14, a total of 16. That matches the first hand-written case in WeightCountIsExact.
size_t countFor(int layers, int I, int H, int out = 1)
{
    size_t n = static_cast<size_t>(out * (H + 1));
    for (int l = 0; l < layers; ++l)
    {
        const int in = l == 0 ? I : H;
        n += static_cast<size_t>(4 * H * (in + H) + 4 * H + 2 * H);
    }
    return n;
}

} // namespace

// One weight too few or too many must be refused with std::runtime_error. With zero layers, only
// the head remains, reading H values: 1·(4+1)=5.
TEST(Lstm, WeightCountIsExact)
{
    struct Case
    {
        int layers, I, H, out;
        size_t count;
    };
    const std::vector<Case> cases = {
        {1, 1, 1, 1, 4 * 2 + 4 + 2 + 2},
        {1, 1, 16, 1, countFor(1, 1, 16)},
        {2, 1, 8, 1, countFor(2, 1, 8)},
        {3, 2, 5, 2, countFor(3, 2, 5, 2)},
        {0, 1, 4, 1, 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.layers << " layers, I " << c.I << ", H " << c.H << ", out " << c.out);
        // expected_weight_count takes (out, layers, I, H) and returns long long.
        EXPECT_EQ(nam::lstm::LSTM::expected_weight_count(c.out, c.layers, c.I, c.H), static_cast<long long>(c.count));
        for (long delta : {-1L, 0L, 1L})
        {
            const auto w = randomWeights(c.count + static_cast<size_t>(delta), 1);
            if (delta == 0)
            {
                nam::lstm::LSTM m(1, c.out, c.layers, c.I, c.H, w, 48000.0);
                EXPECT_EQ(m.get_layers().size(), static_cast<size_t>(c.layers));
            }
            else
            {
                EXPECT_THROW(nam::lstm::LSTM(1, c.out, c.layers, c.I, c.H, w, 48000.0), std::runtime_error);
            }
        }
    }
    // Sizes whose weight count cannot exist are refused before allocating.
    EXPECT_THROW(nam::lstm::LSTM(1, 1, 2000000000, 1, 2000000000, {}, 48000.0), std::runtime_error);
}

// The block sizes include 37, which does not divide 700, so the last call is a short block of 34
// samples. A new reference is built for each block size so both sides start from the stored state.
// Prewarm is off so Reset does not move the model away from that state before the comparison.
TEST(Lstm, MatchesAReferenceFromTheStoredInitialState)
{
    struct Case
    {
        int layers, I, H;
    };
    for (const Case& c : std::vector<Case>{{1, 1, 1}, {1, 1, 6}, {2, 1, 4}, {3, 1, 3}})
    {
        const auto w = randomWeights(countFor(c.layers, c.I, c.H), 42u + static_cast<unsigned>(c.H));
        std::vector<float> x(700);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> d(-1, 1);
        for (auto& v : x)
            v = d(rng);

        for (int block : {1, 37, 64, 700})
        {
            SCOPED_TRACE(testing::Message() << c.layers << "x" << c.H << " block " << block);
            ReferenceLstm ref(c.layers, c.I, c.H, 1, w);
            json m = lstmModel(c.layers, c.I, c.H, w);
            auto model = nam::get_dsp(m, nam::DspLoadOptions{false});
            model->Reset(48000.0, block);
            std::vector<float> y = x;
            for (size_t pos = 0; pos < y.size(); pos += static_cast<size_t>(block))
            {
                // The same buffer is passed as input and output, so processing is checked in
                // place.
                float* io[] = {y.data() + pos};
                model->process(io, io, static_cast<int>(std::min<size_t>(static_cast<size_t>(block), y.size() - pos)));
            }
            for (size_t t = 0; t < x.size(); ++t)
                ASSERT_NEAR(y[t], ref.step({x[t]})[0], 2e-5) << t;
        }
    }
}

TEST(Lstm, FirstSampleUsesTheStoredStateNotZeros)
{
    // One layer, H = 1: only the initial hidden and cell states are non-zero
    // besides a head weight of 1, so the first output is exactly what the
    // stored state implies.
    std::vector<float> w(countFor(1, 1, 1), 0.0f);
    // weights: 4 rows x 2 cols, biases 4, h0, c0, head w, head b
    w[8 + 4] = 0.7f;     // initial hidden state (feeds the gates, all zero weights)
    w[8 + 4 + 1] = 2.0f; // initial cell state
    w[8 + 4 + 2] = 1.0f; // head weight
    auto model = nam::get_dsp(lstmModel(1, 1, 1, w), nam::DspLoadOptions{false});
    model->Reset(48000.0, 16);
    float x = 0.0f;
    float* io[] = {&x};
    // With zero input and all gate weights and biases zero, every gate pre-activation is 0. So
    // every sigmoid is 0.5 and tanh of the candidate is 0.
    model->process(io, io, 1);
    // c = 0.5 * 2 + 0.5 * tanh(0) = 1; h = 0.5 * tanh(1)
    EXPECT_NEAR(x, 0.5 * std::tanh(1.0), 1e-6);
    // A state-free start would give exactly 0 here, so this shows the stored state was used.
    EXPECT_GT(std::fabs(x), 0.1f);
}

// The prewarm length is half a second at the model's rate: 48000 gives 24000 and 44100 gives
// 22050. Zero, negative or tiny rates give at least 1 sample, 1e12 is capped at 384000, and a file
// with no sample_rate gives 1.
TEST(Lstm, PrewarmSamplesFollowTheModelRate)
{
    const auto w = randomWeights(countFor(1, 1, 2), 3);
    struct Case
    {
        double rate;
        int samples;
    };
    for (const Case& c : std::vector<Case>{{48000.0, 24000}, {44100.0, 22050}, {-1.0, 1}, {1.0, 1}, {0.0, 1}, {1e12, 384000}})
    {
        nam::lstm::LSTM m(1, 1, 1, 1, 2, w, c.rate);
        EXPECT_EQ(m.GetPrewarmSamples(), c.samples) << c.rate;
    }
    json noRate = lstmModel(1, 1, 2, w);
    noRate.erase("sample_rate");
    EXPECT_EQ(nam::get_dsp(noRate)->GetPrewarmSamples(), 1);
}

// The fast-tanh switch is global and is read when process runs, so a model built before the switch
// still uses the approximation. The result must differ from the exact tanh, but by less than 0.02.
// The switch is turned off right after so later tests use the exact function.
TEST(Lstm, FastTanhSwitchAppliesToExistingModels)
{
    const auto w = randomWeights(countFor(2, 1, 4), 8);
    auto exact = nam::get_dsp(lstmModel(2, 1, 4, w), nam::DspLoadOptions{false});
    auto fast = nam::get_dsp(lstmModel(2, 1, 4, w), nam::DspLoadOptions{false});
    exact->Reset(48000.0, 64);
    fast->Reset(48000.0, 64);
    std::vector<float> a(64), b(64);
    for (int i = 0; i < 64; ++i)
        a[static_cast<size_t>(i)] = b[static_cast<size_t>(i)] = std::sin(0.1f * static_cast<float>(i));
    float* pa[] = {a.data()};
    float* pb[] = {b.data()};
    exact->process(pa, pa, 64);
    nam::activations::Activation::enable_fast_tanh();
    fast->process(pb, pb, 64);
    nam::activations::Activation::disable_fast_tanh();
    double diff = 0.0;
    for (size_t i = 0; i < 64; ++i)
        diff = std::max(diff, static_cast<double>(std::fabs(a[i] - b[i])));
    EXPECT_GT(diff, 0.0);
    EXPECT_LT(diff, 0.02);
}

// Missing size keys, in_channels above input_size, a zero hidden size, negative layers and a
// non-object config all throw std::runtime_error. A size given as a string surfaces as
// json::type_error.
TEST(Lstm, ConfigErrors)
{
    const auto w = randomWeights(countFor(1, 1, 2), 3);
    struct Case
    {
        const char* name;
        json config;
        bool typeError;
    };
    const std::vector<Case> cases = {
        {"no num_layers", {{"input_size", 1}, {"hidden_size", 2}}, false},
        {"no input_size", {{"num_layers", 1}, {"hidden_size", 2}}, false},
        {"no hidden_size", {{"num_layers", 1}, {"input_size", 1}}, false},
        {"string size", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", "2"}}, true},
        {"in_channels above input_size", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 2}, {"in_channels", 2}}, false},
        {"zero hidden", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 0}}, false},
        {"negative layers", {{"num_layers", -1}, {"input_size", 1}, {"hidden_size", 2}}, false},
        {"not an object", json::array({1, 2, 3}), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        json m = lstmModel(1, 1, 2, w);
        m["config"] = c.config;
        if (c.typeError)
        {
            EXPECT_THROW(nam::get_dsp(m), json::type_error);
        }
        else
        {
            EXPECT_THROW(nam::get_dsp(m), std::runtime_error);
        }
    }
    json m = lstmModel(1, 1, 2, w);
    m["config"]["out_channels"] = 0;
    EXPECT_EQ(messageOf([&] { nam::get_dsp(m); }), "Channel counts must be positive");
}

// After Reset, neither a full block nor a zero-length call may allocate. AllocationScope counts
// only allocations made after it is created, so building the model and the buffer is excluded.
TEST(Lstm, ProcessAllocatesNothing)
{
    nam::lstm::LSTM m(1, 1, 2, 1, 16, randomWeights(countFor(2, 1, 16), 4), 48000.0);
    m.SetPrewarmOnReset(false);
    m.Reset(48000.0, 256);
    std::vector<float> buf(256, 0.3f);
    float* io[] = {buf.data()};
    talwick::test::AllocationScope scope;
    m.process(io, io, 256);
    m.process(io, io, 0);
    EXPECT_EQ(scope.allocations(), 0u);
}
