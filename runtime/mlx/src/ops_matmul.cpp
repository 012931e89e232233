// Matrix products (OpenBLAS for float32/float64) and quantization in every mode.
#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "composition_match.h"
#include "kernels.h"
#include "matmul.h"
#include "quantized_affine.h"
#include "quantized_fp.h"
#include "quantized_matrix.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

// Measured as M * N * K. A 256 x 32 by 32 x 256 product reaches it exactly, with N just wide
// enough for two column blocks.
constexpr int64_t kParallelFlops = int64_t(1) << 21;
constexpr int64_t kColumnBlock = 128;
// Float products of up to this many rows skip BLAS (see matmul_small.cpp).
constexpr int64_t kSmallRows = 4;
// Small products go to the pool in shares of at least this many multiply-adds.
constexpr int64_t kSmallShare = int64_t(1) << 16;
// A stack of small products (one per attention head) goes in smaller shares:
// each reads its own slice of a cache, and reading, not arithmetic, takes the
// time (a head's 1 x 64 by 64 x 250 product reads 64 KB).
constexpr int64_t kSmallBatchShare = int64_t(1) << 13;
constexpr int64_t kSmallColumnBlock = 64;
// Quantizing goes to the pool in shares of at least this many values (about 10 us).
constexpr int64_t kQuantizeShare = int64_t(1) << 14;

// How a matrix view can be handed to BLAS without copying.
struct BlasMatrix {
    array data;  // keeps the view alive
    bool transposed = false;
    // Elements from one row to the next, or from one column to the next when transposed.
    int64_t ld = 0;
};

// Picks a BLAS description from the last two strides. A 3 x 5 matrix with strides {5, 1} is passed
// as it is with ld 5, and with strides {1, 3} as transposed with ld 3.
BlasMatrix as_blas(const array& m2, int64_t rows, int64_t cols)
{
    const int64_t rs = m2.strides()[m2.ndim() - 2], cs = m2.strides()[m2.ndim() - 1];
    // BLAS needs a leading dimension at least as long as a row. A matrix whose rows are broadcast
    // has row stride 0 and fails this test, so it ends up copied unless the transposed form fits.
    // A stride along a dimension of length 1 is not used to step, so its value does not matter.
    if ((cs == 1 || cols == 1) && rs >= std::max<int64_t>(cols, 1)) return {m2, false, rs};
    if ((rs == 1 || rows == 1) && cs >= std::max<int64_t>(rows, 1)) return {m2, true, cs};
    return {m2.contiguous(), false, std::max<int64_t>(cols, 1)};
}

// Batch offsets (in elements) of the leading dims of `a`.
int64_t batch_offset(const array& a, int64_t b)
{
    // Splits b into coordinates over the leading dimensions, the last varying fastest: with {2,
    // 3}, batch 4 is (1, 1). Broadcast dimensions have stride 0, so their batches share one
    // matrix. The result includes a.offset() and must be added to the start of the buffer, not to
    // raw().
    int64_t off = a.offset();
    for (size_t d = a.ndim() - 2; d-- > 0;) {
        off += (b % a.shape()[d]) * a.strides()[d];
        b /= a.shape()[d];
    }
    return off;
}

template <typename T>
void gemm_batch(const array& a, const array& b, array& out, int64_t M, int64_t N, int64_t K, int64_t batches,
                float alpha, float beta)
{
    // Non-BLAS types: plain loops in double.
    const array ac = a.contiguous(), bc = b.contiguous();
    // Both operands come in already broadcast to the output's batch shape, so once packed, batch
    // bt starts at bt * M * K in a and at bt * K * N in b.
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
                // With beta 0 the old output is not read, since a fresh buffer may hold NaNs that
                // multiplying by zero would keep. With K = 0 the sum stays 0, leaving beta times
                // the old output, or zero.
                o = convert<T>(double(alpha) * s + (beta != 0.0f ? double(beta) * convert<double>(o) : 0.0));
            }
}

