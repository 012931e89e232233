// Walking N operands laid onto one broadcast output shape.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "shape.h"

namespace quietlume::tflite {

template <size_t N>
struct BroadcastPlan {
    Shape out;
    std::array<std::vector<int64_t>, N> strides;  // per operand, one per output dim
    bool same = true;                             // every operand already has `out`'s shape

    // False when the shapes do not broadcast.
    bool init(const std::array<const Shape*, N>& shapes)
    {
        out = {};
        for (const Shape* s : shapes) {
            Shape merged;
            if (!broadcastShapes(out, *s, merged)) return false;
            out = merged;
        }
        same = true;
        for (size_t k = 0; k < N; ++k) {
            strides[k] = broadcastStrides(*shapes[k], out);
            if (*shapes[k] != out) same = false;
        }
        return true;
    }

    // f(out_index, offsets) for every output element, in row-major order.
    template <class F>
    void forEach(F&& f) const
    {
        const int64_t total = checkedCount(out);
        if (total <= 0) return;
        std::array<int64_t, N> offs{};
        if (same || out.empty()) {
            for (int64_t i = 0; i < total; ++i) {
                offs.fill(same ? i : 0);
                f(i, offs);
            }
            return;
        }
        const size_t rank = out.size();
        const int64_t inner = out[rank - 1];
        std::array<int64_t, N> inner_stride;
        for (size_t k = 0; k < N; ++k) inner_stride[k] = strides[k][rank - 1];
        std::array<int32_t, 8> counter{};
        std::array<int64_t, N> base{};
        for (int64_t o = 0; o < total; o += inner) {
            for (int64_t j = 0; j < inner; ++j) {
                for (size_t k = 0; k < N; ++k) offs[k] = base[k] + j * inner_stride[k];
                f(o + j, offs);
            }
            // Advance the odometer over the outer dims.
            for (int d = static_cast<int>(rank) - 2; d >= 0; --d) {
                const auto du = static_cast<size_t>(d);
                ++counter[du];
                for (size_t k = 0; k < N; ++k) base[k] += strides[k][du];
                if (counter[du] < out[du]) break;
                for (size_t k = 0; k < N; ++k) base[k] -= strides[k][du] * out[du];
                counter[du] = 0;
            }
        }
    }
};

}  // namespace quietlume::tflite
