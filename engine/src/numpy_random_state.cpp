/*
 * The constructor spreads one seed over the word array, and regenerate() renews that array in
 * place whenever next_uint32() has used it up. next_double() spends two words per value and
 * next_gauss() at least two doubles per new pair, so all draws move one shared position and their
 * order decides every later value.
 */
#include "numpy_random_state.h"

#include <cmath>

namespace magentart::core::detail {

NumpyRandomState::NumpyRandomState(std::uint32_t seed)
{
    words_[0] = seed;
    for (std::uint32_t i = 1; i < kWords; ++i) {
        const std::uint32_t previous = words_[i - 1];
        words_[i] = 1812433253u * (previous ^ (previous >> 30)) + i;
    }
}

void NumpyRandomState::regenerate()
{
    constexpr std::uint32_t kUpper = 0x80000000u;
    constexpr std::uint32_t kLower = 0x7fffffffu;
    // In place and in increasing order: later words see the regenerated earlier ones.
    for (int i = 0; i < kWords; ++i) {
        const std::uint32_t y = (words_[i] & kUpper) | (words_[(i + 1) % kWords] & kLower);
        words_[i] = words_[(i + 397) % kWords] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908b0dfu : 0u);
    }
    position_ = 0;
}

std::uint32_t NumpyRandomState::next_uint32()
{
    // position_ starts at kWords, so the first draw already regenerates and no seed word is handed
    // out directly.
    if (position_ >= kWords) regenerate();
    std::uint32_t y = words_[static_cast<std::size_t>(position_++)];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

double NumpyRandomState::next_double()
{
    const std::uint32_t a = next_uint32() >> 5;
    const std::uint32_t b = next_uint32() >> 6;
    // a holds 27 bits and b 26, so the quotient lies in [0, 1) and never reaches 1.0.
    return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) / 9007199254740992.0;
}

double NumpyRandomState::next_gauss()
{
    if (has_cached_gauss_) {
        has_cached_gauss_ = false;
        return cached_gauss_;
    }
    double x1 = 0.0;
    double x2 = 0.0;
    double r2 = 0.0;
    // Redraws points on or outside the unit circle, and the origin, where the logarithm and
    // division below break down.
    do {
        x1 = 2.0 * next_double() - 1.0;
        x2 = 2.0 * next_double() - 1.0;
        r2 = std::fma(x1, x1, x2 * x2);
    } while (r2 >= 1.0 || r2 == 0.0);
    const double f = std::sqrt(-2.0 * std::log(r2) / r2);
    cached_gauss_ = f * x1;
    has_cached_gauss_ = true;
    return f * x2;
}

}  // namespace magentart::core::detail
