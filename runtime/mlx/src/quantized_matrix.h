#pragma once
// Quantized weight operands of every mode, checked once per call, and the
// products with them shared by QuantizedMatmul and GatherQMM.
#include <cstdint>

#include "program.h"
#include "quantized_affine.h"

namespace qlmlx::detail {

enum class QuantMode { Affine = 0, Mxfp4 = 1, Mxfp8 = 2, Nvfp4 = 3 };

struct QuantParams {
    int group = 64, bits = 4;
    QuantMode mode = QuantMode::Affine;
    bool has_biases() const { return mode == QuantMode::Affine; }
};

// The (group_size, bits, mode) parameters starting at attribute `first`;
// fails unless the combination is one MLX defines.
QuantParams quant_params(const OpContext& ctx, size_t first);

// One [rows, cols] matrix of packed weights.
struct QuantizedMatrix {
    QuantParams params;
    const uint32_t* packed = nullptr;
    const void* scales = nullptr;  // float for affine, uint8 scale codes otherwise
    const float* biases = nullptr;
    int64_t rows = 0, cols = 0;
};

// Packed weights [..., rows, words] with their scales (and biases) [..., rows,
// groups], kept alive and contiguous; the leading dims are a stack of matrices.
class QuantizedOperands {
public:
    QuantizedOperands(const OpContext& ctx, const QuantParams& params, const array& w, const array& scales,
                      const array* biases);
    int64_t batches() const { return batches_; }
    const Shape& batch_shape() const { return batch_shape_; }
    int64_t rows() const { return rows_; }
    int64_t cols() const { return cols_; }
    QuantizedMatrix matrix(int64_t batch) const;

private:
    QuantParams params_;
    array w_, scales_, biases_;
    Shape batch_shape_;
    int64_t batches_ = 0, rows_ = 0, cols_ = 0;
};

// An affine matrix as the product loops read it.
AffineWeights affine_weights(const QuantizedMatrix& w);

// The float32 rows x cols matrix the weights stand for.
void dequantize_into(const QuantizedMatrix& w, float* out);

// Products of a value by constant affine weights stored [N, K] with float32 or
// converted scales and biases: each such QuantizedMatmul node, with its
// siblings, gets its weights checked and laid out once, when the plan is made,
// rather than on every call. A node whose weights the product loops cannot
// read as they are keeps its kernel's path.
void prepare_constant_products(const Program& program, TracePlan& plan);
// Runs a node with prepared weights, and its siblings, straight from the
// weights; false, having run nothing, when the value it multiplies is not a
// float32 matrix of a few rows the weights fit (the kernel then runs and says
// what is wrong).
bool run_prepared_products(const ExecNode& node, const Shape* out_shapes, std::vector<array>& slots);

// out = x @ W^T (transpose) or x @ W, for x float32 [M, K] and out float32
// [M, N], both row-major without gaps (views into larger buffers are fine).
void quantized_product(OpContext& ctx, const array& x, const QuantizedMatrix& w, bool transpose, array& out);

}  // namespace qlmlx::detail
