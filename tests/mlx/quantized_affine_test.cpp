// The packed-weight products against a double-precision product over the
// dequantized weights, on both instruction sets and any thread count.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "noise.h"
#include "qlmlx/thread_pool.h"
#include "quantized_affine.h"
#include "quantized_affine_kernels.h"

namespace qlmlx::detail {
namespace {

// Random packed weights of rows x cols values with their scales and biases.
struct Weights {
    std::vector<uint32_t> packed;
    std::vector<float> scales, biases;
    int64_t rows = 0, cols = 0;
    int bits = 0, group = 0;

    Weights(int64_t r, int64_t c, int b, int g, uint32_t seed) : rows(r), cols(c), bits(b), group(g)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> scale(0.001f, 0.05f), bias(-0.2f, 0.2f);
        packed.resize(size_t(r * c * b / 32));
        for (uint32_t& w : packed) w = uint32_t(rng());
        for (int64_t i = 0; i < r * c / g; ++i) {
            scales.push_back(scale(rng));
            biases.push_back(bias(rng));
        }
    }
    AffineWeights view() const { return {packed.data(), scales.data(), biases.data(), rows, cols, bits, group}; }
    double at(int64_t r, int64_t c) const
    {
        const int64_t bit = (r * cols + c) * bits;
        uint64_t word = packed[size_t(bit / 32)];
        if (bit % 32 + bits > 32) word |= uint64_t(packed[size_t(bit / 32 + 1)]) << 32;
        const uint64_t q = (word >> (bit % 32)) & ((uint64_t(1) << bits) - 1);
        const size_t g = size_t((r * cols + c) / group);
        return double(scales[g]) * double(q) + double(biases[g]);
    }
};

std::vector<float> random_input(int64_t n, uint32_t seed) { return testing::float_noise(size_t(n), seed); }

// Every set of loops: where the CPU lacks AVX-512, `best` is the AVX2 set
// again, and without AVX2 both are the portable loops.
constexpr AffineKernels kAllKernels[] = {AffineKernels::portable, AffineKernels::avx2, AffineKernels::best};

const char* kernels_name(AffineKernels k)
{
    return k == AffineKernels::portable ? "portable" : k == AffineKernels::avx2 ? "AVX2" : "best";
}

struct Product {
    bool transposed;
    int64_t N, K;
};

// out = x @ W^T (weights [N, K]) or x @ W (weights [K, N]).
std::vector<float> run(AffineKernels kernels, const Product& p, const Weights& w, const std::vector<float>& x,
                       int64_t rows)
{
    std::vector<float> out(size_t(rows * p.N), std::nanf(""));
    (p.transposed ? &affine_qmm_transposed_on : &affine_qmm_plain_on)(kernels, x.data(), w.view(), out.data(), rows);
    return out;
}

// Each output within 1e-5 of its row's sum of |x * w|, the size of the
// rounding a float product of that row may carry.
void expect_matches_reference(const std::vector<float>& got, const Product& p, const Weights& w,
                              const std::vector<float>& x, int64_t rows, const std::string& what)
{
    for (int64_t m = 0; m < rows; ++m)
        for (int64_t n = 0; n < p.N; ++n) {
            double want = 0, magnitude = 0;
            for (int64_t k = 0; k < p.K; ++k) {
                const double term = double(x[size_t(m * p.K + k)]) * (p.transposed ? w.at(n, k) : w.at(k, n));
                want += term;
                magnitude += std::abs(term);
            }
            ASSERT_NEAR(got[size_t(m * p.N + n)], want, 1e-5 * magnitude + 1e-30)
                << what << " at row " << m << " col " << n;
        }
}

struct Case {
    int bits, group;
    bool transposed;
    int64_t N;
};

std::string name(const Case& c)
{
    return std::to_string(c.bits) + " bits, group " + std::to_string(c.group) +
           (c.transposed ? ", [N, K]" : ", [K, N]") + ", N " + std::to_string(c.N);
}

std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (int bits = 1; bits <= 8; ++bits)
        for (int group : {32, 64, 128})
            for (bool transposed : {true, false})
                // Odd and even column counts; past one thread block of 64 columns.
                for (int64_t N :
                     transposed ? std::vector<int64_t>{67, 130} : std::vector<int64_t>{3 * group, 2 * group})
                    cases.push_back({bits, group, transposed, N});
    // Groups that are not a multiple of 8 values.
    for (const Case& c : {Case{8, 12, true, 5}, Case{8, 12, false, 36}, Case{4, 12, true, 9}, Case{4, 12, false, 24},
                          Case{2, 20, true, 3}, Case{2, 20, false, 80}})
        cases.push_back(c);
    return cases;
}

