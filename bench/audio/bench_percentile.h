#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace quietlume::bench {

// The value below which a share `p` (0 to 1) of the values lie (nearest rank); 0 for
// no values. Medians and tails, since a mean moves with one slow run.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(std::min(double(values.size() - 1), std::ceil(p * double(values.size())) - 1));
    return values[index];
}

}  // namespace quietlume::bench
