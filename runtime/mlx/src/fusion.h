#pragma once
// Chains of element-wise nodes whose intermediate values have a single reader
// run as one pass over small blocks of the data, so the intermediates never go
// to memory. Each step runs the same typed loop as the node on its own, so the
// results are bit for bit those of the node-by-node run.
#include <vector>

#include "program.h"
#include "qlmlx/elementwise.h"

namespace qlmlx::detail {

struct FusedStep {
    UnarySpanKernel unary = nullptr;    // unary ops and type conversions
    BinarySpanKernel binary = nullptr;  // binary ops
    // Where each operand comes from: kPrevious, or an index into the fused node's operands.
    static constexpr int kPrevious = -1;
    int x = kPrevious, y = kPrevious;
    Dtype out_dtype = Dtype::Float32;
};

struct FusedChain {
    std::vector<FusedStep> steps;
    // The nodes the chain replaces, in order: run one by one when an operand's
    // layout rules the single pass out.
    std::vector<ExecNode> members;
};

// Replaces each chain in plan.nodes by one node at the chain's last position.
// Run before the slots' last readers are worked out.
void fuse_elementwise_chains(const Program& program, TracePlan& plan);

// Whether the operands now in `slots` allow the single pass: each contiguous
// with the output's shape, or one element repeated over it.
bool fused_pass_applies(const ExecNode& node, const std::vector<array>& slots);

void fused_chain_kernel(OpContext& ctx);

}  // namespace qlmlx::detail
