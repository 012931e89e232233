/*
 * Turns an energy into blend weights by giving each anchor a triangle one spacing wide on either
 * side, then scaling the sum to 1.
 */
#include "quietlume/controller/anchor_weights.h"

#include <cmath>

namespace quietlume {

std::vector<float> anchorWeights(double energy, int count)
{
    if (count <= 0) return {};
    const double spacing = 1.0 / (count - 1);  // infinite for one anchor
    std::vector<double> raw(static_cast<std::size_t>(count));
    double sum = 0;
    for (int j = 0; j < count; ++j) {
        const double weight = std::max(1.0 - std::abs(j * spacing - energy) / spacing, 0.0);
        // One anchor computes 0 times infinity, a NaN that std::max lets through.
        raw[static_cast<std::size_t>(j)] = std::isnan(weight) ? 0.0 : weight;
        sum += raw[static_cast<std::size_t>(j)];
    }
    std::vector<float> weights;
    weights.reserve(raw.size());
    // Three anchors at energy 0.4 give 0.2, 0.8 and 0.
    for (const double weight : raw) weights.push_back(static_cast<float>(sum > 1e-9 ? weight / sum : weight));
    return weights;
}

}  // namespace quietlume
