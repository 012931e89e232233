#pragma once
// Convolution parameters as stored (their order changed twice between MLX
// versions) and the output length they give, shared by the kernel and the
// shape rules so both agree on every layout.
#include <cstdint>
#include <vector>

#include "qlmlx/mlxfn_file.h"
#include "qlmlx/small_vector.h"

namespace qlmlx::detail {

struct ConvParams {
    // Per spatial axis; inline, so reading them on every call allocates nothing.
    SmallVector<int64_t, 8> strides, pad_lo, pad_hi, kernel_dilation, input_dilation;
    int64_t groups = 1;
    bool flip = false;
};

ConvParams conv_params(const std::vector<Attr>& attrs, const MlxVersion& version);

// Output length along spatial axis `i` for an input of length `in` and a
// kernel of length `k`; 0 when the dilated kernel does not fit the padded input.
int64_t conv_output_length(const ConvParams& p, size_t i, int64_t in, int64_t k);

}  // namespace qlmlx::detail
