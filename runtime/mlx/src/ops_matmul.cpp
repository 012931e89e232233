// Matrix products (OpenBLAS for float32/float64) and affine quantization.
#include <cblas.h>

#include <cmath>

#include "kernels.h"
#include "matmul.h"
#include "quantized_affine.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

// OpenBLAS's own threads spin between calls and fight our pool on the small
// products of a frame; large products are split across our pool instead.
void single_threaded_blas() {
  static const bool done = [] {
    openblas_set_num_threads(1);
    return true;
  }();
  (void)done;
}

constexpr int64_t kParallelFlops = int64_t(1) << 21;
constexpr int64_t kColumnBlock = 128;

// How a matrix view can be handed to BLAS without copying.
struct BlasMatrix {
  array data;  // keeps the view alive
  bool transposed = false;
  int64_t ld = 0;
};

BlasMatrix as_blas(const array& m2, int64_t rows, int64_t cols) {
  const int64_t rs = m2.strides()[m2.ndim() - 2], cs = m2.strides()[m2.ndim() - 1];
  if ((cs == 1 || cols == 1) && rs >= std::max<int64_t>(cols, 1)) return {m2, false, rs};
  if ((rs == 1 || rows == 1) && cs >= std::max<int64_t>(rows, 1)) return {m2, true, cs};
  return {m2.contiguous(), false, std::max<int64_t>(cols, 1)};
}

// Batch offsets (in elements) of the leading dims of `a`.
int64_t batch_offset(const array& a, int64_t b) {
  int64_t off = a.offset();
  for (size_t d = a.ndim() - 2; d-- > 0;) {
    off += (b % a.shape()[d]) * a.strides()[d];
    b /= a.shape()[d];
  }
  return off;
}

template <typename T>
void gemm_batch(const array& a, const array& b, array& out, int64_t M, int64_t N, int64_t K, int64_t batches,
                float alpha, float beta) {
  // Non-BLAS types: plain loops in double.
  const array ac = a.contiguous(), bc = b.contiguous();
  const T* pa = static_cast<const T*>(ac.raw());
  const T* pb = static_cast<const T*>(bc.raw());
  T* po = out.mutable_data<T>();
  for (int64_t bt = 0; bt < batches; ++bt)
    for (int64_t i = 0; i < M; ++i)
      for (int64_t j = 0; j < N; ++j) {
        double s = 0;
        for (int64_t k = 0; k < K; ++k)
          s += convert<double>(pa[(bt * M + i) * K + k]) * convert<double>(pb[(bt * K + k) * N + j]);
        T& o = po[(bt * M + i) * N + j];
        o = convert<T>(double(alpha) * s + (beta != 0.0f ? double(beta) * convert<double>(o) : 0.0));
      }
}

}  // namespace