// Each batch, or each fixed block of columns of a single product, is computed
// whole by one thread, so the bits never depend on the thread count.
void small_products(const BlasMatrix& A, const BlasMatrix& B, array& out, int64_t M, int64_t N, int64_t K,
                    int64_t batches)
{
    // These are buffer starts; batch_offset adds each view's own offset for every batch.
    const float* pa = static_cast<const float*>(A.data.buffer()->data());
    const float* pb = static_cast<const float*>(B.data.buffer()->data());
    float* po = out.mutable_data<float>();
    auto product = [&](int64_t bt) {
        return SmallProduct{pa + batch_offset(A.data, bt),
                            pb + batch_offset(B.data, bt),
                            po + bt * M * N,
                            M,
                            N,
                            K,
                            A.ld,
                            B.ld,
                            N,
                            B.transposed};
    };
    // Not zero here, because the caller returns early when M or N is 0 and comes here with K > 0.
    // The divisions below rely on that.
    const int64_t macs = M * N * K;
    // Fewer than two shares of work stay on the calling thread. At 1000 multiply-adds per product
    // the grain is 8 products, and 17 products are enough to use the pool; at 16000 the division
    // gives 0, so max makes each product its own share.
    if (batches > 1 && batches * macs >= 2 * kSmallBatchShare) {
        ThreadPool::shared().parallel_for(batches, std::max<int64_t>(1, kSmallBatchShare / macs),
                                          [&](int64_t b0, int64_t b1) {
                                              for (int64_t bt = b0; bt < b1; ++bt) small_product(product(bt), 0, N);
                                          });
    } else if (batches == 1 && macs >= 2 * kSmallShare && N >= 2 * kSmallColumnBlock) {
        const SmallProduct p = product(0);
        // Rounded up, so 200 columns make 4 blocks, the last covering columns 192 to 199. With M =
        // 4 and K = 64 a block is 16384 multiply-adds, and the grain becomes 4 blocks.
        const int64_t blocks = (N + kSmallColumnBlock - 1) / kSmallColumnBlock;
        const int64_t grain = std::max<int64_t>(1, kSmallShare / (M * K * kSmallColumnBlock));
        ThreadPool::shared().parallel_for(blocks, grain, [&](int64_t b0, int64_t b1) {
            // Neighbouring blocks of a share are done in one call. Shares split at multiples of
            // the block width, and the last one is cut to N.
            small_product(p, b0 * kSmallColumnBlock, std::min(N, b1 * kSmallColumnBlock));
        });
    } else {
        for (int64_t bt = 0; bt < batches; ++bt) small_product(product(bt), 0, N);
    }
}

}  // namespace

