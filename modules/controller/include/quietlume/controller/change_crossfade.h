#pragma once

#include <optional>

namespace quietlume {

// The crossfade of an ordinary blend change whose largest single weight moved by
// `largestChange`: nothing at or below the threshold (not worth sending), else
// 4 s growing linearly to 8 s for a move of a third or more.
std::optional<double> changeCrossfade(float largestChange);

}  // namespace quietlume
