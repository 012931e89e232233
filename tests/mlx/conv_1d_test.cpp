// The direct 1-d convolution against a double-precision sum computed in the
// test, on both instruction sets, and the promise that no thread count or
// block of output channels changes a bit of any output.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "noise.h"
#include "conv_1d.h"
#include "quantized_affine_kernels.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

struct Case {
    const char* name;
    int64_t N, in, Cin, Cout, k, groups, stride, pad_lo, pad_hi, kernel_dilation, input_dilation;
    bool flip;
};

// Shapes of the audio decoder (transposed upsampling with the kernel flipped,
// 3-tap and 7-tap convolutions) with channel counts that leave tails in the
// 8 lanes and in the blocks of 4 output channels, plus the other parameters.
const Case kCases[] = {
    {"transposed k16 stride 8, 20 inputs", 1, 4, 20, 9, 16, 1, 1, 11, 11, 1, 8, true},
    {"transposed k5 stride 5, 11 inputs", 1, 13, 11, 6, 5, 1, 1, 4, 4, 1, 5, true},
    {"transposed k4 stride 2, 32 to 16", 1, 30, 32, 16, 4, 1, 1, 2, 2, 1, 2, true},
    {"3 taps, 16 to 16", 1, 70, 16, 16, 3, 1, 1, 1, 1, 1, 1, false},
    {"7 taps, 16 to 2", 1, 50, 16, 2, 7, 1, 1, 3, 3, 1, 1, false},
    {"3 taps, 13 to 24 in the lanes", 1, 40, 13, 24, 3, 1, 1, 1, 1, 1, 1, false},
    {"transposed k5 stride 5, 64 to 32 in the lanes", 1, 13, 64, 32, 5, 1, 1, 4, 4, 1, 5, true},
    {"stride 3, kernel dilation 2", 1, 40, 9, 5, 4, 1, 3, 2, 1, 2, 1, false},
    {"stride 2 with input dilation 3", 1, 17, 6, 3, 5, 1, 2, 4, 4, 1, 3, false},
    {"3 groups", 2, 21, 12, 6, 3, 3, 1, 1, 1, 1, 1, false},
    {"2 groups of 8 channels in the lanes", 2, 21, 10, 16, 3, 2, 1, 1, 1, 1, 1, false},
    {"one input channel per group", 1, 33, 5, 5, 3, 5, 1, 1, 1, 1, 1, false},
    {"kernel longer than the input", 1, 2, 8, 3, 7, 1, 1, 3, 3, 1, 1, false},
    {"kernel of 700 taps, fewer rows per task", 1, 800, 3, 2, 700, 1, 1, 0, 0, 1, 1, false},
    {"several row blocks and channel chunks", 2, 150, 8, 37, 3, 1, 1, 1, 1, 1, 1, false},
};

int64_t out_length(const Case& c)
{
    const int64_t spread = (c.in - 1) * c.input_dilation + 1 + c.pad_lo + c.pad_hi;
    const int64_t span = (c.k - 1) * c.kernel_dilation + 1;
    return spread < span ? 0 : (spread - span) / c.stride + 1;
}

using qlmlx::testing::float_noise;

struct Problem {
    Case c;
    std::vector<float> x, w, out;
    Conv1dArgs args() const
    {
        Conv1dArgs a;
        a.x = x.data();
        a.w = w.data();
        a.out = const_cast<float*>(out.data());
        a.N = c.N;
        a.in = c.in;
        a.k = c.k;
        a.out_len = out_length(c);
        a.Cin = c.Cin;
        a.Cout = c.Cout;
        a.groups = c.groups;
        a.stride = c.stride;
        a.pad_lo = c.pad_lo;
        a.kernel_dilation = c.kernel_dilation;
        a.input_dilation = c.input_dilation;
        a.flip = c.flip;
        return a;
    }
};

Problem problem(const Case& c, uint32_t seed)
{
    Problem p{c, float_noise(size_t(c.N * c.in * c.Cin), seed),
              float_noise(size_t(c.Cout * c.k * c.Cin / c.groups), seed + 1),
              std::vector<float>(size_t(c.N * out_length(c) * c.Cout), std::nanf(""))};
    return p;
}

std::vector<float> run(Problem p, Conv1dKernels kernels)
{
    conv_1d(p.args(), kernels);
    return p.out;
}

// The convolution as defined: the input spread out by the input dilation and
// padded, the (flipped) kernel slid over it; with the sum of |terms| each
// output's rounding is measured against.
void reference(const Case& c, const Problem& p, std::vector<double>& want, std::vector<double>& scale)
{
    const int64_t out = out_length(c), cin_g = c.Cin / c.groups, cout_g = c.Cout / c.groups;
    want.assign(size_t(c.N * out * c.Cout), 0.0);
    scale.assign(want.size(), 0.0);
    for (int64_t n = 0; n < c.N; ++n)
        for (int64_t o = 0; o < out; ++o)
            for (int64_t co = 0; co < c.Cout; ++co)
                for (int64_t t = 0; t < c.k; ++t) {
                    const int64_t kt = c.flip ? c.k - 1 - t : t;
                    const int64_t spread = o * c.stride + kt * c.kernel_dilation - c.pad_lo;
                    if (spread < 0 || spread % c.input_dilation != 0 || spread / c.input_dilation >= c.in) continue;
                    const int64_t i = spread / c.input_dilation, g = co / cout_g;
                    for (int64_t ci = 0; ci < cin_g; ++ci) {
                        const double term = double(p.x[size_t((n * c.in + i) * c.Cin + g * cin_g + ci)]) *
                                            double(p.w[size_t((co * c.k + t) * cin_g + ci)]);
                        want[size_t((n * out + o) * c.Cout + co)] += term;
                        scale[size_t((n * out + o) * c.Cout + co)] += std::fabs(term);
                    }
                }
}