// Computes out = alpha * a * b + beta * out in place. The caller provides out with the right shape
// and dtype, packed row by row, and has to fill it beforehand when beta is not zero. Shapes and
// dtypes are checked before any path writes.
void matmul_into(OpContext& ctx, const array& a_in, const array& b_in, array& out, float alpha, float beta)
{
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
        ctx.fail("output " + shape_to_string(out.shape()) + " does not match operands " +
                 shape_to_string(a_in.shape()) + " and " + shape_to_string(b_in.shape()));
    // The guard avoids dividing by zero for empty matrices. When the output has no elements there
    // is nothing to compute, and the later paths can count on M and N being positive.
    const int64_t batches = M * N == 0 ? 0 : int64_t(out.size()) / (M * N);
    if (batches == 0) return;
    const Dtype dt = a_in.dtype();
    if (dt == float32 || dt == float64) {
        // Takes the output's batch dimensions but the operand's own matrix size. For a {1, 2, 8}
        // and b {3, 8, 5}, out is {3, 2, 5} and a is seen as {3, 2, 8}, its one matrix repeated
        // without copying.
        const array a = broadcast_to(a_in, [&] {
            Shape s = out.shape();
            s[s.size() - 1] = int32_t(K);
            return s;
        }());
        const array b = broadcast_to(b_in, [&] {
            Shape s = out.shape();
            s[s.size() - 2] = int32_t(K);
            return s;
        }());
        const BlasMatrix A = as_blas(a, M, K), B = as_blas(b, K, N);
        // SmallProduct carries no alpha, no beta and no transposed flag for the first operand, so
        // products needing any of these go on to BLAS.
        if (dt == float32 && alpha == 1.0f && beta == 0.0f && M <= kSmallRows && K > 0 && !A.transposed)
            return small_products(A, B, out, M, N, K, batches);
        const size_t item = size_of(dt);
        for (int64_t bt = 0; bt < batches; ++bt) {
            const char* pa =
                static_cast<const char*>(A.data.buffer()->data()) + batch_offset(A.data, bt) * int64_t(item);
            const char* pb =
                static_cast<const char*>(B.data.buffer()->data()) + batch_offset(B.data, bt) * int64_t(item);
            char* po = static_cast<char*>(out.mutable_raw()) + bt * M * N * int64_t(item);
            const auto ta = A.transposed ? CblasTrans : CblasNoTrans, tb = B.transposed ? CblasTrans : CblasNoTrans;
            if (K == 0) {
                // BLAS leaves C untouched for K = 0 only when beta is applied by us.
                continue;
            }
            // Column blocks of the output, each one BLAS call on one thread.
            auto block = [&](int64_t n0, int64_t n1) {
                // Column n0 of b begins n0 leading dimensions further on when b is passed as
                // transposed, and n0 elements further on otherwise. The output is row-major, so
                // its column offset is simply n0.
                const int64_t b_off = (B.transposed ? n0 * B.ld : n0) * int64_t(item);
                if (dt == float32)
                    cblas_sgemm(CblasRowMajor, ta, tb, int(M), int(n1 - n0), int(K), alpha,
                                reinterpret_cast<const float*>(pa), int(A.ld),
                                reinterpret_cast<const float*>(pb + b_off), int(B.ld), beta,
                                reinterpret_cast<float*>(po) + n0, int(N));
                else
                    cblas_dgemm(CblasRowMajor, ta, tb, int(M), int(n1 - n0), int(K), alpha,
                                reinterpret_cast<const double*>(pa), int(A.ld),
                                reinterpret_cast<const double*>(pb + b_off), int(B.ld), beta,
                                reinterpret_cast<double*>(po) + n0, int(N));
            };
            // Large products go in fixed blocks of columns, the same calls whatever
            // the thread count, so the bits never depend on it.
            if (M * N * K >= kParallelFlops && N >= 2 * kColumnBlock) {
                // Rounded up: 300 columns make blocks 0 to 128, 128 to 256 and 256 to 300. The
                // blocks write separate columns of the output, so threads do not touch each
                // other's elements.
                const int64_t blocks = (N + kColumnBlock - 1) / kColumnBlock;
                ThreadPool::shared().parallel_for(blocks, 1, [&](int64_t b0, int64_t b1) {
                    for (int64_t bl = b0; bl < b1; ++bl) block(bl * kColumnBlock, std::min(N, (bl + 1) * kColumnBlock));
                });
            } else {
                block(0, N);
            }
        }
        // With K = 0 the product is an empty sum, so the result is beta * out. The batch loop
        // skipped BLAS for this case, and it is settled here for all batches at once.
        if (K == 0 && beta == 0.0f) {
            // Not beta * out: the buffer may hold anything, NaNs included.
            copy_into(broadcast_to(astype(array(0.0f), dt), out.shape()), out);
        } else if (K == 0) {
            array scaled = binary(BinaryOp::Multiply, out, astype(array(beta), dt));
            copy_into(scaled, out);
        }
        return;
    }
    // The remaining dtypes get the same broadcasting as above: the output's batch dimensions, with
    // K as the last dimension of a and the second to last of b.
    Shape as = out.shape(), bs = out.shape();
    as.back() = int32_t(K);
    bs[bs.size() - 2] = int32_t(K);
    const array a = broadcast_to(a_in, as), b = broadcast_to(b_in, bs);
    dispatch_real(dt, "Matmul", [&](auto tag) { gemm_batch<decltype(tag)>(a, b, out, M, N, K, batches, alpha, beta); });
}

