#pragma once
// The float dot product (and sum) of the kernels that unpack weights a row at a time.
#include <cstdint>

namespace qlmlx::detail {

// Eight partial sums: vectorisable, and the same order on every run.
inline float float_dot(const float* a, const float* b, int64_t n)
{
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
    float total = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    for (; i < n; ++i) total += a[i] * b[i];
    return total;
}

// The same eight partial sums over a single row: no chain of n dependent
// additions.
inline float float_sum(const float* a, int64_t n)
{
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j) acc[j] += a[i + j];
    float total = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    for (; i < n; ++i) total += a[i];
    return total;
}

}  // namespace qlmlx::detail
