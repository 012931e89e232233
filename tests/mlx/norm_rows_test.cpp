// RMS norm rows: the vector loops give the portable loops' bits at every row
// length (vector runs and tails), for ordinary values and for values that
// overflow a float32 square, NaNs, infinities, zeros of both signs and
// subnormals, and both match the norm's formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "noise.h"
#include "norm_rows.h"

namespace qlmlx {
namespace {

using detail::NormKernels;

TEST(NormRows, VectorLoopsGiveThePortableBits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int64_t rows, d;
        std::vector<float> specials;  // written over the first values of row 0
        float eps = 1e-5f;
    };
    const Case cases[] = {
        {"a depth row", 3, 256, {}},
        {"a temporal row", 1, 512, {}},
        {"one value", 2, 1, {}},
        {"shorter than a run", 2, 3, {}},
        {"runs and a tail", 2, 7, {}},
        {"long row, odd tail", 2, 513, {}},
        {"squares past float32", 1, 64, {3e20f, -2e25f, 1e30f}},
        {"zeros of both signs, no eps", 1, 9, {0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f}, 0.0f},
        {"subnormals", 1, 12, {1e-40f, -3e-42f, 1e-45f}},
        {"a NaN", 2, 20, {1.0f, nan}},
        {"an infinity", 2, 20, {inf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = size_t(c.rows * c.d);
        const std::vector<float> xs = testing::float_noise(n, 3), ws = testing::float_noise(size_t(c.d), 4);
        std::vector<float> x(n), w(size_t(c.d));
        for (size_t i = 0; i < n; ++i) x[i] = xs[i] * 3.0f;
        for (size_t i = 0; i < w.size(); ++i) w[i] = 0.5f + ws[i];
        for (size_t i = 0; i < c.specials.size(); ++i) x[i] = c.specials[i];
        std::vector<float> portable(n, -1.0f), best(n, -2.0f);
        detail::rms_norm_rows(x.data(), w.data(), portable.data(), c.d, c.eps, 0, c.rows, NormKernels::portable);
        detail::rms_norm_rows(x.data(), w.data(), best.data(), c.d, c.eps, 0, c.rows, NormKernels::best);
        EXPECT_EQ(std::memcmp(portable.data(), best.data(), n * sizeof(float)), 0);
        if (!c.specials.empty()) continue;
        int far = 0;  // outputs off the formula
        for (int64_t r = 0; r < c.rows; ++r) {
            double ss = 0;
            for (int64_t i = 0; i < c.d; ++i) ss += double(x[size_t(r * c.d + i)]) * double(x[size_t(r * c.d + i)]);
            const double inv = 1 / std::sqrt(ss / double(c.d) + double(c.eps));
            for (int64_t i = 0; i < c.d; ++i) {
                const double want = double(x[size_t(r * c.d + i)]) * inv * double(w[size_t(i)]);
                far += std::abs(double(best[size_t(r * c.d + i)]) - want) > 1e-6 * (1 + std::abs(want));
            }
        }
        EXPECT_EQ(far, 0);
    }
}

}  // namespace
}  // namespace qlmlx