class QuantizedAffine : public ::testing::TestWithParam<Case> {};

TEST_P(QuantizedAffine, MatchesTheDequantizedProductForEveryRowCount)
{
    const Case c = GetParam();
    const int64_t K = 256 % c.group == 0 ? 256 : 8 * c.group;
    const Product p{c.transposed, c.N, K};
    const Weights w = c.transposed ? Weights(c.N, K, c.bits, c.group, 7) : Weights(K, c.N, c.bits, c.group, 7);
    const std::vector<float> x = random_input(33 * K, 11);
    for (int64_t rows : {1, 3, 8, 9, 33})
        for (AffineKernels kernels : kAllKernels)
            expect_matches_reference(run(kernels, p, w, x, rows), p, w, x, rows,
                                     name(c) + ", " + kernels_name(kernels) + ", rows " + std::to_string(rows));
}

INSTANTIATE_TEST_SUITE_P(Layouts, QuantizedAffine, ::testing::ValuesIn(all_cases()));

// The 4-bit weights stored [N, K] of every linear layer: each row count takes
// its own register tile and column tails leave partial tiles; odd group counts
// end on a group that is not a pair.
TEST(QuantizedAffineFourBit, EveryTileMatchesTheDequantizedProduct)
{
    struct Shape {
        const char* name;
        int64_t N, K;
        int group;
    };
    const Shape shapes[] = {
        {"3 groups of 64, 67 columns", 67, 192, 64},
        {"5 groups of 32, 130 columns", 130, 160, 32},
        {"3 groups of 128, 9 columns", 9, 384, 128},
        {"one group of 16, 6 columns", 6, 16, 16},
        // Whole 128-value lines: the AVX-512 word loops where the CPU has them.
        {"2 lines in groups of 64, 67 columns", 67, 256, 64},
        {"3 lines in groups of 32, 13 columns", 13, 384, 32},
        {"1 line, one group of 128, 5 columns", 5, 128, 128},
        {"4 lines in groups of 16, 11 columns", 11, 512, 16},
        // The lengths whose tiles are compiled for groups of 64.
        {"4 lines in groups of 64, 19 columns", 19, 512, 64},
        {"6 lines in groups of 64, 19 columns", 19, 768, 64},
        {"8 lines in groups of 64, 19 columns", 19, 1024, 64},
        {"16 lines in groups of 64, 19 columns", 19, 2048, 64},
    };
    for (const Shape& s : shapes) {
        const Product p{true, s.N, s.K};
        const Weights w(s.N, s.K, 4, s.group, 17);
        const std::vector<float> x = random_input(33 * s.K, 19);
        for (int64_t rows : {1, 2, 3, 4, 5, 6, 7, 33})
            for (AffineKernels kernels : kAllKernels)
                expect_matches_reference(
                    run(kernels, p, w, x, rows), p, w, x, rows,
                    std::string(s.name) + ", " + kernels_name(kernels) + ", rows " + std::to_string(rows));
    }
}

// Rows that are not whole 128-value lines take AVX-512 loops that hold two
// columns of the AVX2 loop per register, so they give its bits: in full tiles,
// a lone pair, an odd last column, any rows.
TEST(QuantizedAffineFourBit, WideLoopsGiveTheAvx2Bits)
{
    if (!affine_avx512_kernels_available()) GTEST_SKIP() << "this CPU has no AVX-512";
    const struct {
        int64_t N, K;
        int group;
    } shapes[] = {{8, 64, 64}, {13, 192, 64}, {67, 160, 32}, {6, 16, 16}, {1030, 320, 64}, {3, 384 + 64, 64}};
    for (const auto& s : shapes) {
        const Product p{true, s.N, s.K};
        const Weights w(s.N, s.K, 4, s.group, 23);
        const std::vector<float> x = random_input(33 * s.K, 29);
        for (int64_t rows : {1, 2, 3, 4, 5, 7, 9, 33}) {
            const std::vector<float> avx2 = run(AffineKernels::avx2, p, w, x, rows);
            const std::vector<float> wide = run(AffineKernels::best, p, w, x, rows);
            EXPECT_EQ(std::memcmp(avx2.data(), wide.data(), avx2.size() * sizeof(float)), 0)
                << s.N << " x " << s.K << ", group " << s.group << ", rows " << rows;
        }
    }
}

