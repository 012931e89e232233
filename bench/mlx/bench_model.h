#pragma once
// The benchmark model: one 40 ms frame of a music model of the published
// model's shape, with random 4-bit weights.
//
// Temporal decoder: the 12 previous codes embedded and summed, plus the
// condition; 8 layers of width 512 by default (8 heads of 64, separate q, k, v and output
// projections, rotary embedding at the frame counter, a 250-position key and
// value ring per layer written at counter mod 250, attention over the written
// positions, RMS norms, GELU MLP 2048). Depth decoder: 12 unrolled levels, each
// embedding the previous level's code, adding the condition projected for the
// three guidance rows, two layers of width 256 by default (4 heads of 64, keys and values
// growing level by level, SiLU-gated MLP 768), a 1024-way head per level,
// guidance mixing, top-k by sorting, temperature and sampling with split keys.
// Audio decoder: the 12 codes embedded and summed, a linear map to 4 steps of
// 256 channels, transposed convolutions up to 1920 steps, two residual 3-tap
// convolutions and a 7-tap convolution to 2 channels: 3840 planar samples.
//
// The call takes the nine frame inputs the engine passes, then the state: the
// random key, the previous codes, the frame counter and the key and value
// caches of each temporal layer; it
// returns the audio and the new state in the same order.
#include <cstddef>
#include <cstdint>

#include "graph_ops.h"

namespace qlmlx::benchmodel {

struct Model {
    MlxfnFile file;
    SafetensorsMap state;
    size_t nodes = 0;
    size_t parameters = 0;  // weights of the linear layers, tables, norms and convolutions
};

// The decoders' widths and depths (heads of 64).
struct Size {
    int32_t width = 512, heads = 8, mlp = 2048, layers = 8;  // temporal decoder
    int32_t depth_width = 256, depth_heads = 4, depth_mlp = 768, depth_layers = 2;
};
// The same structure at about the published small model's size: 230 M
// parameters, about 150 MB a form.
inline constexpr Size kSmallModelSize{1024, 16, 4096, 16, 512, 8, 1536, 2};

// Deterministic: the same form and size give the same file, and the two forms
// share every weight.
Model build(Form form, const Size& size = Size{});

}  // namespace qlmlx::benchmodel
