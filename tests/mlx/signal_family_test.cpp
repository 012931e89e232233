// Convolution, FFT and RandomBits against direct references in the test: a
// convolution summed term by term, a DFT in double, and Threefry-2x32 written
// out from its definition.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "single_node.h"

namespace qlmlx {
namespace {

using namespace testing;  // NOLINT: the helpers of these tests

// Row-major strides of a shape given as ints.
std::vector<int64_t> strides_of(const std::vector<int64_t>& shape)
{
    std::vector<int64_t> s(shape.size(), 1);
    // The test compares before it decrements, so the body sees d from the last axis down to 1. For
    // {2, 7, 4} this gives {28, 4, 1}, and an empty shape never enters the loop.
    for (size_t d = shape.size(); d-- > 1;) s[d - 1] = s[d] * shape[d];
    return s;
}

// Parameters of one convolution. The vectors carry one entry per spatial axis, so they must have
// equal lengths, and groups must divide both cin and cout.
struct Conv {
    const char* name;
    int64_t n, cin, cout, groups;
    std::vector<int64_t> in, k, stride, lo, hi, kdil, idil;
    bool flip;
};

// out[n, o.., co] = sum over kernel taps t and channels c of the group of
// w'[co, t.., c] * x at input position o*stride - lo + t*kdil, counted on the
// input spread out by idil (holes read as zero); w' is w reversed in every
// spatial axis when flipped.
std::vector<double> conv_reference(const Conv& c, const std::vector<double>& x, const std::vector<double>& w,
                                   std::vector<int64_t>& out)
{
    const size_t d = c.in.size();
    // The spatial output sizes are handed back through this parameter; the caller needs them to
    // build the output shape.
    out.assign(d, 0);
    for (size_t i = 0; i < d; ++i) {
        // Length of the input after idil - 1 holes are put between neighbours and the padding is
        // added. With 4 inputs, a dilation of 8 and padding 11 on both sides it is 25 + 22 = 47,
        // and a kernel of 16 then fits at 47 - 16 + 1 = 32 places.
        const int64_t spread = (c.in[i] - 1) * c.idil[i] + 1 + c.lo[i] + c.hi[i];
        out[i] = (spread - ((c.k[i] - 1) * c.kdil[i] + 1)) / c.stride[i] + 1;
    }
    // Channels come last in the input and output. The weights start with the output channel and
    // end with the input channels of one group, not of the whole input.
    std::vector<int64_t> xs{c.n}, ws{c.cout}, os{c.n};
    for (size_t i = 0; i < d; ++i) xs.push_back(c.in[i]), ws.push_back(c.k[i]), os.push_back(out[i]);
    xs.push_back(c.cin), ws.push_back(c.cin / c.groups), os.push_back(c.cout);
    const auto xst = strides_of(xs), wst = strides_of(ws);
    // The spatial axes are folded into one counter for the taps and one for the outputs, so the
    // same loops serve one, two and three dimensions.
    int64_t taps = 1, outs = 1;
    for (size_t i = 0; i < d; ++i) taps *= c.k[i], outs *= out[i];
    const int64_t cin_g = c.cin / c.groups, cout_g = c.cout / c.groups;
    std::vector<double> res;
    for (int64_t n = 0; n < c.n; ++n)
        for (int64_t o = 0; o < outs; ++o)
            for (int64_t co = 0; co < c.cout; ++co) {
                double sum = 0;
                // Output channels belong to groups in consecutive runs: with 6 channels in 2
                // groups, channel 4 falls into group 4 / 3 = 1.
                const int64_t g = co / cout_g;
                for (int64_t t = 0; t < taps; ++t) {
                    int64_t x_off = n * xst[0], w_off = co * wst[0], orest = o, trest = t;
                    bool hole = false;
                    // Takes the flat counters apart from the last axis to the first: the remainder
                    // is the index on this axis, and the quotient goes on to the next.
                    for (size_t i = d; i-- > 0;) {
                        const int64_t oi = orest % out[i], ti = trest % c.k[i];
                        orest /= out[i];
                        trest /= c.k[i];
                        // Counted from the first real input element, so positions inside the low
                        // padding are negative.
                        const int64_t spread_pos = oi * c.stride[i] - c.lo[i] + ti * c.kdil[i];
                        // With an input dilation of 2, position 3 is a hole and position 4 reads
                        // input 2. Padding on either side counts as a hole too.
                        if (spread_pos < 0 || spread_pos % c.idil[i] != 0 || spread_pos / c.idil[i] >= c.in[i])
                            hole = true;
                        x_off += (spread_pos / c.idil[i]) * xst[i + 1];
                        // Flipping mirrors the tap index on each axis: in a kernel of 4, tap 0
                        // reads weight 3.
                        w_off += (c.flip ? c.k[i] - 1 - ti : ti) * wst[i + 1];
                    }
                    // Must come before the sum, because for a hole x_off may point outside the
                    // input or at an unrelated element.
                    if (hole) continue;
                    // The weights count channels from 0 within the group, while the input has to
                    // skip the g * cin_g channels of the groups before it.
                    for (int64_t ci = 0; ci < cin_g; ++ci)
                        sum += w[size_t(w_off + ci)] * x[size_t(x_off + g * cin_g + ci)];
                }
                // The loops run over batch, position and channel in that order, so appending
                // yields the row-major layout of the kernel's output.
                res.push_back(sum);
            }
    return res;
}

std::vector<int32_t> i32s(const std::vector<int64_t>& v) { return std::vector<int32_t>(v.begin(), v.end()); }

// Each case runs in float32 and bfloat16 on fresh noise, with the output shape taken from the
// reference.
TEST(SignalFamily, ConvolutionMatchesADirectSumInOneTwoAndThreeDimensions)
{
    // The transposed cases keep a window step of 1 and express their stride as input dilation,
    // with the kernel flipped.
    const Conv cases[] = {
        {"1-d strided, padded, grouped", 2, 4, 6, 2, {7}, {3}, {2}, {1}, {2}, {1}, {1}, false},
        {"1-d transposed (input dilation, flip)", 1, 3, 2, 1, {5}, {4}, {1}, {3}, {3}, {1}, {2}, true},
        {"1-d kernel dilation", 1, 2, 3, 1, {9}, {3}, {1}, {0}, {0}, {3}, {1}, false},
        // The audio decoder's upsampling: every output phase, taps that reach
        // no input near the ends, a batch and groups.
        {"1-d transposed, stride 8, kernel 16, batch 2", 2, 6, 5, 1, {4}, {16}, {1}, {11}, {11}, {1}, {8}, true},
        {"1-d transposed, stride 6, grouped, uneven padding", 1, 4, 6, 2, {5}, {12}, {1}, {9}, {10}, {1}, {6}, true},
        {"1-d transposed, stride 5, kernel 5, no padding", 1, 3, 2, 1, {3}, {5}, {1}, {0}, {0}, {1}, {5}, true},
        {"1-d stride 3, dilated, padded, batch 2", 2, 3, 4, 1, {11}, {5}, {3}, {2}, {1}, {2}, {1}, false},
        {"1-d, 300 outputs over several blocks of rows", 1, 2, 3, 1, {300}, {3}, {1}, {1}, {1}, {1}, {1}, false},
        {"1-d transposed, stride 2, 300 outputs per phase", 1, 3, 2, 1, {300}, {4}, {1}, {2}, {2}, {1}, {2}, true},
        {"2-d mixed", 1, 2, 4, 2, {5, 6}, {3, 2}, {1, 2}, {0, 1}, {2, 0}, {2, 1}, {1, 1}, false},
        {"2-d depthwise transposed", 2, 3, 3, 3, {3, 4}, {2, 3}, {1, 1}, {1, 2}, {1, 2}, {1, 1}, {2, 3}, true},
        {"3-d", 1, 2, 2, 1, {3, 4, 3}, {2, 2, 2}, {1, 2, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {2, 1, 1}, false},
        {"3-d grouped flipped",
         1,
         4,
         2,
         2,
         {2, 3, 3},
         {1, 2, 2},
         {2, 1, 1},
         {0, 0, 1},
         {1, 1, 0},
         {1, 2, 1},
         {1, 1, 1},
         true},
    };
    int seed = 1;
    for (const auto& c : cases)
        for (Dtype d : {float32, bfloat16}) {
            SCOPED_TRACE(std::string(c.name) + " " + dtype_name(d));
            Shape xs{int32_t(c.n)}, ws{int32_t(c.cout)};
            for (size_t i = 0; i < c.in.size(); ++i) xs.push_back(int32_t(c.in[i])), ws.push_back(int32_t(c.k[i]));
            xs.push_back(int32_t(c.cin));
            ws.push_back(int32_t(c.cin / c.groups));
            // The reference reads its operands back from these arrays, so rounding them to the
            // tested dtype does not count as an error of the kernel.
            const array x = make(noise(shape_size(xs), uint32_t(seed++)), xs, d);
            const array w = make(noise(shape_size(ws), uint32_t(seed++)), ws, d);
            std::vector<int64_t> out;
            const auto want = conv_reference(c, doubles(x), doubles(w), out);
            Shape os{int32_t(c.n)};
            for (int64_t o : out) os.push_back(int32_t(o));
            os.push_back(int32_t(c.cout));
            const State state = State()
                                    .ints(i32s(c.stride))
                                    .ints(i32s(c.lo))
                                    .ints(i32s(c.hi))
                                    .ints(i32s(c.kdil))
                                    .ints(i32s(c.idil))
                                    .i32(int32_t(c.groups))
                                    .boolean(c.flip);
            const auto got = doubles(run_node("Convolution", {x, w}, state, os, d));
            ASSERT_EQ(got.size(), want.size());
            // bfloat16 keeps 8 significant bits, so rounding alone exceeds a float32 bound. The
            // bound grows with the expected value but never drops below tol, which keeps sums near
            // zero from failing.
            const double tol = d == float32 ? 1e-5 : 0.05;
            for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol * (1 + std::fabs(want[i]))) << i;
        }
}

// The three orders MLX has stored the convolution parameters in over its
// versions describe the same convolution.
TEST(SignalFamily, ConvolutionReadsEveryStoredParameterOrder)
{
    const array x = make(noise(2 * 9 * 2, 5), {2, 9, 2}, float32), w = make(noise(3 * 3 * 2, 6), {3, 3, 2}, float32);
    // Takes the state by value, so each layout appends the shared fields to its own copy.
    const auto tail = [](State s) {
        return s.ints({2}).ints({1}).i32(1).boolean(false);
    };  // kernel dilation, input dilation, groups, flip
    struct Layout {
        const char* version;
        State state;
    };
    // The stride 2 differs from the padding 1 so that a mixed-up order shows. Reading the second
    // layout in the order of the first would mean stride 1 and padding 1 and 2, hence 8 outputs in
    // place of 4.
    const Layout layouts[] = {
        {"0.32.2", tail(State().ints({2}).ints({1}).ints({1}))},  // strides, padding low, padding high
        {"0.26.0", tail(State().ints({1}).ints({1}).ints({2}))},  // padding low, padding high, strides
        {"0.25.0", tail(State().ints({1}).ints({2}))},            // padding, strides
    };
    std::vector<int64_t> out;
    const auto want =
        conv_reference({"", 2, 2, 3, 1, {9}, {3}, {2}, {1}, {1}, {2}, {1}, false}, doubles(x), doubles(w), out);
    // The run below has the output length 4 written into its shape: (9 + 2 - 5) / 2 + 1, where 5
    // is the extent of the dilated kernel.
    ASSERT_EQ(out, (std::vector<int64_t>{4}));
    for (const auto& l : layouts) {
        const auto got = doubles(run_node("Convolution", {x, w}, l.state, {2, 4, 3}, float32, l.version));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << l.version << " " << i;
    }
}

using cd = std::complex<double>;

// One axis of a DFT, in place over a row-major array; sign -1 forward.
void dft_axis(std::vector<cd>& a, const Shape& shape, int axis, int sign)
{
    // An element is addressed as (o * n + k) * inner + i, where inner counts the elements behind
    // the axis and outer the blocks in front of it. Shape {2, 3, 5} along axis 1 has n = 3, inner
    // = 5 and outer = 2.
    const int64_t n = shape[size_t(axis)];
    int64_t inner = 1;
    for (size_t d = size_t(axis) + 1; d < shape.size(); ++d) inner *= shape[d];
    const int64_t outer = int64_t(a.size()) / (n * inner);
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t i = 0; i < inner; ++i) {
            // The line is copied out first because each result needs the untouched values of the
            // whole line; res starts at zero and collects the sums.
            std::vector<cd> row(static_cast<size_t>(n)), res(static_cast<size_t>(n));
            for (int64_t k = 0; k < n; ++k) row[size_t(k)] = a[size_t((o * n + k) * inner + i)];
            // Reducing f * t modulo n leaves the root of unity unchanged and keeps the angle
            // within one turn, where sine and cosine lose less precision.
            for (int64_t f = 0; f < n; ++f)
                for (int64_t t = 0; t < n; ++t)
                    res[size_t(f)] += row[size_t(t)] * std::polar(1.0, sign * 2 * M_PI * double(f * t % n) / double(n));
            // Only the inverse divides by n. Applied to several axes, the factors multiply to the
            // number of elements transformed.
            for (int64_t k = 0; k < n; ++k)
                a[size_t((o * n + k) * inner + i)] = sign > 0 ? res[size_t(k)] / double(n) : res[size_t(k)];
        }
}

// Real signal of length n from its first n/2+1 Fourier coefficients; the
// imaginary parts of the zero and Nyquist terms cannot contribute.
std::vector<double> real_inverse(const std::vector<cd>& half, int64_t n)
{
    std::vector<double> x(static_cast<size_t>(n));
    for (int64_t t = 0; t < n; ++t) {
        double s = half[0].real();
        // For a real signal, coefficient n - k is the conjugate of k, so each pair adds twice a
        // real part. n = 6 pairs k = 1 and 2 and leaves 3 for the next line, while n = 7 pairs 1
        // to 3 and leaves nothing.
        for (int64_t k = 1; 2 * k < n; ++k)
            s += 2 * (half[size_t(k)] * std::polar(1.0, 2 * M_PI * double(k * t % n) / double(n))).real();
        // At the Nyquist term of an even length the root of unity is +1 and -1 in turn, so its
        // real part enters once with alternating sign.
        if (n % 2 == 0) s += half[size_t(n / 2)].real() * (t % 2 ? -1 : 1);
        x[size_t(t)] = s / double(n);
    }
    return x;
}

State fft_state(const std::vector<int64_t>& axes, bool inverse, bool real)
{
    State s;
    const uint64_t count = axes.size();
    // The count and the axes are 64-bit fields, stored as two 32-bit halves with the low one
    // first.
    s.i32(int32_t(count)).i32(0);
    // The high half repeats the sign, so axis -1 is stored as two words of all ones and reads back
    // as -1.
    for (int64_t a : axes) s.i32(int32_t(a)).i32(a < 0 ? -1 : 0);
    return s.boolean(inverse).boolean(real);
}

array complex_array(const std::vector<cd>& v, const Shape& shape)
{
    // Narrows each value to single precision, so a caller that compares closely rounds its own
    // copy first.
    std::vector<complex64_t> f(v.begin(), v.end());
    return array(f.data(), shape);
}

TEST(SignalFamily, ComplexFftMatchesANaiveDft)
{
    struct Case {
        Shape shape;
        std::vector<int64_t> axes;
        bool inverse;
    };
    const Case cases[] = {
        {{3, 8}, {1}, false}, {{3, 8}, {0, 1}, false},     {{3, 8}, {1}, true},          {{3, 8}, {1, 0}, true},
        {{5, 6}, {0}, false}, {{2, 3, 5}, {-1, 0}, false}, {{2, 3, 5}, {0, 1, 2}, true}, {{7}, {0}, true},
    };
    uint32_t seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(shape_to_string(c.shape) + " axes " + std::to_string(c.axes.size()) +
                     (c.inverse ? " inverse" : ""));
        const auto re = noise(shape_size(c.shape), seed++), im = noise(shape_size(c.shape), seed++);
        std::vector<cd> z(re.size());
        for (size_t i = 0; i < z.size(); ++i) z[i] = {re[i], im[i]};
        // Rounded to the single precision the kernel receives.
        for (auto& v : z) v = cd(float(v.real()), float(v.imag()));
        std::vector<cd> want = z;
        // Adding the rank before the remainder turns a negative axis into a position: -1 with rank
        // 3 becomes 2. The reference transforms one axis after another, in the order listed.
        for (int64_t a : c.axes)
            dft_axis(want, c.shape, int((a + int64_t(c.shape.size())) % int64_t(c.shape.size())), c.inverse ? 1 : -1);
        const auto got = values<complex64_t>(
            run_node("FFT", {complex_array(z, c.shape)}, fft_state(c.axes, c.inverse, false), c.shape, complex64));
        // Each output sums over many inputs, so the allowed error is scaled by the number of
        // elements.
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_LT(std::abs(cd(got[i]) - want[i]), 1e-5 * double(want.size())) << i;
    }
}

