#pragma once

#include <array>
#include <cstdint>

namespace magentart::core::detail {

// Reproduces NumPy's legacy RandomState for an integer seed: MT19937 words,
// 53-bit doubles from two words, and normal values by the polar method with
// the second value of each pair cached. The mapper's noise must equal what the
// model was trained with, so every step follows NumPy's order exactly.
class NumpyRandomState {
public:
    explicit NumpyRandomState(std::uint32_t seed);

    std::uint32_t next_uint32();
    double next_gauss();

private:
    static constexpr int kWords = 624;
    double next_double();
    void regenerate();

    std::array<std::uint32_t, kWords> words_{};
    std::int32_t position_ = kWords;
    bool has_cached_gauss_ = false;
    double cached_gauss_ = 0.0;
};

}  // namespace magentart::core::detail
