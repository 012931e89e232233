#pragma once
// MLX's CPU stream records its fast operations (RMS norm, rotary embedding,
// attention) and affine dequantization as chains of ten to forty primitives. Found exactly as MLX writes
// them (structure, axes, constants, dtypes), each chain runs as the fused
// kernel the same operation has when recorded on a GPU stream. A sort read
// only at a few ranks (a top-k threshold) runs as a selection, and a
// dequantization of rows looked up in quantized tables reads them in place.
// Reshapes and transposes of axes of size 1 in a row run as one reshape.
#include "program.h"

namespace qlmlx::detail {

// Marks the parameters of a fused node made from a recorded chain, past the
// node's own: RoPE then computes its angles in float32 steps as the chain
// does, attention gives hidden keys the chain's fill score, and a dequantizing
// Quantize rounds its product and its sum apart.
constexpr size_t kRecordedParameter = 5;

// Replaces each recognised chain in plan.nodes by one fused node at the chain's
// last position and drops the chain's nodes nothing else reads. Run before
// element-wise chains are fused; shapeless files keep their nodes.
void fuse_recorded_compositions(const Program& program, TracePlan& plan);

}  // namespace qlmlx::detail