void matmul_into(OpContext& ctx, const array& a_in, const array& b_in, array& out, float alpha, float beta) {
  if (a_in.ndim() < 2 || b_in.ndim() < 2 || a_in.ndim() != b_in.ndim())
    ctx.fail("operands " + shape_to_string(a_in.shape()) + " and " + shape_to_string(b_in.shape()) +
             " are not batched matrices of one rank");
  const int64_t M = a_in.shape(-2), K = a_in.shape(-1), N = b_in.shape(-1);
  if (b_in.shape(-2) != K)
    ctx.fail("last dimension of the first operand " + shape_to_string(a_in.shape()) +
             " does not match the second operand " + shape_to_string(b_in.shape()));
  Shape expected(a_in.shape().begin(), a_in.shape().end() - 2);
  expected = broadcast_shapes(expected, Shape(b_in.shape().begin(), b_in.shape().end() - 2));
  expected.push_back(int32_t(M));
  expected.push_back(int32_t(N));
  if (out.shape() != expected || out.dtype() != a_in.dtype() || b_in.dtype() != a_in.dtype())
    ctx.fail("output " + shape_to_string(out.shape()) + " does not match operands " + shape_to_string(a_in.shape()) +
             " and " + shape_to_string(b_in.shape()));
  const int64_t batches = M * N == 0 ? 0 : int64_t(out.size()) / (M * N);
  if (batches == 0) return;
  const Dtype dt = a_in.dtype();
  if (dt == float32 || dt == float64) {
    single_threaded_blas();
    const array a = broadcast_to(a_in, [&] { Shape s = out.shape(); s[s.size() - 1] = int32_t(K); return s; }());
    const array b = broadcast_to(b_in, [&] { Shape s = out.shape(); s[s.size() - 2] = int32_t(K); return s; }());
    const BlasMatrix A = as_blas(a, M, K), B = as_blas(b, K, N);
    const size_t item = size_of(dt);
    for (int64_t bt = 0; bt < batches; ++bt) {
      const char* pa = static_cast<const char*>(A.data.buffer()->data()) + batch_offset(A.data, bt) * int64_t(item);
      const char* pb = static_cast<const char*>(B.data.buffer()->data()) + batch_offset(B.data, bt) * int64_t(item);
      char* po = static_cast<char*>(out.mutable_raw()) + bt * M * N * int64_t(item);
      const auto ta = A.transposed ? CblasTrans : CblasNoTrans, tb = B.transposed ? CblasTrans : CblasNoTrans;
      if (K == 0) {
        // BLAS leaves C untouched for K = 0 only when beta is applied by us.
        continue;
      }
      // Column blocks of the output, each one BLAS call on one thread.
      auto block = [&](int64_t n0, int64_t n1) {
        const int64_t b_off = (B.transposed ? n0 * B.ld : n0) * int64_t(item);
        if (dt == float32)
          cblas_sgemm(CblasRowMajor, ta, tb, int(M), int(n1 - n0), int(K), alpha, reinterpret_cast<const float*>(pa),
                      int(A.ld), reinterpret_cast<const float*>(pb + b_off), int(B.ld), beta,
                      reinterpret_cast<float*>(po) + n0, int(N));
        else
          cblas_dgemm(CblasRowMajor, ta, tb, int(M), int(n1 - n0), int(K), alpha, reinterpret_cast<const double*>(pa),
                      int(A.ld), reinterpret_cast<const double*>(pb + b_off), int(B.ld), beta,
                      reinterpret_cast<double*>(po) + n0, int(N));
      };
      // Large products go in fixed blocks of columns, the same calls whatever
      // the thread count, so the bits never depend on it.
      if (M * N * K >= kParallelFlops && N >= 2 * kColumnBlock) {
        const int64_t blocks = (N + kColumnBlock - 1) / kColumnBlock;
        ThreadPool::shared().parallel_for(blocks, 1, [&](int64_t b0, int64_t b1) {
          for (int64_t bl = b0; bl < b1; ++bl) block(bl * kColumnBlock, std::min(N, (bl + 1) * kColumnBlock));
        });
      } else {
        block(0, N);
      }
    }
    if (K == 0) {
      array scaled = binary(BinaryOp::Multiply, out, astype(array(beta), dt));
      copy_into(scaled, out);
    }
    return;
  }
  Shape as = out.shape(), bs = out.shape();
  as.back() = int32_t(K);
  bs[bs.size() - 2] = int32_t(K);
  const array a = broadcast_to(a_in, as), b = broadcast_to(b_in, bs);
  dispatch_real(dt, "Matmul", [&](auto tag) { gemm_batch<decltype(tag)>(a, b, out, M, N, K, batches, alpha, beta); });
}

