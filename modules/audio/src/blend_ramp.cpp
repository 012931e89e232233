/*
 * Maps prompt weights onto the engine's fixed-size slot vector and splits a crossfade into
 * linearly interpolated steps, with pure functions that share no state.
 */
#include "quietlume/audio/blend_ramp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quietlume {

namespace {
constexpr double kRampStepSeconds = 0.04;
}

BlendVector engineBlendVector(std::span<const float> text, std::optional<int> audioSlot, float audioWeight)
{
    BlendVector vector{};
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), vector.size()), vector.begin());
    // Written after the copy, so the audio weight replaces a text weight in the same slot.
    if (audioSlot && *audioSlot >= 0 && *audioSlot < kEngineSlotCount && audioWeight > 0.0f)
        vector[std::size_t(*audioSlot)] = audioWeight;
    return vector;
}

int rampStepCount(double seconds)
{
    // A 0.1 s crossfade gives 2 steps; 0.03 s truncates to 0 and becomes 1.
    const double steps = std::trunc(seconds / kRampStepSeconds);
    // NaN fails both comparisons; a day-long crossfade still fits an int.
    if (!(steps >= 1.0)) return 1;
    return int(std::min(steps, double(std::numeric_limits<int>::max())));
}

std::vector<float> rampWeights(std::span<const float> start, std::span<const float> target, int step, int steps)
{
    const float fraction = float(step) / float(steps);
    std::vector<float> weights(target.size());
    for (std::size_t j = 0; j < target.size(); ++j) {
        // A slot with no start weight stands at its target for the whole ramp.
        const float from = j < start.size() ? start[j] : target[j];
        weights[j] = from + fraction * (target[j] - from);
    }
    return weights;
}

}  // namespace quietlume
