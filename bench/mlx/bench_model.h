#pragma once
// The benchmark model: one 40 ms frame of a music model of the published
// model's shape, with random 4-bit weights.
//
// Temporal decoder: the 12 previous codes embedded and summed, plus the
// condition; 8 layers of width 512 (8 heads of 64, separate q, k, v and output
// projections, rotary embedding at the frame counter, a 250-position key and
// value ring per layer written at counter mod 250, attention over the written
// positions, RMS norms, GELU MLP 2048). Depth decoder: 12 unrolled levels, each
// embedding the previous level's code, adding the condition projected for the
// three guidance rows, two layers of width 256 (4 heads of 64, keys and values
// growing level by level, SiLU-gated MLP 768), a 1024-way head per level,
// guidance mixing, top-k by sorting, temperature and sampling with split keys.
// Audio decoder: the 12 codes embedded and summed, a linear map to 4 steps of
// 256 channels, transposed convolutions up to 1920 steps, two residual 3-tap
// convolutions and a 7-tap convolution to 2 channels: 3840 planar samples.
//
// The call takes the nine frame inputs the engine passes, then the state: the
// random key, the previous codes, the frame counter and the 16 caches; it
// returns the audio and the new state in the same order.
#include <cstddef>

#include "graph_ops.h"

namespace qlmlx::benchmodel {

struct Model {
    MlxfnFile file;
    SafetensorsMap state;
    size_t nodes = 0;
    size_t parameters = 0;  // weights of the linear layers, tables, norms and convolutions
};

// Deterministic: the same form gives the same file, and the two forms share
// every weight.
Model build(Form form);

}  // namespace qlmlx::benchmodel
