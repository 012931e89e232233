#pragma once

#include <vector>

namespace quietlume {

// Spreads an energy over `count` anchors placed evenly on 0...1 (calm to lively): the two
// anchors around the energy share it linearly, the rest get 0. An energy far outside
// 0...1 gives all zeros; a single anchor gets 0; a count of 0 or less gives no weights.
std::vector<float> anchorWeights(double energy, int count);

}  // namespace quietlume
