// Matrix products that pick their operands by index or by block mask.
#include <algorithm>
#include <map>

#include "kernels.h"
#include "matmul.h"
#include "products.h"
#include "qlmlx/elementwise.h"
#include "quantized_matrix.h"

namespace qlmlx::detail {

array matrix_at(const array& a, int64_t index) {
  const size_t n = a.ndim();
  int64_t offset = a.offset();
  for (size_t d = n - 2; d-- > 0;) {
    offset += (index % a.shape()[d]) * a.strides()[d];
    index /= a.shape()[d];
  }
  return array::view(a.buffer(), {a.shape()[n - 2], a.shape()[n - 1]}, {a.strides()[n - 2], a.strides()[n - 1]}, offset,
                     a.dtype());
}

int64_t matrix_count(const array& a) { return int64_t(shape_size(Shape(a.shape().begin(), a.shape().end() - 2))); }

namespace {

// Which matrix of each operand every output matrix multiplies: the two index
// arrays broadcast together, each index checked against its operand's stack.
struct Picks {
  Shape shape;
  std::vector<int64_t> lhs, rhs;
};

std::vector<int64_t> checked_indices(const OpContext& ctx, const array& indices, const Shape& shape, int64_t count,
                                     const char* side) {
  if (!is_integral(indices.dtype()) || indices.dtype() == bool_)
    ctx.fail(std::string(side) + " indices must be integers, not " + dtype_name(indices.dtype()));
  const array flat = astype(broadcast_to(indices, shape), int64).contiguous();
  const int64_t* p = static_cast<const int64_t*>(flat.raw());
  std::vector<int64_t> out(p, p + flat.size());
  for (int64_t i : out)
    if (i < 0 || i >= count)
      ctx.fail(std::string(side) + " index " + std::to_string(i) + " is out of range for " + std::to_string(count) +
               " matrices");
  return out;
}

Picks picks(const OpContext& ctx, const array& lhs, const array& rhs, int64_t lhs_count, int64_t rhs_count) {
  Picks p;
  p.shape = broadcast_shapes(lhs.shape(), rhs.shape());
  p.lhs = checked_indices(ctx, lhs, p.shape, lhs_count, "lhs");
  p.rhs = checked_indices(ctx, rhs, p.shape, rhs_count, "rhs");
  return p;
}

// The output matrices that use each rhs matrix, by rhs matrix.
std::map<int64_t, std::vector<size_t>> picks_by_rhs(const Picks& p) {
  std::map<int64_t, std::vector<size_t>> by;
  for (size_t i = 0; i < p.rhs.size(); ++i) by[p.rhs[i]].push_back(i);
  return by;
}

Shape with_matrix(Shape batch, int64_t rows, int64_t cols) {
  batch.push_back(int32_t(rows));
  batch.push_back(int32_t(cols));
  return batch;
}

// Output matrix `i` of a contiguous stack, as a writable view.
array out_matrix(const array& out, int64_t i, int64_t rows, int64_t cols) {
  return array::view(out.buffer(), {int32_t(rows), int32_t(cols)}, {cols, 1}, out.offset() + i * rows * cols,
                     out.dtype());
}

void gather_mm_kernel(OpContext& ctx) {
  const Dtype dt = ctx.out_dtype();
  const array a = astype(ctx.in[0], dt), b = astype(ctx.in[1], dt);
  if (a.ndim() < 2 || b.ndim() < 2) ctx.fail("operands must be matrices");
  const int64_t M = a.shape(-2), K = a.shape(-1), N = b.shape(-1);
  if (b.shape(-2) != K)
    ctx.fail("operands " + shape_to_string(a.shape()) + " and " + shape_to_string(b.shape()) + " do not multiply");
  const Picks p = picks(ctx, ctx.in[2], ctx.in[3], matrix_count(a), matrix_count(b));
  if (with_matrix(p.shape, M, N) != ctx.out_shape())
    ctx.fail("output " + shape_to_string(ctx.out_shape()) + " does not match the product " +
             shape_to_string(with_matrix(p.shape, M, N)));
  array out = ctx.make_out();
  for (size_t i = 0; i < p.lhs.size(); ++i) {
    array o = out_matrix(out, int64_t(i), M, N);
    matmul_into(ctx, matrix_at(a, p.lhs[i]), matrix_at(b, p.rhs[i]), o, 1.0f, 0.0f);
  }
  ctx.out[0] = std::move(out);
}

void gather_qmm_kernel(OpContext& ctx) {
  const QuantParams q = quant_params(ctx, 0);
  const bool transpose = ctx.attr(3).i != 0;
  const size_t n = q.has_biases() ? 6 : 5;
  if (ctx.in.size() != n)
    ctx.fail("this mode takes " + std::to_string(n) + " operands, not " + std::to_string(ctx.in.size()));
  const array& x = ctx.in[0];
  if (x.ndim() < 2) ctx.fail("the input must be a stack of matrices, not " + shape_to_string(x.shape()));
  const QuantizedOperands w(ctx, q, ctx.in[1], ctx.in[2], q.has_biases() ? &ctx.in[3] : nullptr);
  const int64_t M = x.shape(-2), K = x.shape(-1);
  const int64_t N = transpose ? w.rows() : w.cols();
  if ((transpose ? w.cols() : w.rows()) != K)
    ctx.fail("input " + shape_to_string(x.shape()) + " does not match the weights " +
             shape_to_string(ctx.in[1].shape()));
  const Picks p = picks(ctx, ctx.in[n - 2], ctx.in[n - 1], matrix_count(x), w.batches());
  const Shape out_shape = with_matrix(p.shape, M, N);
  if (out_shape != ctx.out_shape())
    ctx.fail("output " + shape_to_string(ctx.out_shape()) + " does not match the product " +
             shape_to_string(out_shape));
  const array xf = astype(x, float32).contiguous();
  array out = array::empty(out_shape, float32);
  const float* xp = static_cast<const float*>(xf.raw());
  float* op = out.mutable_data<float>();
  // One product per weight matrix over all the rows that pick it, so that
  // each matrix is unpacked once however many tokens choose it.
  for (const auto& [matrix, uses] : picks_by_rhs(p)) {
    if (uses.size() == 1) {
      array o = out_matrix(out, int64_t(uses[0]), M, N);
      quantized_product(ctx, matrix_at(xf, p.lhs[uses[0]]), w.matrix(matrix), transpose, o);
      continue;
    }
    const int64_t rows = int64_t(uses.size()) * M;
    array xs = array::empty({int32_t(rows), int32_t(K)}, float32),
          os = array::empty({int32_t(rows), int32_t(N)}, float32);
    float* xsp = xs.mutable_data<float>();
    for (size_t u = 0; u < uses.size(); ++u) std::copy_n(xp + p.lhs[uses[u]] * M * K, M * K, xsp + int64_t(u) * M * K);
    quantized_product(ctx, xs, w.matrix(matrix), transpose, os);
    const float* osp = static_cast<const float*>(os.raw());
    for (size_t u = 0; u < uses.size(); ++u)
      std::copy_n(osp + int64_t(u) * M * N, M * N, op + int64_t(uses[u]) * M * N);
  }
  ctx.out[0] = ctx.out_dtype() == float32 ? out : astype(out, ctx.out_dtype());
}

}  // namespace

void register_gather_mm_kernels(KernelRegistry& r) {
  r["GatherMM"] = {&gather_mm_kernel, 4, 4, 1, 1};
  r["GatherQMM"] = {&gather_qmm_kernel, 5, 6, 1, 1};
  r["BlockMaskedMM"] = {&block_masked_mm_kernel, 2, 5, 1, 1};
}

}  // namespace qlmlx::detail
