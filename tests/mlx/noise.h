#pragma once
// Reproducible float inputs for kernel tests: uniform in [-1, 1).
#include <cstdint>
#include <random>
#include <vector>

namespace qlmlx::testing {

inline std::vector<float> float_noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& f : v) f = d(rng);
    return v;
}

}  // namespace qlmlx::testing
