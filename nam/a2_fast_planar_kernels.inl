// The planar A2 kernels, written once on a few packet operations and
// compiled once per instruction set. The including namespace provides the
// packet type `Pk`, `kLanes`, `kRegisters` and the operations loadu, storeu,
// set1, fmadd, mul, add and max_, plus load_tail and store_tail, which move
// only the first `count` frames of a packet (never touching memory past
// them). Not a header: no include guard, and nothing here may be used
// outside the including namespace.

// A tile is V packets of frames; its C outputs are computed G at a time, so
// that the G x V accumulators, V input packets and a broadcast weight fit
// the vector registers. With 32 registers all 8 channels fit at once; with
// 16, two groups of 4 over three packets load fewer broadcast weights per
// multiply-add than all 8 over one packet.
template <int C>
constexpr int group_size = kRegisters == 32 || C == 3 ? C : 4;
template <int C>
constexpr int tile_packets = kRegisters == 32 ? (C == 8 ? 2 : 4) : 3;

// V packets of frames starting at frame j; with Tail, one packet holding
// `count` frames.
template <int C, int V, bool Tail>
inline void layer_tile (const LayerArgs& a, long j, int count)
{
    constexpr int G = group_size<C>;
    const float* conv = a.weights;
    const float* bias = conv + static_cast<long> (a.taps) * C * C;
    const float* mixin = bias + C;
    const float* w1 = mixin + C;
    const float* b1 = w1 + C * C;

    const auto load = [count] (const float* p) { return Tail ? load_tail (p, count) : loadu (p); };
    const auto store = [count] (float* p, const Pk& v) {
        if (Tail)
            store_tail (p, v, count);
        else
            storeu (p, v);
    };

    // The activated tile, read back by the 1x1.
    alignas (64) float act[C][V * kLanes];

    for (int g = 0; g < C; g += G)
    {
        Pk acc[G][V];
        {
            Pk u[V];
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
                u[v] = load (a.condition + j + v * kLanes);
#pragma GCC unroll 8
            for (int o = 0; o < G; ++o)
            {
                const Pk b = set1 (bias[g + o]);
                const Pk w = set1 (mixin[g + o]);
#pragma GCC unroll 8
                for (int v = 0; v < V; ++v)
                    acc[o][v] = fmadd (w, u[v], b);
            }
        }

        // Dilated convolution: each packet of input frames serves G outputs.
        for (int t = 0; t < a.taps; ++t)
        {
            const long back = a.dilation * (a.taps - 1 - t);
            const float* wt = conv + static_cast<long> (t) * C * C + g;
            for (int i = 0; i < C; ++i)
            {
                const float* row = a.input + i * a.input_stride + j - back;
                Pk x[V];
#pragma GCC unroll 8
                for (int v = 0; v < V; ++v)
                    x[v] = load (row + v * kLanes);
                const float* w = wt + i * C;
#pragma GCC unroll 8
                for (int o = 0; o < G; ++o)
                {
                    const Pk wo = set1 (w[o]);
#pragma GCC unroll 8
                    for (int v = 0; v < V; ++v)
                        acc[o][v] = fmadd (wo, x[v], acc[o][v]);
                }
            }
        }

        // LeakyReLU with slope 0.01: max(x, 0.01 x), then into the head sum.
        const Pk slope = set1 (0.01f);
#pragma GCC unroll 8
        for (int o = 0; o < G; ++o)
        {
            float* h = a.head + (g + o) * a.head_stride + j;
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v)
            {
                const Pk y = max_ (acc[o][v], mul (acc[o][v], slope));
                storeu (act[g + o] + v * kLanes, y);
                store (h + v * kLanes, add (load (h + v * kLanes), y));
            }
        }
    }

    // The last layer's residual feeds nothing.
    if (a.output == nullptr)
        return;

    // Residual: input + 1x1 bias + 1x1 of the activated signal.
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
    {
        for (int g = 0; g < C; g += G)
        {
            Pk next[G];
#pragma GCC unroll 8
            for (int o = 0; o < G; ++o)
                next[o] = add (set1 (b1[g + o]), load (a.input + (g + o) * a.input_stride + j + v * kLanes));
#pragma GCC unroll 8
            for (int i = 0; i < C; ++i)
            {
                const Pk x = loadu (act[i] + v * kLanes);
#pragma GCC unroll 8
                for (int o = 0; o < G; ++o)
                    next[o] = fmadd (set1 (w1[i * C + g + o]), x, next[o]);
            }
#pragma GCC unroll 8
            for (int o = 0; o < G; ++o)
                store (a.output + (g + o) * a.output_stride + j + v * kLanes, next[o]);
        }
    }
}

template <int C>
void layer (const LayerArgs& a, int n)
{
    constexpr int V = tile_packets<C>;
    long j = 0;
    for (; j + V * kLanes <= n; j += V * kLanes)
        layer_tile<C, V, false> (a, j, kLanes);
    // The rest in the widest tiles that fit.
    if constexpr (V > 2)
        for (; j + 2 * kLanes <= n; j += 2 * kLanes)
            layer_tile<C, 2, false> (a, j, kLanes);
    for (; j + kLanes <= n; j += kLanes)
        layer_tile<C, 1, false> (a, j, kLanes);
    if (j < n)
        layer_tile<C, 1, true> (a, j, static_cast<int> (n - j));
}

template <bool Tail>
inline void head_tile (int C, int taps, const HeadArgs& a, long j, int count)
{
    const auto load = [count] (const float* p) { return Tail ? load_tail (p, count) : loadu (p); };
    Pk y = set1 (a.bias);
    for (int k = 0; k < taps; ++k)
    {
        const long back = taps - 1 - k;
        for (int i = 0; i < C; ++i)
            y = fmadd (set1 (a.weights[k * C + i]), load (a.head + i * a.head_stride + j - back), y);
    }
    y = mul (y, set1 (a.scale));
    if (Tail)
        store_tail (a.output + j, y, count);
    else
        storeu (a.output + j, y);
}

void process_layer (int channels, const LayerArgs& args, int num_frames)
{
    if (channels == 8)
        layer<8> (args, num_frames);
    else
        layer<3> (args, num_frames);
}

void process_head (int channels, int taps, const HeadArgs& args, int num_frames)
{
    long j = 0;
    for (; j + kLanes <= num_frames; j += kLanes)
        head_tile<false> (channels, taps, args, j, kLanes);
    if (j < num_frames)
        head_tile<true> (channels, taps, args, j, static_cast<int> (num_frames - j));
}