TEST(Conv1d, MatchesTheDoubleSumOnBothInstructionSets)
{
    for (const Case& c : kCases)
        for (Conv1dKernels kernels : {Conv1dKernels::portable, Conv1dKernels::best}) {
            SCOPED_TRACE(std::string(c.name) + (kernels == Conv1dKernels::best ? ", best" : ", portable"));
            const Problem p = problem(c, 7);
            ASSERT_GT(out_length(c), 0);
            const std::vector<float> got = run(p, kernels);
            std::vector<double> want, scale;
            reference(c, p, want, scale);
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], want[i], 1e-6 * (scale[i] + 1e-3)) << "output " << i;
        }
}

// Blocks of 16 or 32 channels to an AVX-512 register run each output's chain
// as the AVX2 blocks of 8 or 16 do.
TEST(Conv1d, AvxFiveTwelveBlocksGiveTheAvx2Bits)
{
    if (!cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2 on this processor";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Problem p = problem(c, 9);
        EXPECT_EQ(run(p, Conv1dKernels::avx2), run(p, Conv1dKernels::best));
    }
}

// Weights the caller keeps packed run with the output channels in the lanes
// at any size: the bits of packing on the call where that is done, and the
// double sum where the weights are too large for it (the decoder's first layer).
TEST(Conv1d, WeightsPackedByTheCallerTakeTheLanes)
{
    const Case large{"transposed k16 stride 8, 256 to 128", 1, 4, 256, 128, 16, 1, 1, 11, 11, 1, 8, true};
    for (const Case& c : {kCases[5], kCases[6], large})
        for (Conv1dKernels kernels : {Conv1dKernels::portable, Conv1dKernels::best}) {
            SCOPED_TRACE(std::string(c.name) + (kernels == Conv1dKernels::best ? ", best" : ", portable"));
            const Problem p = problem(c, 13);
            Problem kept = p;
            std::vector<float> packed(size_t(conv_1d_packed_size(p.args())));
            pack_conv_1d_weights(p.args(), packed.data());
            Conv1dArgs a = kept.args();
            a.packed_w = packed.data();
            conv_1d(a, kernels);
            if (c.Cin * c.Cout * c.k < 32768) {
                EXPECT_EQ(kept.out, run(p, kernels));
                continue;
            }
            std::vector<double> want, scale;
            reference(c, p, want, scale);
            for (size_t i = 0; i < kept.out.size(); ++i)
                ASSERT_NEAR(kept.out[i], want[i], 1e-6 * (scale[i] + 1e-3)) << "output " << i;
        }
}

// 1 or 8 threads give the same bits, on both ways of laying out the outputs
// (dot products for 37 channels, the channels in the lanes for 48); and in
// the dot products each output channel computed alone (a 1-channel weight)
// gets the bits it gets inside any block of channels.
TEST(Conv1d, BitsDependOnNeitherChannelBlockNorThreadCount)
{
    const Case wide = kCases[std::size(kCases) - 1];
    Case lanes = wide;
    lanes.Cout = 48;
    lanes.Cin = 13;
    for (const Case& c : {wide, lanes})
        for (Conv1dKernels kernels : {Conv1dKernels::portable, Conv1dKernels::best}) {
            SCOPED_TRACE(std::to_string(c.Cout) +
                         (kernels == Conv1dKernels::best ? " channels, best" : " channels, portable"));
            const Problem p = problem(c, 11);
            ThreadPool::set_shared_size(1);
            const std::vector<float> one = run(p, kernels);
            ThreadPool::set_shared_size(8);
            const std::vector<float> eight = run(p, kernels);
            ASSERT_EQ(one, eight);
            if (c.Cout % 8 == 0) continue;

            const int64_t out = out_length(c), w_row = c.k * c.Cin;
            for (int64_t co = 0; co < c.Cout; ++co) {
                Case single = c;
                single.Cout = 1;
                Problem q = problem(single, 11);
                q.x = p.x;
                q.w.assign(p.w.begin() + co * w_row, p.w.begin() + (co + 1) * w_row);
                const std::vector<float> alone = run(q, kernels);
                for (int64_t r = 0; r < c.N * out; ++r)
                    ASSERT_EQ(alone[size_t(r)], one[size_t(r * c.Cout + co)]) << "channel " << co << " row " << r;
            }
        }
}

}  // namespace
}  // namespace qlmlx::detail