TEST(SignalFamily, RealFftAndItsInverseMatchANaiveDft)
{
    // rfft: a real transform along the last listed axis, complex along the rest.
    struct Forward {
        Shape shape;
        std::vector<int64_t> axes;
    };
    uint32_t seed = 99;
    for (const auto& c :
         {Forward{{4, 6}, {1}}, Forward{{4, 6}, {0, 1}}, Forward{{5, 3}, {1, 0}}, Forward{{2, 3, 7}, {-1}}}) {
        SCOPED_TRACE(shape_to_string(c.shape) + " rfft over " + std::to_string(c.axes.size()) + " axes");
        const array x = make(noise(shape_size(c.shape), seed++), c.shape, float32);
        const auto xs = doubles(x);
        std::vector<cd> full(xs.begin(), xs.end());
        const int rank = int(c.shape.size());
        // The reference runs a full complex transform over the listed axes; the half that the real
        // transform leaves out is skipped during the comparison.
        for (int64_t a : c.axes) dft_axis(full, c.shape, int((a + rank) % rank), -1);
        const int last = int((c.axes.back() + rank) % rank);
        Shape out = c.shape;
        // The axis listed last is the one cut to n / 2 + 1, wherever it lies in the shape: {5, 3}
        // over axes {1, 0} gives {3, 3}.
        out[size_t(last)] = c.shape[size_t(last)] / 2 + 1;
        const auto got = values<complex64_t>(run_node("FFT", {x}, fft_state(c.axes, false, true), out, complex64));
        size_t i = 0;
        for (size_t f = 0; f < full.size(); ++f) {
            // Recovers the index of element f along the halved axis by peeling off the dimensions
            // from the last to the first.
            size_t rest = f, pos_last = 0;
            for (int d = rank; d-- > 0;) {
                if (d == last) pos_last = rest % size_t(c.shape[size_t(d)]);
                rest /= size_t(c.shape[size_t(d)]);
            }
            // Skipping the dropped half keeps the remaining elements in row-major order, so i can
            // simply step through the kernel's output.
            if (pos_last >= size_t(out[size_t(last)])) continue;
            EXPECT_LT(std::abs(cd(got[i++]) - full[f]), 1e-5 * double(full.size())) << f;
        }
        // Confirms that the comparison used up the whole output and did not stop short.
        EXPECT_EQ(i, got.size());
    }

    // irfft of a [4, m] spectrum to n real samples along the last axis, after an
    // inverse complex transform along axis 0 when both axes are listed.
    for (int64_t n : {6, 7})
        for (bool both : {false, true}) {
            SCOPED_TRACE("irfft n=" + std::to_string(n) + (both ? " over both axes" : ""));
            // Lengths 6 and 7 both have 4 coefficients, so the spectrum alone cannot tell them
            // apart; the requested output shape has to.
            const int32_t m = int32_t(n / 2 + 1);
            const Shape in_shape{4, m};
            // The noise also puts imaginary parts into the zero and Nyquist terms, so a kernel
            // that let them contribute would fail.
            const auto re = noise(size_t(4 * m), seed++), im = noise(size_t(4 * m), seed++);
            std::vector<cd> z(re.size());
            for (size_t i = 0; i < z.size(); ++i) z[i] = {float(re[i]), float(im[i])};
            std::vector<cd> stage = z;
            // The complex axis has to come first, because the real step keeps only real samples
            // and the phases would be lost.
            if (both) dft_axis(stage, in_shape, 0, 1);
            const std::vector<int64_t> axes = both ? std::vector<int64_t>{0, 1} : std::vector<int64_t>{1};
            const auto got = values<float>(
                run_node("FFT", {complex_array(z, in_shape)}, fft_state(axes, true, true), {4, int32_t(n)}, float32));
            for (int r = 0; r < 4; ++r) {
                const auto want = real_inverse(std::vector<cd>(stage.begin() + r * m, stage.begin() + (r + 1) * m), n);
                for (int64_t t = 0; t < n; ++t)
                    EXPECT_NEAR(got[size_t(r * n + t)], want[size_t(t)], 1e-5) << r << "," << t;
            }
        }
}

