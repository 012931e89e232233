#pragma once
// The two loops of attention over a key cache, one query row at a time: the
// query's dot product with each key, and the probabilities times the values.
// A frame reads its caches from memory, so both fetch the rows ahead of use.
#include <cstdint>

namespace qlmlx::detail {

// `best` is AVX-512 where the processor has it, else AVX2 + FMA, else
// portable; every set gives the same bits as the portable loops.
enum class AttentionKernels { portable, avx2, avx512, best };

// Whether `kernels` can run on this processor.
bool attention_kernels_available(AttentionKernels kernels);

// dots[j] = q . keys[j * width ...] for j in [0, n). Each dot product is 16
// partial sums (feature i in sum i mod 16, fused multiply-adds in feature
// order) joined by halving: sum i + sum i+8, then i + i+4, i + i+2, i + i+1.
void key_dots(const float* q, const float* keys, int64_t n, int64_t width, float* dots,
              AttentionKernels kernels = AttentionKernels::best);

// out[d] = sum over j in order of p[j] * values[j * width + d], each step a
// rounded product then a rounded sum, skipping zero weights: a weight of 0
// leaves out whatever a hidden key's values hold (NaN, infinity).
void weighted_rows(const float* p, const float* values, int64_t n, int64_t width, float* out,
                   AttentionKernels kernels = AttentionKernels::best);

// The numerators of a softmax: s[j] = e^(s[j] - top) for j in [0, n), 0 where
// s[j] is -infinity; returns their sum, in partial sums of j mod 8 joined by
// halving. The exponential is this file's own (within 1 ulp of libm's), so
// that every instruction set gives the same bits.
double softmax_numerators(double* s, int64_t n, double top, AttentionKernels kernels = AttentionKernels::best);

}  // namespace qlmlx::detail
