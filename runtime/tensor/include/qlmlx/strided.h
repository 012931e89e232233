#pragma once
// Walks N strided operands of one shape together. Dimensions that are
// contiguous for every operand are merged first, so the innermost run is as long
// as possible and the common cases (all contiguous, one operand broadcast) reduce
// to a single run or a short loop of runs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qlmlx/small_vector.h"

namespace qlmlx {

// Walking an array of up to eight dimensions allocates nothing.
template <typename T, size_t K = 8>
using InlineValues = SmallVector<T, K>;

template <size_t N>
class StridedRuns {
public:
    StridedRuns(const SmallVector<int32_t, 8>& shape, const std::array<const int64_t*, N>& strides)
    {
        for (size_t d = 0; d < shape.size(); ++d) {
            if (shape[d] == 1) continue;
            if (!dims_.empty()) {
                bool merge = true;
                for (size_t k = 0; k < N; ++k)
                    if (strides_[k].back() != strides[k][d] * shape[d]) merge = false;
                if (merge) {
                    dims_.back() *= shape[d];
                    for (size_t k = 0; k < N; ++k) strides_[k].back() = strides[k][d];
                    continue;
                }
            }
            dims_.push_back(shape[d]);
            for (size_t k = 0; k < N; ++k) strides_[k].push_back(strides[k][d]);
        }
        empty_ = false;
        for (int32_t s : shape)
            if (s == 0) empty_ = true;
        if (dims_.empty()) {
            dims_.push_back(1);
            for (size_t k = 0; k < N; ++k) strides_[k].push_back(0);
        }
    }

    int64_t inner_size() const { return dims_.back(); }
    std::array<int64_t, N> inner_strides() const
    {
        std::array<int64_t, N> s{};
        for (size_t k = 0; k < N; ++k) s[k] = strides_[k].back();
        return s;
    }
    int64_t outer_count() const
    {
        if (empty_) return 0;
        int64_t n = 1;
        for (size_t d = 0; d + 1 < dims_.size(); ++d) n *= dims_[d];
        return n;
    }

    // Calls f(offsets, inner_size, inner_strides) for the runs begin..end-1.
    template <typename F>
    void run(int64_t begin, int64_t end, F&& f) const
    {
        if (begin >= end) return;
        const size_t outer = dims_.size() - 1;
        InlineValues<int64_t> index(outer, 0);
        std::array<int64_t, N> off{};
        int64_t rest = begin;
        for (size_t d = outer; d-- > 0;) {
            index[d] = rest % dims_[d];
            rest /= dims_[d];
            for (size_t k = 0; k < N; ++k) off[k] += index[d] * strides_[k][d];
        }
        const auto inner = inner_strides();
        for (int64_t i = begin; i < end; ++i) {
            f(off, dims_.back(), inner);
            for (size_t d = outer; d-- > 0;) {
                ++index[d];
                for (size_t k = 0; k < N; ++k) off[k] += strides_[k][d];
                if (index[d] < dims_[d]) break;
                for (size_t k = 0; k < N; ++k) off[k] -= strides_[k][d] * dims_[d];
                index[d] = 0;
            }
        }
    }

private:
    InlineValues<int64_t> dims_;
    std::array<InlineValues<int64_t>, N> strides_;
    bool empty_ = false;
};

}  // namespace qlmlx