// r must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined; the rotations
// used here run from 6 to 29.
uint32_t rotl(uint32_t v, int r) { return (v << r) | (v >> (32 - r)); }

// Mixes a two-word counter with a two-word key into two output words, with unsigned additions that
// wrap modulo 2^32 as the method requires. Five groups of four rounds make 20, and the two rows of
// rotations take turns between groups.
std::pair<uint32_t, uint32_t> threefry(uint32_t k0, uint32_t k1, uint32_t c0, uint32_t c1)
{
    const uint32_t ks[3] = {k0, k1, k0 ^ k1 ^ 0x1BD11BDAu};
    static constexpr int kRotations[2][4] = {{13, 15, 26, 6}, {17, 29, 16, 24}};
    uint32_t x0 = c0 + k0, x1 = c1 + k1;
    for (uint32_t g = 0; g < 5; ++g) {
        for (int r : kRotations[g % 2]) {
            x0 += x1;
            // Uses x0 after the addition above, so these two lines cannot trade places.
            x1 = rotl(x1, r) ^ x0;
        }
        // The key goes in again after each group, moved on by one word each time; the group number
        // added below keeps the injections distinct when the words are equal.
        x0 += ks[(g + 1) % 3];
        x1 += ks[(g + 2) % 3] + g + 1;
    }
    return {x0, x1};
}

