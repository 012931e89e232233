// Rotations of a row's halves: the vector loops give the portable loops' bits
// at every length (vector runs and tails), in double and in float32 steps, for
// ordinary values, NaNs, infinities, zeros of both signs and subnormals, and
// both match the rotation's formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "noise.h"
#include "rope_rows.h"

namespace qlmlx {
namespace {

using detail::RopeKernels;

TEST(RopeRows, VectorLoopsGiveThePortableBits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int64_t half;
        std::vector<float> specials;  // written over the first values
    };
    const Case cases[] = {
        {"a head of 64", 32, {}},
        {"one pair", 1, {}},
        {"shorter than a run", 3, {}},
        {"runs and a tail", 7, {}},
        {"specials", 9, {nan, inf, -inf, 0.0f, -0.0f, 1e-40f, 3e38f, -3e38f}},
    };
    for (const Case& c : cases) {
        for (const bool in_float : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (in_float ? ", float32 steps" : ", double steps"));
            const std::vector<float> n = testing::float_noise(size_t(4 * c.half), 11);
            std::vector<float> p(size_t(2 * c.half));
            std::vector<double> angles(size_t(2 * c.half));
            for (size_t i = 0; i < p.size(); ++i) p[i] = 3.0f * n[i];
            for (size_t i = 0; i < c.specials.size() && i < p.size(); ++i) p[i * 2 % p.size()] = c.specials[i];
            for (int64_t i = 0; i < c.half; ++i) {
                const double theta = 7.0 * double(n[size_t(2 * c.half + i)]);
                angles[size_t(2 * i)] = std::cos(theta);
                angles[size_t(2 * i + 1)] = std::sin(theta);
            }
            std::vector<float> portable(p.size()), best(p.size());
            detail::rotate_halves(p.data(), portable.data(), angles.data(), c.half, in_float, RopeKernels::portable);
            detail::rotate_halves(p.data(), best.data(), angles.data(), c.half, in_float, RopeKernels::best);
            EXPECT_EQ(std::memcmp(portable.data(), best.data(), p.size() * sizeof(float)), 0);
            for (int64_t i = 0; i < c.half; ++i) {
                const double a = p[size_t(i)], b = p[size_t(i + c.half)];
                const double cs = angles[size_t(2 * i)], sn = angles[size_t(2 * i + 1)];
                if (!std::isfinite(a) || !std::isfinite(b) || std::fabs(a) > 1e30 || std::fabs(b) > 1e30) continue;
                EXPECT_NEAR(portable[size_t(i)], a * cs - b * sn, 1e-5 * (1 + std::fabs(a) + std::fabs(b)));
                EXPECT_NEAR(portable[size_t(i + c.half)], a * sn + b * cs, 1e-5 * (1 + std::fabs(a) + std::fabs(b)));
            }
        }
    }
}

}  // namespace
}  // namespace qlmlx
