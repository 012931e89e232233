#pragma once
// Kernel families. Each adds its primitives, by canonical name, to the registry.
#include <string>
#include <unordered_map>

#include "program.h"

namespace qlmlx::detail {

// A kernel and the operand and output counts it accepts, checked when a file
// is imported so kernels may index their operands freely.
struct KernelInfo {
    Kernel fn = nullptr;
    int min_inputs = 0, max_inputs = 0, min_outputs = 1, max_outputs = 1;
};
using KernelRegistry = std::unordered_map<std::string, KernelInfo>;

void register_elementwise_kernels(KernelRegistry& r);
void register_shape_kernels(KernelRegistry& r);
void register_reduce_kernels(KernelRegistry& r);
void register_sort_kernels(KernelRegistry& r);
void register_indexing_kernels(KernelRegistry& r);
void register_matmul_kernels(KernelRegistry& r);
// QuantizedMatmul nodes that multiply one input by different constant weights
// (a layer's query, key and value projections), run together: one parallel
// loop over all their columns when they can share it, else one by one.
void run_quantized_matmul_siblings(OpContext* const* ctxs, int count);
// The value a stable sort of the float32 `row` (NaNs last, both zeros equal)
// puts at `rank`, found without sorting; `spare` holds `n` words.
float sorted_value_at(const float* row, int64_t n, int64_t rank, uint64_t* spare);
// GatherAxis reading a float32 Sort along its own axis, run on the values
// before the sort: each index's value found by selection in its row.
void gather_axis_of_sorted_kernel(OpContext& ctx);
// A sum over the rows axis of an affine dequantization ([..., rows, cols] to
// [..., 1, cols]), given the Quantize node's operands and parameters: each
// row dequantized as that node does, into a row-long buffer, and added in row
// order from zero as Reduce does, with the same bits.
void dequantized_row_sum_kernel(OpContext& ctx);
// The same two, dequantize and row sum, of the rows that indices pick from
// affine tables (a quantized embedding's lookup), read where they lie:
// operands packed words, scales, biases (float32) and the indices, the
// output [..., indices' shape, cols] or its sum over the indices' last axis.
void picked_dequantize_kernel(OpContext& ctx);
void picked_dequantized_row_sum_kernel(OpContext& ctx);
void register_random_kernels(KernelRegistry& r);
void register_fused_kernels(KernelRegistry& r);
void register_conv_kernels(KernelRegistry& r);
void register_fft_kernels(KernelRegistry& r);
void register_linalg_kernels(KernelRegistry& r);
void register_gather_mm_kernels(KernelRegistry& r);

// Helpers shared by kernels.
// Axis lists and per-axis values of one array: inline up to eight dimensions.
using Axes = SmallVector<int, 8>;
using AxisValues = SmallVector<int64_t, 8>;
using AxisFlags = SmallVector<bool, 8>;
int normalize_axis(const OpContext& ctx, int64_t axis, size_t ndim);
// Index i of an axis of `size` (negative ones count from the end); a bad one fails.
int64_t checked_index(const OpContext& ctx, int64_t i, int64_t size, int axis);
// A view of `a` with the axes in `perm` order.
array permuted(const array& a, const Axes& perm);
// A view moving `axis` to the end, and the permutation that undoes it.
array axis_last(const array& a, int axis, Axes* inverse = nullptr);

// Writes `src` into the strided region `dst_view` (same shape and dtype).
void copy_region(const array& src, array& dst_view);
// A copy of `a` that the caller may write, or `a` itself when nothing else reads its buffer.
array writable_copy(OpContext& ctx, size_t operand);

}  // namespace qlmlx::detail