TEST(QuantizedAffineDequantize, GivesScaleTimesCodePlusBias)
{
    for (const Case& c : all_cases()) {
        if (!c.transposed) continue;  // the same stored matrix either way
        const int64_t K = 256 % c.group == 0 ? 256 : 8 * c.group;
        const Weights w(c.N, K, c.bits, c.group, 13);
        for (AffineKernels kernels : kAllKernels) {
            std::vector<float> out(size_t(c.N * K), std::nanf(""));
            affine_dequantize_on(kernels, w.view(), out.data());
            for (int64_t r = 0; r < c.N; ++r)
                for (int64_t k = 0; k < K; ++k)
                    ASSERT_NEAR(out[size_t(r * K + k)], w.at(r, k), 1e-6 * (1 + std::abs(w.at(r, k))))
                        << name(c) << " at " << r << ", " << k;
        }
    }
}

// Rounding the product and the sum apart, as a recorded chain does, gives the
// portable loops' bits (which never fuse them) on every width and group.
TEST(QuantizedAffineDequantize, UnfusedGivesThePortableBits)
{
    for (const Case& c : all_cases()) {
        if (!c.transposed) continue;
        const int64_t K = 256 % c.group == 0 ? 256 : 8 * c.group;
        const Weights w(c.N, K, c.bits, c.group, 31);
        std::vector<float> portable(size_t(c.N * K)), unfused(size_t(c.N * K), std::nanf(""));
        affine_dequantize_on(AffineKernels::portable, w.view(), portable.data());
        affine_dequantize_unfused(w.view(), unfused.data());
        EXPECT_EQ(std::memcmp(portable.data(), unfused.data(), portable.size() * sizeof(float)), 0) << name(c);
    }
}

// Columns are split across threads without changing any bit, on both sets of loops.
TEST(QuantizedAffineThreads, SameBitsOnOneThreadAndOnEight)
{
    struct Split {
        Product p;
        int bits;
        int64_t rows;
    };
    const Split splits[] = {{{true, 1030, 512}, 4, 1},
                            {{true, 1030, 448}, 4, 3},
                            {{true, 515, 512}, 3, 9},
                            {{false, 1024, 512}, 4, 1},
                            {{false, 640, 512}, 6, 5}};
    for (AffineKernels kernels : kAllKernels) {
        for (const Split& s : splits) {
            const Weights w =
                s.p.transposed ? Weights(s.p.N, s.p.K, s.bits, 64, 3) : Weights(s.p.K, s.p.N, s.bits, 64, 3);
            const std::vector<float> x = random_input(s.rows * s.p.K, 5);
            ThreadPool::set_shared_size(1);
            const std::vector<float> one = run(kernels, s.p, w, x, s.rows);
            ThreadPool::set_shared_size(8);
            const std::vector<float> eight = run(kernels, s.p, w, x, s.rows);
            EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(float)), 0)
                << "N " << s.p.N << " bits " << s.bits << " rows " << s.rows;
        }
    }
    ThreadPool::set_shared_size(4);
}

// A thread's share of the columns starts wherever the split falls, so the
// register tiles fall on other columns; every set of 4-bit loops gives each
// output the same bits wherever its tile starts and whichever tile it is in.
TEST(QuantizedAffineColumns, ASplitAnywhereGivesTheSameBits)
{
    const bool avx2 = affine_vector_kernels_available(), avx512 = affine_avx512_kernels_available();
    const struct {
        const char* name;
        QmmColumns columns;
        bool runs;
    } loops[] = {{"portable", &qmm_transposed_portable, true},
                 {"AVX2", &qmm_transposed_avx2, avx2},
                 {"AVX2 nibbles", &qmm_transposed_nibbles_avx2, avx2},
                 {"AVX-512 nibbles", &qmm_transposed_nibbles_avx512, avx512},
                 {"AVX-512 words", &qmm_transposed_words_avx512, avx512}};
    const int64_t N = 37, K = 256;
    const Weights w(N, K, 4, 64, 41);
    // The loops read x in their own orders; for equal bits any values do.
    const std::vector<float> x = random_input(5 * K, 43), group_sums = random_input(5 * K / 64, 47);
    for (const auto& loop : loops) {
        if (!loop.runs) continue;
        for (int64_t rows = 1; rows <= 5; ++rows) {
            QmmArgs a{x.data(), rows, w.view(), group_sums.data(), nullptr};
            a.x_nibble_order = a.x_word_order = x.data();
            std::vector<float> whole(size_t(rows * N), std::nanf(""));
            a.out = whole.data();
            loop.columns(a, 0, N);
            for (int64_t split : {1, 3, 8, 13, 20, 30}) {
                std::vector<float> parts(size_t(rows * N), std::nanf(""));
                a.out = parts.data();
                loop.columns(a, 0, split);
                loop.columns(a, split, N);
                EXPECT_EQ(std::memcmp(whole.data(), parts.data(), whole.size() * sizeof(float)), 0)
                    << loop.name << ", rows " << rows << ", split at column " << split;
            }
        }
    }
}