namespace {

void matmul_kernel(OpContext& ctx)
{
    array out = ctx.make_out();
    // With beta 0 the fresh output is not read, so it needs no filling first.
    matmul_into(ctx, ctx.in[0], ctx.in[1], out, 1.0f, 0.0f);
    ctx.out[0] = std::move(out);
}

void addmm_kernel(OpContext& ctx)
{
    array out = ctx.make_out();
    // The addend must be in the output before the product runs, because matmul_into scales by beta
    // whatever out already holds. Attribute 0 is alpha and attribute 1 is beta.
    copy_into(broadcast_to(ctx.in[2], out.shape()), out);
    matmul_into(ctx, ctx.in[0], ctx.in[1], out, float(ctx.attr(0).f), float(ctx.attr(1).f));
    ctx.out[0] = std::move(out);
}

// Packed operands [..., words] seen as one matrix of rows of `words` words.
array as_packed_rows(const array& w)
{
    const array wc = w.contiguous();
    // A scalar counts as one row of one word, and a last dimension of 0 gives no rows instead of a
    // division by zero. Packed words {2, 3, 8} become {6, 8}.
    const int32_t words = wc.ndim() ? wc.shape(-1) : 1;
    const int32_t rows = words == 0 ? 0 : int32_t(wc.size() / size_t(words));
    return array::view(wc.buffer(), {rows, words}, {words, 1}, wc.offset(), wc.dtype());
}

// x [..., K] as a float32 matrix [rows, K] without gaps.
array as_float_rows(const array& x)
{
    const array xf = astype(x, float32).contiguous();
    const int32_t K = x.shape(-1);
    const Shape lead(x.shape().begin(), x.shape().end() - 1);
    // The row count comes from the leading dimensions rather than from size / K, so it is still
    // right when K is 0: {2, 3, 0} becomes {6, 0}. A 1-d x becomes a single row.
    return array::view(xf.buffer(), {int32_t(shape_size(lead)), K}, {K, 1}, xf.offset(), float32);
}

void quantized_matmul_kernel(OpContext& ctx)
{
    // The quantization parameters are read from attribute 0 on, and attribute 3 says whether the
    // weights are used transposed. The operand count must match the mode before operand 3 is
    // touched, since modes without biases do not have it.
    const QuantParams q = quant_params(ctx, 0);
    const bool transpose = ctx.attr(3).i != 0;
    if (ctx.in.size() != (q.has_biases() ? 4u : 3u))
        ctx.fail(std::string("this mode takes ") + (q.has_biases() ? "4" : "3") + " operands, not " +
                 std::to_string(ctx.in.size()));
    const array& x = ctx.in[0];
    if (x.ndim() == 0) ctx.fail("the input needs at least one dimension");
    if (ctx.in[1].ndim() != 2)
        ctx.fail("packed weights must be a 2-d uint32 array, not " + shape_to_string(ctx.in[1].shape()) + " " +
                 dtype_name(ctx.in[1].dtype()));
    const QuantizedOperands w(ctx, q, ctx.in[1], ctx.in[2], q.has_biases() ? &ctx.in[3] : nullptr);
    const int64_t K = x.shape(-1);
    // Transposed weights are stored [N, K], so their rows give the output width and their columns
    // must match the last dimension of x; otherwise the two swap roles.
    const int64_t N = transpose ? w.rows() : w.cols();
    if ((transpose ? w.cols() : w.rows()) != K)
        ctx.fail("input " + shape_to_string(x.shape()) + " does not match the weights " +
                 shape_to_string(ctx.in[1].shape()));
    const array x2 = as_float_rows(x);
    // Compares element counts, because the product is computed as a flat [rows, N] matrix and then
    // viewed in the node's output shape.
    if (shape_size(ctx.out_shape()) != size_t(x2.shape(0) * N)) ctx.fail("output shape does not match the product");
    array out2 = array::empty({x2.shape(0), int32_t(N)}, float32);
    quantized_product(ctx, x2, w.matrix(0), transpose, out2);
    array shaped = array::view(out2.buffer(), ctx.out_shape(), row_major_strides(ctx.out_shape()), 0, float32);
    // The arithmetic runs in float32 for every input type, and the result is converted back to the
    // type of x.
    ctx.out[0] = x.dtype() == float32 ? shaped : astype(shaped, x.dtype());
}

// Whether a product can join siblings in one loop: x float32 of a few rows by
// one affine matrix stored [N, K] with biases.
bool joins_siblings(OpContext& ctx)
{
    // The operand count and ranks are tested first, since the lines below read shape(-1) and
    // expect four operands.
    if (ctx.in.size() != 4 || ctx.in[0].dtype() != float32 || ctx.in[0].ndim() == 0 || ctx.in[1].ndim() != 2 ||
        ctx.attr(3).i == 0)
        return false;
    const QuantParams q = quant_params(ctx, 0);
    if (q.mode != QuantMode::Affine || !q.has_biases()) return false;
    const int64_t K = ctx.in[0].shape(-1);
    // K > 0 protects the division. Inputs with more rows than kDirectRows go through the ordinary
    // kernel.
    return K > 0 && int64_t(ctx.in[0].size()) / K <= kDirectRows;
}

}  // namespace

