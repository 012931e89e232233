#pragma once
// Splits a strided walk across the shared thread pool: by whole runs when there
// are many, by pieces of the single run when the operands are contiguous.
#include "qlmlx/strided.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx {

// Below this many elements a kernel stays on the calling thread.
inline constexpr int64_t kParallelElements = 1 << 16;

template <size_t N, typename F>
void for_each_run(const StridedRuns<N>& runs, F&& f)
{
    const int64_t outer = runs.outer_count();
    const int64_t inner = runs.inner_size();
    const int64_t total = outer * inner;
    if (total < kParallelElements) {
        runs.run(0, outer, f);
        return;
    }
    if (outer >= 8) {
        ThreadPool::shared().parallel_for(outer, std::max<int64_t>(1, kParallelElements / 4 / inner),
                                          [&](int64_t b, int64_t e) { runs.run(b, e, f); });
        return;
    }
    const auto st = runs.inner_strides();
    runs.run(0, outer, [&](std::array<int64_t, N> off, int64_t n, const std::array<int64_t, N>& s) {
        ThreadPool::shared().parallel_for(n, kParallelElements / 4, [&](int64_t b, int64_t e) {
            std::array<int64_t, N> o = off;
            for (size_t k = 0; k < N; ++k) o[k] += b * st[k];
            f(o, e - b, s);
        });
    });
}

}  // namespace qlmlx
