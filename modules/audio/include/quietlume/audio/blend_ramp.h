#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace quietlume {

// The engine's prompt slots; every blend vector has one weight per slot.
inline constexpr int kEngineSlotCount = 6;

using BlendVector = std::array<float, kEngineSlotCount>;

// The six weights the engine gets: the text weights in the first slots (at most six),
// and the audio prompt's weight in its slot when there is one and the weight is above
// zero (it replaces whatever text weight was there).
BlendVector engineBlendVector(std::span<const float> text, std::optional<int> audioSlot, float audioWeight);

// How many 40 ms steps a crossfade of `seconds` takes: at least one, so a crossfade of
// 0 (or anything shorter than a step, or nonsense) sends the target at once.
int rampStepCount(double seconds);

// Step `step` of `steps` on the straight line from `start` to `target` (equal sizes);
// computed in 32-bit floats, so the last step is the target.
std::vector<float> rampWeights(std::span<const float> start, std::span<const float> target, int step, int steps);

}  // namespace quietlume
