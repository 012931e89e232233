#pragma once
// Where a slice of one axis starts and how long it is, with the bounds clamped
// to the axis as MLX's slice clamps them. Stored bounds were normalized for the
// recorded shape, so for that shape this changes nothing; for another shape of
// a shapeless file it keeps the slice inside the operand.
#include <algorithm>
#include <cstdint>

namespace qlmlx::detail {

struct AxisSlice {
    int64_t start = 0;
    int64_t size = 0;
};

inline AxisSlice clamp_slice(int64_t start, int64_t stop, int64_t stride, int64_t n)
{
    if (stride == 0) return {0, 0};
    if (stride > 0) {
        const int64_t b = std::clamp<int64_t>(start, 0, n), e = std::clamp<int64_t>(stop, 0, n);
        return {b, e > b ? (e - b + stride - 1) / stride : 0};
    }
    const int64_t b = std::clamp<int64_t>(start, -1, n - 1), e = std::clamp<int64_t>(stop, -1, n - 1);
    return {b, b > e ? (b - e - stride - 1) / -stride : 0};
}

}  // namespace qlmlx::detail
