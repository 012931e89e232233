/*
 * Checks two calculations of the controller: how an energy value is split over a row of prompt
 * anchors, and how long a crossfade a change of weights gets. Both are plain functions, tested
 * with fixed inputs, including energies outside 0 to 1 and counts with nothing to blend.
 */
#include "quietlume/controller/anchor_weights.h"
#include "quietlume/controller/change_crossfade.h"

#include <gtest/gtest.h>

namespace quietlume {
namespace {

struct WeightsCase {
    double energy;
    int count;
    std::vector<float> expected;
};

class AnchorWeights : public ::testing::TestWithParam<WeightsCase> {};

TEST_P(AnchorWeights, SpreadsEnergyOverTheTwoNeighbouringAnchors)
{
    const auto &c = GetParam();
    const std::vector<float> weights = anchorWeights(c.energy, c.count);
    ASSERT_EQ(weights.size(), c.expected.size());
    for (std::size_t i = 0; i < weights.size(); ++i) EXPECT_NEAR(weights[i], c.expected[i], 1e-6) << "anchor " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, AnchorWeights,
                         ::testing::Values(WeightsCase{0.15, 3, {0.7f, 0.3f, 0}},
                                           WeightsCase{0.325, 3, {0.35f, 0.65f, 0}},
                                           WeightsCase{0.5375, 3, {0, 0.925f, 0.075f}},
                                           WeightsCase{-0.2, 3, {1, 0, 0}},  // raw 0.6, normalised
                                           WeightsCase{1.5, 3, {0, 0, 0}}, WeightsCase{0.3, 2, {0.7f, 0.3f}},
                                           WeightsCase{0.6, 5, {0, 0, 0.6f, 0.4f, 0}}, WeightsCase{0.4, 0, {}},
                                           WeightsCase{0.4, 1, {0}}, WeightsCase{0.4, -2, {}}));

// No value means that the change is too small to send. Above the threshold the results fit 4 + 12
// × change, so 0.1 gives 5.2 seconds, and 8 is reached at one third and kept from there on.
TEST(ChangeCrossfade, ThresholdThenFourToEightSeconds)
{
    EXPECT_FALSE(changeCrossfade(0.035f));  // exactly the threshold is not worth sending
    EXPECT_FALSE(changeCrossfade(0.0f));
    ASSERT_TRUE(changeCrossfade(0.036f));
    EXPECT_NEAR(*changeCrossfade(0.1f), 5.2, 1e-6);
    EXPECT_NEAR(*changeCrossfade(1.0f / 3.0f), 8.0, 1e-6);
    EXPECT_EQ(*changeCrossfade(0.9f), 8.0);
}

}  // namespace
}  // namespace quietlume
