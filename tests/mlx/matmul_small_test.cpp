// Matmul of a few rows (the attention products of one frame) against a
// double-precision product computed in the test, on both layouts of the
// second operand: as stored, and transposed in place (a key cache read as k^T).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "noise.h"
#include "graph_builder.h"

namespace qlmlx {
namespace {

using testing::GraphBuilder;
using testing::State;
using testing::values;

using testing::float_noise;

TEST(SmallMatmul, MatchesTheDoubleProductOnBothLayouts)
{
    struct Case {
        const char* name;
        Shape a, b;  // b as its input is stored: [..., K, N], or [..., N, K] when transposed
        bool transposed;
    };
    // The row counts run from one to five, and the odd sizes, such as 9 terms and 33 columns,
    // leave remainders after any power-of-two block. Two cases give b a batch dimension of 1, so
    // it must be broadcast.
    const Case cases[] = {
        {"one row, stored b", {1, 64}, {64, 250}, false},
        {"one row per head, transposed b", {8, 1, 64}, {8, 250, 64}, true},
        {"three rows, transposed b, tails in both", {4, 3, 9}, {4, 33, 9}, true},
        {"two rows, stored b, 7 columns", {2, 5}, {5, 7}, false},
        {"four rows, b shared by the batch", {3, 4, 40}, {1, 40, 70}, false},
        {"four rows, transposed b shared by the batch", {3, 4, 40}, {1, 70, 40}, true},
        {"five rows, past the small path", {5, 16}, {16, 12}, false},
        {"a sum of one term", {3, 1}, {1, 20}, false},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t nd = c.a.size();
        const int64_t M = c.a[nd - 2], K = c.a[nd - 1];
        const int64_t N = c.transposed ? c.b[nd - 2] : c.b[nd - 1];
        // With a of [3, 4, 40] and b of [1, 40, 70] this gives 480 / 160 = 3 batches for a and
        // 2800 / 2800 = 1 for b. A plain matrix counts as one batch.
        const int64_t batches = int64_t(shape_size(c.a)) / (M * K), b_batches = int64_t(shape_size(c.b)) / (N * K);
        GraphBuilder g;
        const uint64_t a = g.input(c.a, float32), b = g.input(c.b, float32);
        // The output keeps a's leading dimensions and replaces K by N: [3, 4, 40] becomes [3, 4,
        // 70]. bt is the shape of b after its last two axes are swapped, so both inputs need the
        // same number of dimensions.
        Shape bt = c.b, out(c.a.begin(), c.a.end() - 1);
        out.push_back(int32_t(N));
        std::swap(bt[nd - 1], bt[nd - 2]);
        std::vector<int32_t> perm;
        for (size_t i = 0; i < nd; ++i) perm.push_back(int32_t(i));
        // Swaps the last two axes only: {0, 2, 1} for three dimensions.
        std::swap(perm[nd - 1], perm[nd - 2]);
        const uint64_t rhs = c.transposed ? g.node("Transpose", {b}, State().ints(perm), bt, float32) : b;
        g.output(g.node("Matmul", {a, rhs}, State(), out, float32));
        const auto av = float_noise(shape_size(c.a), seed++), bv = float_noise(shape_size(c.b), seed++);
        const auto got = values<float>(g.build(c.name)(Args{array(av.data(), c.a), array(bv.data(), c.b)})[0]);
        for (int64_t t = 0; t < batches; ++t)
            for (int64_t m = 0; m < M; ++m)
                for (int64_t n = 0; n < N; ++n) {
                    // A shared b has one matrix, which is used again for each batch of a.
                    const int64_t tb = b_batches == 1 ? 0 : t;
                    double want = 0, magnitude = 0;
                    for (int64_t k = 0; k < K; ++k) {
                        // The reference reads b as it is stored, with no transposed copy: element
                        // (k, n) of the logical operand is at row n, column k when transposed, and
                        // at row k, column n otherwise.
                        const double bk =
                            c.transposed ? bv[size_t((tb * N + n) * K + k)] : bv[size_t((tb * K + k) * N + n)];
                        const double term = double(av[size_t((t * M + m) * K + k)]) * bk;
                        want += term;
                        magnitude += std::fabs(term);
                    }
                    // The bound grows with the sum of the absolute terms, not with the result:
                    // terms such as 1 and -0.999 nearly cancel, but their rounding errors do not.
                    // The small constant keeps the bound above zero when all terms are zero.
                    ASSERT_NEAR(got[size_t((t * M + m) * N + n)], want, 1e-6 * magnitude + 1e-30)
                        << "batch " << t << " row " << m << " col " << n;
                }
    }
}

}  // namespace
}  // namespace qlmlx
