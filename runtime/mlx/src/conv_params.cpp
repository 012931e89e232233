/*
 * Turns a convolution's stored attributes into named fields by MLX version, then derives output
 * lengths from those fields.
 */
#include "conv_params.h"

namespace qlmlx::detail {

ConvParams conv_params(const std::vector<Attr>& attrs, const MlxVersion& v)
{
    ConvParams p;
    if (v < MlxVersion{0, 25, 2, false}) {
        // Padding is stored once here and serves both ends.
        p.pad_lo = p.pad_hi = attrs.at(0).v;
        p.strides = attrs.at(1).v;
        p.kernel_dilation = attrs.at(2).v;
        p.input_dilation = attrs.at(3).v;
    } else if (v < MlxVersion{0, 26, 2, false}) {
        p.pad_lo = attrs.at(0).v;
        p.pad_hi = attrs.at(1).v;
        p.strides = attrs.at(2).v;
        p.kernel_dilation = attrs.at(3).v;
        p.input_dilation = attrs.at(4).v;
    } else {
        p.strides = attrs.at(0).v;
        p.pad_lo = attrs.at(1).v;
        p.pad_hi = attrs.at(2).v;
        p.kernel_dilation = attrs.at(3).v;
        p.input_dilation = attrs.at(4).v;
    }
    p.groups = attrs.at(5).i;
    p.flip = attrs.at(6).i != 0;
    return p;
}

int64_t conv_output_length(const ConvParams& p, size_t i, int64_t in, int64_t k)
{
    const int64_t in_d = in == 0 ? 0 : (in - 1) * p.input_dilation[i] + 1;
    const int64_t k_d = (k - 1) * p.kernel_dilation[i] + 1;
    // Input 10, padding 1 and 1, kernel 3, stride 2, dilations 1: span 9, length 5. A span of -1
    // would divide to 0 and yield 1 without the test.
    const int64_t span = in_d + p.pad_lo[i] + p.pad_hi[i] - k_d;
    return span < 0 ? 0 : span / p.strides[i] + 1;
}

}  // namespace qlmlx::detail