// Runs several products of the same x in one loop when they are alike enough, and otherwise one by
// one. Outputs reach the contexts only after the joint loop has finished, so giving up part way
// loses nothing: the fallback computes each product from the start.
void run_quantized_matmul_siblings(OpContext* const* ctxs, int count)
{
    bool together = count > 1;
    // Equal data pointer, shape and strides, together with the float32 test in joins_siblings,
    // mean the products read exactly the same elements, so x has to be packed just once.
    for (int j = 0; j < count && together; ++j)
        together = joins_siblings(*ctxs[j]) && ctxs[j]->in[0].raw() == ctxs[0]->in[0].raw() &&
                   ctxs[j]->in[0].shape() == ctxs[0]->in[0].shape() &&
                   ctxs[j]->in[0].strides() == ctxs[0]->in[0].strides();
    // The AffineWeights hold pointers to the data of these operands, so the operands are kept here
    // until the joint loop is done. The arrays have a fixed size, so count must not exceed
    // kMaxSiblings.
    std::array<std::optional<QuantizedOperands>, kMaxSiblings> operands;
    std::array<AffineWeights, kMaxSiblings> weights;
    std::array<float*, kMaxSiblings> out_list{};
    std::array<array, kMaxSiblings> outs;
    for (int j = 0; j < count && together; ++j) {
        OpContext& ctx = *ctxs[j];
        const QuantParams q = quant_params(ctx, 0);
        operands[size_t(j)].emplace(ctx, q, ctx.in[1], ctx.in[2], &ctx.in[3]);
        weights[size_t(j)] = affine_weights(operands[size_t(j)]->matrix(0));
        const AffineWeights& w = weights[size_t(j)];
        // The joint loop needs one bit width and one group size, so each product is compared with
        // the first; the number of rows may differ. The output size is checked as well: 2 rows of
        // x by weights with 512 rows need 1024 elements.
        together = operands[size_t(j)]->batches() == 1 && w.cols == ctxs[0]->in[0].shape(-1) &&
                   w.bits == weights[0].bits && w.group == weights[0].group &&
                   shape_size(ctx.out_shape()) == ctx.in[0].size() / size_t(w.cols) * size_t(w.rows);
        if (!together) break;
        outs[size_t(j)] = array::empty(ctx.out_shape(), float32);
        out_list[size_t(j)] = outs[size_t(j)].mutable_data<float>();
    }
    if (!together) {
        // Operands that do not fit together end up here too, and the ordinary kernel then reports
        // any mismatch for the product it belongs to.
        for (int j = 0; j < count; ++j) quantized_matmul_kernel(*ctxs[j]);
        return;
    }
    const array x = ctxs[0]->in[0].contiguous();
    // The last dimension is not zero here, as joins_siblings required K > 0 of every product.
    const int64_t rows = int64_t(x.size()) / x.shape(-1);
    affine_qmm_transposed_many(AffineKernels::best, static_cast<const float*>(x.raw()), rows, weights.data(),
                               out_list.data(), count);
    for (int j = 0; j < count; ++j) ctxs[j]->out[0] = std::move(outs[size_t(j)]);
}

