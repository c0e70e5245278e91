// The fused layer kernels, written once on a small set of packet operations
// and compiled once per instruction set: the file that includes this one
// provides, in the enclosing namespace, the packet types `Full` and `Half`,
// `lanes<Pk>`, `kRegisters`, `has_masked_moves<Pk>` and the operations used
// below (loadu, load_aligned, storeu, store_aligned, loadu_masked,
// storeu_masked, set1, fmadd, mul, add, min_, max_, div, zero). Not a
// header: no include guard, and nothing here may be used outside the
// including namespace.

// The packet for a column of C rows: the narrower one when it needs no more
// registers (8 channels on a 16-lane unit), so that no lanes are wasted.
template <int C>
using PacketFor = std::conditional_t<(C + lanes<Half> - 1) / lanes<Half> <= (C + lanes<Full> - 1) / lanes<Full>, Half, Full>;

template <int C>
constexpr int packets_per_column = (C + lanes<PacketFor<C>> - 1) / lanes<PacketFor<C>>;

template <int C>
constexpr int padded_rows = packets_per_column<C> * lanes<PacketFor<C>>;

// Frames per tile: as many as the registers hold, up to a limit past which
// longer tiles gained nothing in measurements (12 with 16 registers, 24 with
// 32).
template <int C>
constexpr int tile_frames =
    std::max (1, std::min (kRegisters == 32 ? 24 : 12, (kRegisters - 2 - packets_per_column<C>) / packets_per_column<C>));

// Calls fn(integral_constant<int, i>) for i = 0 .. N-1, unrolled: the
// accumulators are indexed by constants and so stay in registers.
template <class Fn, int... I>
EIGEN_STRONG_INLINE void unroll_impl (Fn&& fn, std::integer_sequence<int, I...>)
{
    (fn (std::integral_constant<int, I> {}), ...);
}
template <int N, class Fn>
EIGEN_STRONG_INLINE void unroll (Fn&& fn)
{
    unroll_impl (fn, std::make_integer_sequence<int, N> {});
}

// Reads and writes of a packet of a column with C rows. The last packet of a
// column that does not fill it is masked, so that nothing outside the column
// is touched; where the vector unit has no masked moves it goes through a
// small buffer instead.
template <int C>
struct Column
{
    using Pk = PacketFor<C>;
    static constexpr int L = lanes<Pk>;
    static constexpr int N = packets_per_column<C>;
    static constexpr int Rest = C - (N - 1) * L;

    template <int k>
    static EIGEN_STRONG_INLINE Pk load (const float* col)
    {
        if constexpr (k + 1 < N || Rest == L)
            return loadu<Pk> (col + k * L);
        else if constexpr (has_masked_moves<Pk>)
            return loadu_masked<Pk> (col + k * L, (1u << Rest) - 1);
        else
        {
            alignas (64) float t[L] = {};
            for (int r = 0; r < Rest; ++r)
                t[r] = col[k * L + r];
            return load_aligned<Pk> (t);
        }
    }
    template <int k>
    static EIGEN_STRONG_INLINE void store (float* col, const Pk& v)
    {
        if constexpr (k + 1 < N || Rest == L)
            storeu (col + k * L, v);
        else if constexpr (has_masked_moves<Pk>)
            storeu_masked (col + k * L, v, (1u << Rest) - 1);
        else
        {
            alignas (64) float t[L];
            store_aligned (t, v);
            for (int r = 0; r < Rest; ++r)
                col[k * L + r] = t[r];
        }
    }
};

// tanh as x P(x^2) / Q(x^2), both of degree 4 in x^2, on inputs clamped to
// +-9 (where tanh is 1 to float precision). The coefficients minimise the
// largest relative error on (0, 9] (2e-8 in exact arithmetic); evaluated in
// float the result is within 4e-7 of tanh. Thirteen operations per packet:
// one fewer than the general layer's tanh, whose accuracy is far beyond what
// float can hold, and no special case for tiny inputs (the quotient tends
// to x there by itself).
struct TanhFn
{
    template <class Pk>
    static EIGEN_STRONG_INLINE Pk apply (const Pk& in, float)
    {
        const Pk x = max_ (min_ (in, set1<Pk> (9.0f)), set1<Pk> (-9.0f));
        const Pk x2 = mul (x, x);
        Pk p = fmadd (x2, set1<Pk> (1.3356568362255546e-08f), set1<Pk> (2.0610458211492277e-05f));
        p = fmadd (x2, p, set1<Pk> (0.0034956718529803308f));
        p = fmadd (x2, p, set1<Pk> (0.13381096196951159f));
        p = fmadd (x2, p, set1<Pk> (0.99999997948767238f));
        p = mul (x, p);
        Pk q = fmadd (x2, set1<Pk> (7.7773384241722399e-07f), set1<Pk> (0.00032857716426885251f));
        q = fmadd (x2, q, set1<Pk> (0.025877300905046558f));
        q = fmadd (x2, q, set1<Pk> (0.46714411811866353f));
        q = fmadd (x2, q, set1<Pk> (1.0f));
        return div (p, q);
    }
};

struct ReLUFn
{
    template <class Pk>
    static EIGEN_STRONG_INLINE Pk apply (const Pk& x, float)
    {
        return max_ (x, zero<Pk>());
    }
};

// Slopes in [0, 1] only: there max(x, s x) is x for x > 0 and s x otherwise.
struct LeakyReLUFn
{
    template <class Pk>
    static EIGEN_STRONG_INLINE Pk apply (const Pk& x, float slope)
    {
        return max_ (x, mul (x, set1<Pk> (slope)));
    }
};