namespace {

void matmul_kernel(OpContext& ctx) {
  array out = ctx.make_out();
  matmul_into(ctx, ctx.in[0], ctx.in[1], out, 1.0f, 0.0f);
  ctx.out[0] = std::move(out);
}

void addmm_kernel(OpContext& ctx) {
  array out = ctx.make_out();
  copy_into(broadcast_to(ctx.in[2], out.shape()), out);
  matmul_into(ctx, ctx.in[0], ctx.in[1], out, float(ctx.attr(0).f), float(ctx.attr(1).f));
  ctx.out[0] = std::move(out);
}

struct Quant {
  int group, bits, mode;
};

Quant quant_params(const OpContext& ctx, size_t first) {
  Quant q{int(ctx.attr(first).i), int(ctx.attr(first + 1).i), int(ctx.attr(first + 2).i)};
  if (q.mode != 0) ctx.fail("only affine quantization is supported (mode " + std::to_string(q.mode) + ")");
  if (q.bits < 1 || q.bits > 8 || q.group <= 0) ctx.fail("unsupported quantization bits " + std::to_string(q.bits) +
                                                          " or group size " + std::to_string(q.group));
  return q;
}

// Dequantized float32 [rows, cols] of (w, scales, biases), all 2-d.
array dequantize_matrix(OpContext& ctx, const array& w, const array& scales, const array& biases, const Quant& q) {
  if (w.ndim() != 2 || w.dtype() != uint32) ctx.fail("packed weights must be a 2-d uint32 array, not " +
                                                     shape_to_string(w.shape()) + " " + dtype_name(w.dtype()));
  const int64_t rows = w.shape(0), cols = int64_t(w.shape(1)) * 32 / q.bits;
  if (cols % q.group != 0) ctx.fail("columns do not divide into groups");
  const array s = astype(scales, float32).contiguous(), b = astype(biases, float32).contiguous();
  if (int64_t(s.size()) != rows * cols / q.group || int64_t(b.size()) != rows * cols / q.group)
    ctx.fail("scales and biases do not match the packed weights " + shape_to_string(w.shape()));
  const array wc = w.contiguous();
  array out = array::empty({int32_t(rows), int32_t(cols)}, float32);
  affine_dequantize(AffineWeights{static_cast<const uint32_t*>(wc.raw()), static_cast<const float*>(s.raw()),
                                  static_cast<const float*>(b.raw()), rows, cols, q.bits, q.group},
                    out.mutable_data<float>());
  return out;
}

void quantized_matmul_kernel(OpContext& ctx) {
  const Quant q = quant_params(ctx, 0);
  const bool transpose = ctx.attr(3).i != 0;
  const array& x = ctx.in[0];
  const array& w = ctx.in[1];
  if (w.ndim() != 2 || w.dtype() != uint32) ctx.fail("packed weights must be a 2-d uint32 array, not " +
                                                     shape_to_string(w.shape()) + " " + dtype_name(w.dtype()));
  if (x.ndim() == 0) ctx.fail("the input needs at least one dimension");
  const int64_t K = x.shape(-1);
  const int64_t rows = K == 0 ? 0 : int64_t(x.size()) / K;
  const int64_t unpacked = int64_t(w.shape(1)) * 32 / q.bits;
  const int64_t N = transpose ? w.shape(0) : unpacked;
  if ((transpose ? unpacked : w.shape(0)) != K)
    ctx.fail("input " + shape_to_string(x.shape()) + " does not match the weights " + shape_to_string(w.shape()));
  if (shape_size(ctx.out_shape()) != size_t(rows * N)) ctx.fail("output shape does not match the product");
  const array xf = astype(x, float32).contiguous();
  array out2 = array::empty({int32_t(rows), int32_t(N)}, float32);
  if (rows <= kDirectRows) {
    const int64_t groups = int64_t(w.shape(0)) * unpacked / q.group;
    if (unpacked % q.group != 0) ctx.fail("columns do not divide into groups");
    const array s = astype(ctx.in[2], float32).contiguous(), b = astype(ctx.in[3], float32).contiguous();
    if (int64_t(s.size()) != groups || int64_t(b.size()) != groups)
      ctx.fail("scales and biases do not match the packed weights " + shape_to_string(w.shape()));
    const array wc = w.contiguous();
    const AffineWeights aw{static_cast<const uint32_t*>(wc.raw()), static_cast<const float*>(s.raw()),
                           static_cast<const float*>(b.raw()), w.shape(0), unpacked, q.bits, q.group};
    (transpose ? &affine_qmm_transposed : &affine_qmm_plain)(static_cast<const float*>(xf.raw()), aw,
                                                             out2.mutable_data<float>(), rows);
  } else {
    const array wf = dequantize_matrix(ctx, w, ctx.in[2], ctx.in[3], q);
    const array x2 = array::view(xf.buffer(), {int32_t(rows), int32_t(K)}, {K, 1}, xf.offset(), float32);
    matmul_into(ctx, x2, transpose ? permuted(wf, {1, 0}) : wf, out2, 1.0f, 0.0f);
  }
  array shaped = array::view(out2.buffer(), ctx.out_shape(), row_major_strides(ctx.out_shape()), 0, float32);
  ctx.out[0] = x.dtype() == float32 ? shaped : astype(shaped, x.dtype());
}

void quantize_kernel(OpContext& ctx) {
  const int group = int(ctx.attr(0).i), bits = int(ctx.attr(1).i);
  const bool dequantize = ctx.attr(3).i != 0;
  if (int(ctx.attr(2).i) != 0) ctx.fail("only affine quantization is supported");
  if (bits < 1 || bits > 8 || group <= 0) ctx.fail("unsupported bits or group size");
  if (dequantize ? (ctx.in.size() != 3 || ctx.out.size() != 1) : (ctx.in.size() != 1 || ctx.out.size() != 3))
    ctx.fail("wrong operand or output count for this mode");
  if (dequantize) {
    const array& w = ctx.in[0];
    const array w2 = w.ndim() == 2 ? w : w.contiguous();
    const int64_t cols_packed = w.shape(-1);
    const int64_t rows = cols_packed == 0 ? 0 : int64_t(w.size()) / cols_packed;
    const array wm = array::view(w2.contiguous().buffer(), {int32_t(rows), int32_t(cols_packed)}, {cols_packed, 1},
                                 w2.contiguous().offset(), w.dtype());
    const array f = dequantize_matrix(ctx, wm, ctx.in[1], ctx.in[2], Quant{group, bits, 0});
    if (f.size() != shape_size(ctx.out_shape())) ctx.fail("output shape does not match the weights");
    const array shaped = array::view(f.buffer(), ctx.out_shape(), row_major_strides(ctx.out_shape()), 0, float32);
    ctx.out[0] = ctx.out_dtype() == float32 ? shaped : astype(shaped, ctx.out_dtype());
    return;
  }
  const array w = astype(ctx.in[0], float32).contiguous();
  const int64_t cols = w.ndim() ? w.shape(-1) : 1;
  if (cols % group != 0 || (int64_t(group) * bits) % 32 != 0) ctx.fail("the last axis does not divide into groups");
  const int64_t groups = int64_t(w.size()) / group;
  array packed = ctx.make_out(0);
  std::fill_n(packed.mutable_data<uint32_t>(), packed.size(), 0u);
  array scales = array::empty(ctx.out_shape(1), float32);
  array biases = array::empty(ctx.out_shape(2), float32);
  if (int64_t(packed.size()) != groups * group * bits / 32 || int64_t(scales.size()) != groups)
    ctx.fail("output shapes do not match the quantization");
  const float* wp = static_cast<const float*>(w.raw());
  uint32_t* pp = packed.mutable_data<uint32_t>();
  float* sp = scales.mutable_data<float>();
  float* bp = biases.mutable_data<float>();
  const int64_t words = int64_t(group) * bits / 32;
  for (int64_t g = 0; g < groups; ++g) affine_quantize_group(wp + g * group, group, bits, pp + g * words, sp[g], bp[g]);
  ctx.out[0] = std::move(packed);
  ctx.out[1] = ctx.out_dtype(1) == float32 ? scales : astype(scales, ctx.out_dtype(1));
  ctx.out[2] = ctx.out_dtype(2) == float32 ? biases : astype(biases, ctx.out_dtype(2));
}

}  // namespace

void register_matmul_kernels(KernelRegistry& r) {
  r["Matmul"] = {&matmul_kernel, 2, 2, 1, 1};
  r["AddMM"] = {&addmm_kernel, 3, 3, 1, 1};
  r["QuantizedMatmul"] = {&quantized_matmul_kernel, 4, 4, 1, 1};
  r["Quantize"] = {&quantize_kernel, 1, 3, 1, 3};
}

}  // namespace qlmlx::detail