// The bytes one key contributes: W words from counter pairs, cut at B bytes.
std::vector<uint8_t> key_block(uint32_t k0, uint32_t k1, size_t bytes)
{
    // A partly used last word still counts as a word. For 9 bytes there are 3 words, so h = 1 and
    // odd = 1.
    const size_t words = (bytes + 3) / 4, h = words / 2, odd = words % 2;
    std::vector<uint32_t> w(words);
    for (size_t j = 0; j < h; ++j) {
        // The first output word fills the front half and the second the back half. With 3 words,
        // the counter pair (0, 2) fills words 0 and 2 and leaves the middle one open.
        const auto [a, b] = threefry(k0, k1, uint32_t(j), uint32_t(j + h + odd));
        w[j] = a;
        w[j + h + odd] = b;
    }
    // The middle word of an odd count has no partner: its counter is paired with 0 and the second
    // output word is discarded.
    if (odd) w[h] = threefry(k0, k1, uint32_t(h), 0).first;
    std::vector<uint8_t> out(words * 4);
    std::memcpy(out.data(), w.data(), out.size());
    // Cuts the last word to the bytes asked for, so 9 bytes keep a single byte of the third word.
    out.resize(bytes);
    return out;
}

TEST(SignalFamily, RandomBitsMatchThreefryForEveryWidthAndWordCount)
{
    EXPECT_EQ(threefry(0, 0, 0, 0).first, 1797259609u);  // the reference itself, against a known value
    struct Case {
        Shape key_shape, shape;
        int width;
    };
    const Case cases[] = {
        {{2}, {}, 1},
        {{2}, {3}, 1},
        {{2}, {7}, 2},
        {{2}, {5}, 4},
        {{2}, {4, 4}, 4},
        {{3, 2}, {3, 5}, 1},
        {{3, 2}, {3, 9}, 1},
        {{3, 2}, {3, 3}, 2},
        {{3, 2}, {3, 5}, 2},
        {{3, 2}, {3, 1}, 4},
        {{3, 2}, {3, 4}, 4},
        {{3, 2}, {3, 5}, 4},
        {{2, 2}, {2, 2, 3}, 4},
        // Eight counters at a time, then one: a frame's draw, tails, and a cut last word.
        {{2}, {1024}, 4},
        {{2}, {37}, 4},
        {{2}, {62}, 1},
        {{3, 2}, {3, 133}, 2},
    };
    // Cases with one key use the first pair and cases with two use the first two. The pairs
    // include a zero word and a word of all ones.
    std::vector<uint32_t> keys{0x12345678u, 0x9abcdef0u, 0u, 1u, 0xffffffffu, 42u};
    for (const auto& c : cases) {
        SCOPED_TRACE(shape_to_string(c.key_shape) + " -> " + shape_to_string(c.shape) + " width " +
                     std::to_string(c.width));
        const array key(keys.data(), c.key_shape);
        // The output bytes are shared evenly among the keys. Shape {3, 5} at width 1 has 15 bytes
        // for 3 keys, so each key supplies 5: one whole word and one byte of a second.
        const size_t nkeys = key.size() / 2, total = shape_size(c.shape) * size_t(c.width), block = total / nkeys;
        std::vector<uint8_t> want;
        for (size_t k = 0; k < nkeys; ++k) {
            // Counters start again at 0 for each key, so the blocks are independent and are joined
            // in key order.
            const auto b = key_block(keys[2 * k], keys[2 * k + 1], block);
            want.insert(want.end(), b.begin(), b.end());
        }
        const Dtype out = c.width == 4 ? uint32 : c.width == 2 ? uint16 : uint8;
        const array bits =
            run_node("RandomBits", {key},
                     State().ints(std::vector<int32_t>(c.shape.begin(), c.shape.end())).i32(c.width), c.shape, out);
        std::vector<uint8_t> got(bits.nbytes());
        // Comparing raw bytes lets one reference serve the three widths.
        std::memcpy(got.data(), bits.raw(), got.size());
        EXPECT_EQ(got, want);
    }
}

