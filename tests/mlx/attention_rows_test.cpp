// The row loops of attention over a key cache: every instruction set gives
// the portable loops' bits, on widths and key counts that leave tails in the
// vector lanes and in the blocks of keys, and the sums stay near the exact ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "attention_rows.h"
#include "noise.h"

namespace qlmlx::detail {
namespace {

using testing::float_noise;

struct Case {
    const char* name;
    int64_t keys, width;
};

const Case kCases[] = {
    {"a temporal layer's head: 250 keys of 64", 250, 64},
    {"a depth level's 12 keys", 12, 64},
    {"one key", 1, 64},
    {"a block of keys and a tail, width with a tail of 13", 19, 77},
    {"width under one register", 9, 5},
    {"width of 8: the upper lanes empty", 17, 8},
    {"wide values: blocks of 128 and 64 and a tail", 33, 200},
};

const AttentionKernels kVectorSets[] = {AttentionKernels::avx2, AttentionKernels::avx512};

const char* name_of(AttentionKernels k) { return k == AttentionKernels::avx2 ? "avx2" : "avx512"; }

bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(AttentionRows, KeyDotsGiveThePortableBitsNearTheExactSums)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto q = float_noise(size_t(c.width), 3);
        const auto keys = float_noise(size_t(c.keys * c.width), 4);
        std::vector<float> want(size_t(c.keys));
        key_dots(q.data(), keys.data(), c.keys, c.width, want.data(), AttentionKernels::portable);
        for (int64_t j = 0; j < c.keys; ++j) {
            double exact = 0, scale = 0;
            for (int64_t d = 0; d < c.width; ++d) {
                exact += double(q[size_t(d)]) * double(keys[size_t(j * c.width + d)]);
                scale += std::fabs(double(q[size_t(d)]) * double(keys[size_t(j * c.width + d)]));
            }
            ASSERT_NEAR(want[size_t(j)], exact, 1e-6 * (scale + 1e-3)) << "key " << j;
        }
        for (AttentionKernels set : kVectorSets) {
            if (!attention_kernels_available(set)) continue;
            SCOPED_TRACE(name_of(set));
            std::vector<float> got(size_t(c.keys));
            key_dots(q.data(), keys.data(), c.keys, c.width, got.data(), set);
            EXPECT_TRUE(same_bits(got, want));
        }
    }
}

// Zero weights (hidden keys) skip rows holding NaN and infinity.
TEST(AttentionRows, WeightedRowsGiveThePortableBitsAndSkipZeroWeights)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto p = float_noise(size_t(c.keys), 5);
        auto values = float_noise(size_t(c.keys * c.width), 6);
        for (int64_t j = 0; j < c.keys; j += 3) {
            p[size_t(j)] = 0.0f;
            values[size_t(j * c.width)] = std::numeric_limits<float>::quiet_NaN();
            values[size_t(j * c.width + c.width - 1)] = std::numeric_limits<float>::infinity();
        }
        std::vector<float> want(size_t(c.width));
        weighted_rows(p.data(), values.data(), c.keys, c.width, want.data(), AttentionKernels::portable);
        for (int64_t d = 0; d < c.width; ++d) {
            double exact = 0, scale = 0;
            for (int64_t j = 0; j < c.keys; ++j)
                if (p[size_t(j)] != 0.0f) {
                    exact += double(p[size_t(j)]) * double(values[size_t(j * c.width + d)]);
                    scale += std::fabs(double(p[size_t(j)]) * double(values[size_t(j * c.width + d)]));
                }
            ASSERT_NEAR(want[size_t(d)], exact, 1e-6 * (scale + 1e-3)) << "feature " << d;
        }
        for (AttentionKernels set : kVectorSets) {
            if (!attention_kernels_available(set)) continue;
            SCOPED_TRACE(name_of(set));
            std::vector<float> got(size_t(c.width), -1.0f);
            weighted_rows(p.data(), values.data(), c.keys, c.width, got.data(), set);
            EXPECT_TRUE(same_bits(got, want));
        }
    }
}

// Scores minus their top as a softmax meets them: down to where e^x is
// subnormal or 0, hidden keys (-infinity), and NaN.
TEST(AttentionRows, SoftmaxNumeratorsAreNearLibmAndTheSameOnEverySet)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::vector<double> scores;
    for (double x = -760.0; x <= 0.0; x += 0.37) scores.push_back(x);
    for (double x = -2.0; x <= 0.0; x += 1.0 / 1024) scores.push_back(x);
    scores.insert(scores.end(), {-kInf, 0.0, -0.0, -708.5, -745.1, -1e-300, std::nan("")});
    const double top = 1.5;
    const int64_t n = int64_t(scores.size());
    for (int64_t count : {n, n - 3, int64_t(5)}) {
        SCOPED_TRACE(count);
        std::vector<double> want(scores.begin(), scores.begin() + count);
        const double want_sum = softmax_numerators(want.data(), count, top, AttentionKernels::portable);
        double libm_sum = 0;
        for (int64_t j = 0; j < count; ++j) {
            const double x = scores[size_t(j)];
            const double libm = x == -kInf ? 0.0 : std::exp(x - top);
            if (std::isnan(libm)) {
                EXPECT_TRUE(std::isnan(want[size_t(j)]));
                continue;
            }
            libm_sum += libm;
            // One ulp, or the subnormal spacing where the result is that small.
            const double ulp = std::max(std::nextafter(libm, kInf) - libm, 4.9e-324);
            ASSERT_LE(std::fabs(want[size_t(j)] - libm), ulp) << "at " << x;
        }
        if (count < n) {  // the NaN is last
            EXPECT_NEAR(want_sum, libm_sum, 1e-14 * libm_sum);
        }
        for (AttentionKernels set : kVectorSets) {
            if (!attention_kernels_available(set)) continue;
            SCOPED_TRACE(name_of(set));
            std::vector<double> got(scores.begin(), scores.begin() + count);
            const double sum = softmax_numerators(got.data(), count, top, set);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), size_t(count) * sizeof(double)), 0);
            EXPECT_EQ(std::bit_cast<uint64_t>(sum), std::bit_cast<uint64_t>(want_sum));
        }
    }
}

}  // namespace
}  // namespace qlmlx::detail