// F frames starting at frame j.
template <int C, int F, class Act>
EIGEN_STRONG_INLINE void tile (const FusedLayer::Args& a, long j)
{
    using Col = Column<C>;
    using Pk = typename Col::Pk;
    constexpr int L = Col::L;
    constexpr int N = Col::N;
    constexpr int P = N * L;

    Pk acc[F][N];
    unroll<N> ([&] (auto k) {
        const Pk b = loadu<Pk> (a.bias + k * L);
        unroll<F> ([&] (auto f) { acc[f][k] = b; });
    });

    // Condition mix-in.
    for (int c = 0; c < a.condition_rows; ++c)
    {
        Pk w[N];
        unroll<N> ([&] (auto k) { w[k] = loadu<Pk> (a.mixin + c * P + k * L); });
        const float* cond = a.condition + j * a.condition_stride + c;
        unroll<F> ([&] (auto f) {
            const Pk s = set1<Pk> (cond[f * a.condition_stride]);
            unroll<N> ([&] (auto k) { acc[f][k] = fmadd (w[k], s, acc[f][k]); });
        });
    }

    // Dilated convolution: every loaded weight column serves F frames.
    for (int t = 0; t < a.taps; ++t)
    {
        const float* x = a.history + (j - a.dilation * (a.taps - 1 - t)) * C;
        const float* wt = a.conv + static_cast<long> (t) * C * P;
        for (int i = 0; i < C; ++i)
        {
            Pk w[N];
            unroll<N> ([&] (auto k) { w[k] = loadu<Pk> (wt + i * P + k * L); });
            unroll<F> ([&] (auto f) {
                const Pk s = set1<Pk> (x[f * C + i]);
                unroll<N> ([&] (auto k) { acc[f][k] = fmadd (w[k], s, acc[f][k]); });
            });
        }
    }

    // Activation, head sum; the activated tile is kept for the 1x1, whose
    // inputs are read back one row at a time.
    alignas (64) float act[F * P];
    float* head = a.head + j * C;
    unroll<F> ([&] (auto f) {
        unroll<N> ([&] (auto k) {
            acc[f][k] = Act::apply (acc[f][k], a.slope);
            store_aligned (act + f * P + k * L, acc[f][k]);
            Col::template store<k> (head + f * C, add (Col::template load<k> (head + f * C), acc[f][k]));
        });
    });

    // Residual output: input + 1x1 bias + 1x1 of the activated tile.
    const float* x0 = a.history + j * C;
    unroll<N> ([&] (auto k) {
        const Pk b = loadu<Pk> (a.b1 + k * L);
        unroll<F> ([&] (auto f) { acc[f][k] = add (b, Col::template load<k> (x0 + f * C)); });
    });
    for (int i = 0; i < C; ++i)
    {
        Pk w[N];
        unroll<N> ([&] (auto k) { w[k] = loadu<Pk> (a.w1 + i * P + k * L); });
        unroll<F> ([&] (auto f) {
            const Pk s = set1<Pk> (act[f * P + i]);
            unroll<N> ([&] (auto k) { acc[f][k] = fmadd (w[k], s, acc[f][k]); });
        });
    }
    float* out = a.output + j * C;
    unroll<F> ([&] (auto f) { unroll<N> ([&] (auto k) { Col::template store<k> (out + f * C, acc[f][k]); }); });
}

template <int C, class Act>
void run (const FusedLayer::Args& a, int n)
{
    constexpr int F = tile_frames<C>;
    long full = n / F * F;
    // Tiles of fewer than 8 frames have too few accumulators to hide the
    // multiply-add latency. Where giving back one full tile lets the rest
    // split into tiles of 8 (64 = 4 x 12 + 2 x 8 rather than 5 x 12 + 4),
    // that is the better split.
    if constexpr (F > 8)
        if ((n - full) % 8 != 0 && (n - full + F) % 8 == 0 && full >= F)
            full -= F;
    long j = 0;
    for (; j < full; j += F)
        tile<C, F, Act> (a, j);
    // The rest in tiles of 8 and halving tiles.
    if constexpr (F > 8)
        for (; j + 8 <= n; j += 8)
            tile<C, 8, Act> (a, j);
    if constexpr (F > 4)
        for (; j + 4 <= n; j += 4)
            tile<C, 4, Act> (a, j);
    if constexpr (F > 2)
        for (; j + 2 <= n; j += 2)
            tile<C, 2, Act> (a, j);
    for (; j < n; ++j)
        tile<C, 1, Act> (a, j);
}

template <int C>
FusedLayer::Kernel kernel_for (Kind kind)
{
    switch (kind)
    {
        case Kind::Tanh: return &run<C, TanhFn>;
        case Kind::ReLU: return &run<C, ReLUFn>;
        case Kind::LeakyReLU: return &run<C, LeakyReLUFn>;
        case Kind::None: break;
    }
    return nullptr;
}

FusedLayer::Kernel find_kernel (int channels, Kind kind)
{
    switch (channels)
    {
        case 4: return kernel_for<4> (kind);
        case 6: return kernel_for<6> (kind);
        case 8: return kernel_for<8> (kind);
        case 12: return kernel_for<12> (kind);
        case 16: return kernel_for<16> (kind);
        case 32: return kernel_for<32> (kind);
        default: return nullptr;
    }
}

int padded_for (int channels)
{
    switch (channels)
    {
        case 4: return padded_rows<4>;
        case 6: return padded_rows<6>;
        case 8: return padded_rows<8>;
        case 12: return padded_rows<12>;
        case 16: return padded_rows<16>;
        case 32: return padded_rows<32>;
        default: return channels;
    }
}
