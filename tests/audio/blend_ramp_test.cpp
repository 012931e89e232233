/*
 * Checks the pure arithmetic behind a blend change, with no engine or clock involved. One test
 * covers how text weights and an optional audio weight are laid out in six slots; the others cover
 * how a duration becomes a step count and how that count divides the way from the start weights to
 * the target.
 */
#include "quietlume/audio/blend_ramp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using quietlume::BlendVector;
using quietlume::engineBlendVector;
using quietlume::rampStepCount;
using quietlume::rampWeights;

namespace {

// One row of the slot table; the name goes into the failure trace, since the loop would otherwise
// not tell which row broke.
struct BlendCase {
    const char *name;
    std::vector<float> text;
    std::optional<int> audioSlot;
    float audioWeight;
    BlendVector expected;
};

TEST(EngineBlendVector, PlacesTextAndAudioWeightsInTheSixSlots)
{
    // Slots without a weight are 0, and a negative audio weight counts as 0. An audio slot outside
    // 0 to 5 is ignored, while one inside overwrites the text weight there: slot 1 turns 0.5 into
    // 0.25.
    const std::vector<BlendCase> cases = {
        {"audio after three texts", {0.2f, 0.5f, 0.3f}, 3, 0.25f, {0.2f, 0.5f, 0.3f, 0.25f, 0, 0}},
        {"audio weight zero", {0.2f, 0.5f, 0.3f}, 3, 0.0f, {0.2f, 0.5f, 0.3f, 0, 0, 0}},
        {"negative audio weight", {0.2f, 0.5f, 0.3f}, 3, -1.0f, {0.2f, 0.5f, 0.3f, 0, 0, 0}},
        {"no audio slot", {0.2f, 0.5f, 0.3f}, std::nullopt, 0.25f, {0.2f, 0.5f, 0.3f, 0, 0, 0}},
        {"slot 6 is outside", {0.2f, 0.5f, 0.3f}, 6, 0.25f, {0.2f, 0.5f, 0.3f, 0, 0, 0}},
        {"negative slot", {0.2f, 0.5f, 0.3f}, -1, 0.25f, {0.2f, 0.5f, 0.3f, 0, 0, 0}},
        {"audio replaces a text weight", {0.2f, 0.5f, 0.3f}, 1, 0.25f, {0.2f, 0.25f, 0.3f, 0, 0, 0}},
        {"eight texts keep the first six", {1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt, 0, {1, 2, 3, 4, 5, 6}},
        {"no texts, audio only", {}, 0, 0.25f, {0.25f, 0, 0, 0, 0, 0}},
    };
    for (const BlendCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engineBlendVector(c.text, c.audioSlot, c.audioWeight), c.expected);
    }
}

TEST(BlendRamp, StepsAreFortyMillisecondsAndAtLeastOne)
{
    // Fractions of a step are dropped: 0.07 s is 1.75 steps and gives 1. NaN and negative times
    // also give 1, and infinity is capped at the largest int.
    const std::vector<std::pair<double, int>> cases = {
        {2.0, 50}, {1.0, 25},         {0.08, 2},
        {0.07, 1}, {0.04, 1},         {0.0, 1},
        {-3.0, 1}, {std::nan(""), 1}, {std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()},
    };
    for (const auto &[seconds, steps] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(rampStepCount(seconds), steps);
    }
}

TEST(BlendRamp, GoesInEqualStepsAndEndsExactlyAtTheTarget)
{
    const std::vector<float> start = {0.7f, 0.2f, 0.1f};
    const std::vector<float> target = {0.1f, 0.3f, 0.6f};
    const int steps = rampStepCount(2.0);
    const std::vector<float> first = rampWeights(start, target, 1, steps);
    // Two seconds make 50 steps, so step 1 covers a fiftieth of the way: the first weight goes
    // from 0.7 to 0.688.
    for (std::size_t j = 0; j < start.size(); ++j) EXPECT_FLOAT_EQ(first[j], start[j] + (target[j] - start[j]) / 50.0f);
    using ::testing::FloatEq;
    using ::testing::Pointwise;
    EXPECT_THAT(rampWeights(start, target, steps, steps), Pointwise(FloatEq(), target));
    // A single step is the target itself.
    EXPECT_THAT(rampWeights(start, target, 1, 1), Pointwise(FloatEq(), target));
}

}  // namespace