namespace {

void dequantize(OpContext& ctx, const QuantParams& q)
{
    // Leading dimensions of the packed words are flattened into rows, so a stack of matrices is
    // dequantized as one; the output view below restores the shape.
    const QuantizedOperands w(ctx, q, as_packed_rows(ctx.in[0]), ctx.in[1], q.has_biases() ? &ctx.in[2] : nullptr);
    array f = array::empty({int32_t(w.rows()), int32_t(w.cols())}, float32);
    // A chain recorded on MLX's CPU stream multiplies, then adds: two roundings.
    const bool recorded = ctx.attr_count() > kRecordedParameter;
    if (recorded && q.mode == QuantMode::Affine)
        affine_dequantize_unfused(affine_weights(w.matrix(0)), f.mutable_data<float>());
    else
        dequantize_into(w.matrix(0), f.mutable_data<float>());
    if (f.size() != shape_size(ctx.out_shape())) ctx.fail("output shape does not match the weights");
    const array shaped = array::view(f.buffer(), ctx.out_shape(), row_major_strides(ctx.out_shape()), 0, float32);
    ctx.out[0] = ctx.out_dtype() == float32 ? shaped : astype(shaped, ctx.out_dtype());
}

void quantize_kernel(OpContext& ctx)
{
    const QuantParams q = quant_params(ctx, 0);
    // One kernel serves both directions. Attribute 3 selects dequantizing, which takes words,
    // scales and perhaps biases and gives one array; quantizing takes one array and gives those
    // two or three.
    const bool dequantizing = ctx.attr(3).i != 0;
    const size_t inputs = dequantizing ? (q.has_biases() ? 3 : 2) : 1;
    const size_t outputs = dequantizing ? 1 : (q.has_biases() ? 3 : 2);
    if (ctx.in.size() != inputs || ctx.out.size() != outputs) ctx.fail("wrong operand or output count for this mode");
    if (ctx.in[0].ndim() == 0) ctx.fail("cannot quantize a scalar");
    if (dequantizing) return dequantize(ctx, q);
    const array w = astype(ctx.in[0], float32).contiguous();
    const int64_t cols = w.shape(-1);
    // Groups run along the last axis and must not cross into the next row. Once this holds, the
    // whole array can be treated as a flat sequence of groups.
    if (cols % q.group != 0) ctx.fail("the last axis does not divide into groups");
    const int64_t groups = int64_t(w.size()) / q.group;
    array packed = ctx.make_out(0);
    // Starting from zero means no word depends on what the fresh buffer held.
    std::fill_n(packed.mutable_data<uint32_t>(), packed.size(), 0u);
    // A group of 64 values at 4 bits takes 256 bits, or 8 words. Group g therefore starts at word
    // 8g, and the size check below keeps these writes inside the packed output.
    const int64_t words = int64_t(q.group) * q.bits / 32;
    if (int64_t(packed.size()) != groups * words || int64_t(shape_size(ctx.out_shape(1))) != groups)
        ctx.fail("output shapes do not match the quantization");
    const float* wp = static_cast<const float*>(w.raw());
    uint32_t* pp = packed.mutable_data<uint32_t>();
    ctx.out[0] = packed;
    if (!q.has_biases()) {
        array scales = array::empty(ctx.out_shape(1), uint8);
        uint8_t* sp = scales.mutable_data<uint8_t>();
        // The cast goes by number, so the floating-point modes of QuantMode must keep the same
        // values as the FpFormat entries they stand for.
        const FpFormat format = FpFormat(int(q.mode));
        for (int64_t g = 0; g < groups; ++g) fp_quantize_group(wp + g * q.group, format, pp + g * words, sp[g]);
        ctx.out[1] = ctx.out_dtype(1) == uint8 ? scales : astype(scales, ctx.out_dtype(1));
        return;
    }
    array scales = array::empty(ctx.out_shape(1), float32);
    array biases = array::empty(ctx.out_shape(2), float32);
    if (int64_t(biases.size()) != groups) ctx.fail("output shapes do not match the quantization");
    float* sp = scales.mutable_data<float>();
    float* bp = biases.mutable_data<float>();
    // Each group is packed on its own, so threads split the groups freely.
    const int64_t grain = std::max<int64_t>(1, kQuantizeShare / q.group);
    ThreadPool::shared().parallel_for(groups, grain, [&](int64_t g0, int64_t g1) {
        for (int64_t g = g0; g < g1; ++g)
            affine_quantize_group(wp + g * q.group, q.group, q.bits, pp + g * words, sp[g], bp[g]);
    });
    // Scales and biases are computed in float32 and converted only if the node records another
    // dtype.
    ctx.out[1] = ctx.out_dtype(1) == float32 ? scales : astype(scales, ctx.out_dtype(1));
    ctx.out[2] = ctx.out_dtype(2) == float32 ? biases : astype(biases, ctx.out_dtype(2));
}

}  // namespace