// An operand or a result without elements must pass through the kernels and still yield an output
// of the requested size.
TEST(SignalFamily, ZeroSizeOperands)
{
    // With a kernel of 2, stride 1 and no padding, a length of 5 gives 4; the empty batch must not
    // disturb the other dimensions.
    const State conv = State().ints({1}).ints({0}).ints({0}).ints({1}).ints({1}).i32(1).boolean(false);
    EXPECT_EQ(run_node("Convolution", {array::empty({0, 5, 2}, float32), array::empty({3, 2, 2}, float32)}, conv,
                       {0, 4, 3}, float32)
                  .shape(),
              (Shape{0, 4, 3}));
    EXPECT_EQ(
        run_node("FFT", {array::empty({0, 8}, complex64)}, fft_state({1}, false, false), {0, 8}, complex64).shape(),
        (Shape{0, 8}));
    EXPECT_EQ(run_node("FFT", {array::empty({0, 8}, float32)}, fft_state({1}, false, true), {0, 5}, complex64).shape(),
              (Shape{0, 5}));
    const std::vector<uint32_t> key{1, 2};
    EXPECT_EQ(run_node("RandomBits", {array(key.data(), {2})}, State().ints({0, 3}).i32(4), {0, 3}, uint32).size(), 0u);
}

}  // namespace
}  // namespace qlmlx
