#pragma once
// 1-d convolutions computed directly, one dot product per output over the
// taps that reach it. The audio decoder's convolutions have few output
// channels (16, 2) or few output rows per kernel tap, where a BLAS product per
// tap spends its time packing operands rather than multiplying them.
#include <cstdint>

namespace qlmlx::detail {

struct Conv1dArgs {
    const float* x = nullptr;  // [N, in, Cin]
    const float* w = nullptr;  // [Cout, k, Cin / groups]
    float* out = nullptr;      // [N, out, Cout]
    int64_t N = 0, in = 0, k = 0, out_len = 0, Cin = 0, Cout = 0, groups = 1;
    int64_t stride = 1, pad_lo = 0, kernel_dilation = 1, input_dilation = 1;
    bool flip = false;
    // w packed by pack_conv_1d_weights, when the caller keeps it; used where
    // the output channels fill the lanes.
    const float* packed_w = nullptr;
};

// Whether the loops with the output channels in the lanes take these weights,
// and the floats their packed form holds.
bool conv_1d_packs(const Conv1dArgs& a);
int64_t conv_1d_packed_size(const Conv1dArgs& a);
// Writes a.w in the packed layout: per group, per chunk of up to 32 output
// channels, [tap][Cin / groups][chunk's channels], so that the loops over one
// chunk read its weights in one run.
void pack_conv_1d_weights(const Conv1dArgs& a, float* packed);

enum class Conv1dKernels { portable, avx2, best };

// Writes all of out. Every output is one sum in a fixed order (taps in kernel
// order, input channels in runs of 8 lanes joined pairwise), whatever the
// thread count or the block that computes it. `avx2` uses AVX2 + FMA where
// the processor has them, `best` also AVX-512 for the loops with the output
// channels in the lanes, with the same bits as `avx2`.
void conv_1d(const Conv1dArgs& a, Conv1dKernels kernels = Conv1dKernels::best);

}  // namespace qlmlx::detail