// Floats of dequantized rows a row sum keeps at once.
constexpr int64_t kDequantizedBlockFloats = 4096;

namespace {

// Sums each run of rows / sums dequantized rows of width cols into a row of
// the node's output ([..., 1, cols]), in row order from zero as Reduce does.
// `dequantize(r, count, to)` writes rows [r, r + count) into `to`.
template <typename Dequantize>
void sum_dequantized_rows(OpContext& ctx, int64_t rows, int64_t cols, Dequantize&& dequantize)
{
    const Shape& shape = ctx.out_shape();
    const int64_t sums = cols > 0 ? int64_t(shape_size(shape)) / cols : 0;
    // sums == 0 is tested before the remainder, which would otherwise divide by zero. Twelve rows
    // with output {3, 1, cols} give 3 sums of 4 consecutive rows each.
    if (shape.empty() || shape.back() != cols || sums == 0 || rows % sums != 0)
        ctx.fail("output " + shape_to_string(shape) + " does not sum the weights' rows");
    const int64_t per_sum = rows / sums;
    const BinarySpanKernel add = binary_span_kernel(BinaryOp::Add, float32);
    // Rows are dequantized a few at a time into a block that stays in the
    // nearest cache.
    const int64_t block = std::clamp<int64_t>(kDequantizedBlockFloats / std::max<int64_t>(1, cols), 1, per_sum);
    array out = array::empty(shape, float32);
    float* const sums_out = out.mutable_data<float>();
    // Each sum is one thread's, in its rows' order, so the bits do not depend
    // on the threads: a lookup of the three guidance conditions sums on three.
    ThreadPool::shared().parallel_for(sums, 1, [&](int64_t s0, int64_t s1) {
        thread_local std::vector<float> block_rows;  // keeps its capacity: no allocation once warm
        block_rows.resize(size_t(block * cols));
        float* const t = block_rows.data();
        for (int64_t s = s0; s < s1; ++s) {
            float* acc = sums_out + s * cols;
            std::fill_n(acc, cols, 0.0f);
            for (int64_t r = s * per_sum; r < (s + 1) * per_sum; r += block) {
                // The last block of a sum is cut short, so it does not run into the rows of the
                // next sum.
                const int64_t count = std::min(block, (s + 1) * per_sum - r);
                dequantize(r, count, t);
                // Rows are added one at a time into the running sum, so the block size changes how
                // many are dequantized at once but not the order of the additions or their
                // rounding.
                for (int64_t i = 0; i < count; ++i) add(acc, 1, t + i * cols, 1, acc, cols);
            }
        }
    });
    ctx.out[0] = std::move(out);
}

// The rows of affine tables (packed words, float32 scales and biases:
// operands 0 to 2) that the indices in operand 3 pick, each index checked as
// Gather checks it.
class PickedAffineRows {
public:
    explicit PickedAffineRows(OpContext& ctx)
        : params_(quant_params(ctx, 0))
        , tables_(ctx, params_, as_packed_rows(ctx.in[0]), ctx.in[1], &ctx.in[2])
        , table_(affine_weights(tables_.matrix(0)))
        , indices_(ctx.in[3].contiguous())
    {
        // These checks run after the members are built, and they matter for row(), which moves
        // float pointers and follows the affine layout.
        if (params_.mode != QuantMode::Affine || ctx.in[1].dtype() != float32 || ctx.in[2].dtype() != float32)
            ctx.fail("picks rows of affine weights with float32 scales and biases only");
        const Dtype d = indices_.dtype();
        if (d != int32 && d != uint32 && d != int64) ctx.fail("indices must be int32, uint32 or int64");
    }
    int64_t count() const { return int64_t(indices_.size()); }
    int64_t cols() const { return table_.cols; }