// Several products of one x in one loop give each product's own bits, on one
// thread and on eight, whatever the column counts (blocks end inside one
// product and the next begins in the same range).
TEST(QuantizedAffineSiblings, OneLoopGivesEachProductsOwnBits)
{
    const struct {
        const char* name;
        std::vector<int64_t> columns;
        int bits;
        int64_t rows;
    } cases[] = {{"query, key and value", {256, 256, 256}, 4, 3},
                 {"gate and up, one row", {2048, 2048}, 4, 1},
                 {"uneven widths", {13, 1030, 7, 64}, 4, 2},
                 {"three bits", {515, 200}, 3, 3}};
    const int64_t K = 256;
    for (AffineKernels kernels : kAllKernels) {
        for (const auto& c : cases) {
            std::vector<Weights> weights;
            for (size_t j = 0; j < c.columns.size(); ++j)
                weights.emplace_back(c.columns[j], K, c.bits, 64, uint32_t(11 + j));
            const std::vector<float> x = random_input(c.rows * K, 7);
            std::vector<std::vector<float>> alone;
            for (const Weights& w : weights) alone.push_back(run(kernels, {true, w.rows, K}, w, x, c.rows));
            for (unsigned threads : {1u, 8u}) {
                ThreadPool::set_shared_size(threads);
                std::vector<AffineWeights> views;
                std::vector<std::vector<float>> outs;
                for (const Weights& w : weights) {
                    views.push_back(w.view());
                    outs.emplace_back(size_t(c.rows * w.rows), std::nanf(""));
                }
                std::vector<float*> out_list;
                for (std::vector<float>& out : outs) out_list.push_back(out.data());
                affine_qmm_transposed_many(kernels, x.data(), c.rows, views.data(), out_list.data(),
                                           int64_t(views.size()));
                for (size_t j = 0; j < outs.size(); ++j)
                    EXPECT_EQ(std::memcmp(outs[j].data(), alone[j].data(), outs[j].size() * sizeof(float)), 0)
                        << c.name << ", product " << j << ", " << threads << " threads";
            }
        }
    }
    ThreadPool::set_shared_size(4);
}

// Weights whose last byte ends a mapped page: no width reads past its buffer.
TEST(QuantizedAffineBounds, NoReadPastTheLastPackedByte)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(mem) + page, page, PROT_NONE), 0);
    for (int bits = 1; bits <= 8; ++bits)
        for (bool transposed : {true, false}) {
            const Product p{transposed, 32, 64};
            const Weights w = transposed ? Weights(p.N, p.K, bits, 32, 9) : Weights(p.K, p.N, bits, 32, 9);
            const size_t bytes = w.packed.size() * sizeof(uint32_t);
            auto* at_end = reinterpret_cast<uint32_t*>(static_cast<char*>(mem) + page - bytes);
            std::memcpy(at_end, w.packed.data(), bytes);
            AffineWeights view = w.view();
            view.packed = at_end;
            const std::vector<float> x = random_input(p.K, 1);
            for (AffineKernels kernels : kAllKernels) {
                std::vector<float> out(size_t(p.N));
                (transposed ? &affine_qmm_transposed_on : &affine_qmm_plain_on)(kernels, x.data(), view, out.data(), 1);
                expect_matches_reference(out, p, w, x, 1, std::to_string(bits) + " bits");
            }
        }
    munmap(mem, 2 * page);
}

}  // namespace
}  // namespace qlmlx::detail
