#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numpy_random_state.h"

namespace magentart::core::detail {
namespace {

TEST(NumpyRandomState, WordsMatchTheMersenneTwisterReferenceAndNumpySeedZero)
{
    // MT19937's published first outputs for its reference seed 5489.
    NumpyRandomState reference(5489);
    for (std::uint32_t expected : {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u})
        EXPECT_EQ(reference.next_uint32(), expected);
    // numpy.random.RandomState(0).randint(0, 2**32, dtype=uint32) starts so; a
    // fresh state regenerates first and never hands out a seeding word (0).
    NumpyRandomState zero(0);
    EXPECT_EQ(zero.next_uint32(), 2357136044u);
    EXPECT_EQ(zero.next_uint32(), 2546248239u);
    // Past one regeneration the words go on from the regenerated block.
    NumpyRandomState later(5489);
    std::uint32_t word = 0;
    for (int i = 0; i < 10000; ++i) word = later.next_uint32();
    EXPECT_EQ(word, 4123659995u);  // the 10000th output, MT19937's own check value
}

TEST(NumpyRandomState, GaussiansMatchNumpyLegacyNormalsForSeedZero)
{
    // numpy.random.RandomState(0).standard_normal(6), rounded to float.
    const std::vector<float> expected = {1.7640524f, 0.4001572f, 0.978738f, 2.2408931f, 1.867558f, -0.9772779f};
    NumpyRandomState random(0);
    for (float value : expected) EXPECT_EQ(static_cast<float>(random.next_gauss()), value);
    // The mapper's noise: 768 values, the same at every seeding.
    NumpyRandomState a(0), b(0);
    for (int i = 0; i < 768; ++i) ASSERT_EQ(a.next_gauss(), b.next_gauss());
}

}  // namespace
}  // namespace magentart::core::detail