    // The weights of the table row the p-th index picks.
    AffineWeights row(const OpContext& ctx, int64_t p) const
    {
        const void* raw = indices_.raw();
        // The indices keep their own dtype and are widened one at a time. A uint32 index stays
        // non-negative, while signed ones may count from the end.
        const int64_t i = indices_.dtype() == int32    ? static_cast<const int32_t*>(raw)[p]
                          : indices_.dtype() == uint32 ? int64_t(static_cast<const uint32_t*>(raw)[p])
                                                       : static_cast<const int64_t*>(raw)[p];
        const int64_t j = checked_index(ctx, i, table_.rows, 0);
        // Copies the table's description and moves its pointers to row j; no weights are copied.
        // With 256 columns at 4 bits in groups of 64, a row is 32 words and 4 scales and biases.
        AffineWeights r = table_;
        r.packed += j * (table_.cols * table_.bits / 32);
        r.scales += j * (table_.cols / table_.group);
        r.biases += j * (table_.cols / table_.group);
        r.rows = 1;
        return r;
    }

private:
    // Members are initialized in the order they are declared, and each of the first three is used
    // to build the next, so the order matters. table_ points into the data of tables_, which must
    // therefore live as long as it does.
    QuantParams params_;
    QuantizedOperands tables_;
    AffineWeights table_;
    array indices_;
};

// A recorded chain multiplies, then adds: two roundings.
void dequantize_affine(const OpContext& ctx, const AffineWeights& w, float* out)
{
    if (ctx.attr_count() > kRecordedParameter)
        affine_dequantize_unfused(w, out);
    else
        affine_dequantize(w, out);
}

}  // namespace

void dequantized_row_sum_kernel(OpContext& ctx)
{
    const QuantParams q = quant_params(ctx, 0);
    if (q.mode != QuantMode::Affine || ctx.in.size() != 3) ctx.fail("sums rows of affine weights only");
    const QuantizedOperands w(ctx, q, as_packed_rows(ctx.in[0]), ctx.in[1], &ctx.in[2]);
    const AffineWeights all = affine_weights(w.matrix(0));
    // Words and groups per table row. The callback below uses them to describe rows [r, r + count)
    // as a smaller table and dequantize them in one call.
    const int64_t words = all.cols * all.bits / 32, groups = all.cols / all.group;
    sum_dequantized_rows(ctx, all.rows, all.cols, [&](int64_t r, int64_t count, float* to) {
        AffineWeights part = all;
        part.packed += r * words;
        part.scales += r * groups;
        part.biases += r * groups;
        part.rows = count;
        dequantize_affine(ctx, part, to);
    });
}

void picked_dequantize_kernel(OpContext& ctx)
{
    const PickedAffineRows rows(ctx);
    const int64_t cols = rows.cols();
    // Checked before the loop, which writes row p at p * cols and relies on the output holding
    // every picked row.
    if (shape_size(ctx.out_shape()) != size_t(rows.count() * cols))
        ctx.fail("output " + shape_to_string(ctx.out_shape()) + " does not hold the picked rows");
    array out = array::empty(ctx.out_shape(), float32);
    float* o = out.mutable_data<float>();
    for (int64_t p = 0; p < rows.count(); ++p) dequantize_affine(ctx, rows.row(ctx, p), o + p * cols);
    ctx.out[0] = std::move(out);
}

void picked_dequantized_row_sum_kernel(OpContext& ctx)
{
    const PickedAffineRows rows(ctx);
    const int64_t cols = rows.cols();
    sum_dequantized_rows(ctx, rows.count(), cols, [&](int64_t r, int64_t count, float* to) {
        // Picked rows need not be neighbours in the table, so each is dequantized by its own call,
        // unlike the consecutive rows of dequantized_row_sum_kernel. Repeated indices add their
        // row once for each time they occur.
        for (int64_t i = 0; i < count; ++i) dequantize_affine(ctx, rows.row(ctx, r + i), to + i * cols);
    });
}

void register_matmul_kernels(KernelRegistry& r)
{
    r["Matmul"] = {&matmul_kernel, 2, 2, 1, 1};
    r["AddMM"] = {&addmm_kernel, 3, 3, 1, 1};
    // The ranges cover all modes: biases make the fourth operand optional here, and Quantize spans
    // both directions. The kernels then check the exact counts for their mode.
    r["QuantizedMatmul"] = {&quantized_matmul_kernel, 3, 4, 1, 1};
    r["Quantize"] = {&quantize_kernel, 1, 3, 1, 3};
}

}  // namespace qlmlx::detail
