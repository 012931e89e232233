#pragma once
// Chains of element-wise nodes (Select among them) whose intermediate values
// have a single reader run as one pass over small blocks of the data, so the
// intermediates never go to memory. Each step runs the same typed loop as the
// node on its own, so the results are bit for bit those of the node-by-node run.
#include <optional>
#include <vector>

#include "program.h"
#include "qlmlx/elementwise.h"

namespace qlmlx::detail {

struct FusedStep {
    UnarySpanKernel unary = nullptr;    // unary ops and type conversions
    BinarySpanKernel binary = nullptr;  // binary ops
    SelectSpanKernel select = nullptr;  // Select: x the condition, y and z the choices
    // Where each operand comes from: kPrevious, or an index into the fused node's operands.
    static constexpr int kPrevious = -1;
    int x = kPrevious, y = kPrevious, z = kPrevious;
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

// Where an operand's element i, counted in row-major order of its shape, lies:
// at (i / run) * run_stride + (i % run) * step elements from its start, step
// being 1 or 0. Covers contiguous arrays, one value repeated, one value per
// row (a broadcast trailing axis), one row repeated (a broadcast leading axis)
// and rows cut from wider ones (a slice of the last axis).
struct RunLayout {
    int64_t run;
    int64_t run_stride;
    int64_t step;
};
// Empty when the layout is none of these, or its runs are too short to pay.
std::optional<RunLayout> run_layout(const Shape& shape, const Strides& strides);

// Whether the operands now in `slots` allow the single pass: each of the
// output's shape and laid out as a RunLayout describes.
bool fused_pass_applies(const ExecNode& node, const std::vector<array>& slots);

void fused_chain_kernel(OpContext& ctx);

}  // namespace qlmlx::detail
