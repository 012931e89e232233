// A matrix product with square blocks of its operands and of its output
// masked: boolean masks keep or zero a block, float masks scale it.
#include "kernels.h"
#include "matmul.h"
#include "products.h"
#include "qlmlx/elementwise.h"

namespace qlmlx::detail {
namespace {

int64_t blocks(int64_t n, int64_t block) { return (n + block - 1) / block; }

// Applies `mask` [..., ceil(R/block), ceil(C/block)] in place to the contiguous
// stack `data` [batch..., R, C]. A false block is set to zero rather than
// multiplied, so that infinities and NaNs inside it do not leak through.
template <typename T>
void apply_mask(const OpContext& ctx, array& data, const array& mask, int64_t block, const char* which)
{
    const int64_t R = data.shape(-2), C = data.shape(-1), tr = blocks(R, block), tc = blocks(C, block);
    if (mask.ndim() < 2 || mask.shape(-2) != tr || mask.shape(-1) != tc)
        ctx.fail(std::string(which) + " mask " + shape_to_string(mask.shape()) + " does not have " +
                 std::to_string(tr) + "x" + std::to_string(tc) + " blocks of " + std::to_string(block));
    Shape mask_shape(data.shape().begin(), data.shape().end() - 2);
    mask_shape.push_back(int32_t(tr));
    mask_shape.push_back(int32_t(tc));
    const bool keep_or_zero = mask.dtype() == bool_;
    const array m = astype(broadcast_to(mask, mask_shape), dtype_of<T>).contiguous();
    const T* mp = static_cast<const T*>(m.raw());
    T* p = data.mutable_data<T>();
    const int64_t batches = R * C == 0 ? 0 : int64_t(data.size()) / (R * C);
    for (int64_t bt = 0; bt < batches; ++bt)
        for (int64_t r = 0; r < R; ++r) {
            const T* mrow = mp + (bt * tr + r / block) * tc;
            T* row = p + (bt * R + r) * C;
            for (int64_t c = 0; c < C; ++c) {
                const T v = mrow[c / block];
                row[c] = keep_or_zero ? (v != T(0) ? row[c] : T(0)) : row[c] * v;
            }
        }
}

// A contiguous working copy of `x` broadcast to `shape`, its mask applied.
template <typename T>
array masked_operand(const OpContext& ctx, const array& x, const Shape& shape, const array* mask, int64_t block,
                     const char* which)
{
    array w = array::empty(shape, dtype_of<T>);
    copy_into(broadcast_to(astype(x, dtype_of<T>), shape), w);
    if (mask) apply_mask<T>(ctx, w, *mask, block, which);
    return w;
}

template <typename T>
void run(OpContext& ctx, int64_t block)
{
    const size_t n = ctx.in.size();
    // Operands: (a, b), (a, b, out_mask), (a, b, lhs_mask, rhs_mask) or all five.
    const array* out_mask = (n == 3 || n == 5) ? &ctx.in[2] : nullptr;
    const array* lhs_mask = n >= 4 ? &ctx.in[n - 2] : nullptr;
    const array* rhs_mask = n >= 4 ? &ctx.in[n - 1] : nullptr;
    const array &a = ctx.in[0], &b = ctx.in[1];
    if (a.ndim() < 2 || b.ndim() < 2) ctx.fail("operands must be matrices");
    const int64_t M = a.shape(-2), K = a.shape(-1), N = b.shape(-1);
    if (b.shape(-2) != K)
        ctx.fail("operands " + shape_to_string(a.shape()) + " and " + shape_to_string(b.shape()) + " do not multiply");
    // The output stack is the broadcast of every operand's leading dims.
    Shape batch;
    for (const array* x : {&a, &b, out_mask, lhs_mask, rhs_mask}) {
        if (!x) continue;
        if (x->ndim() < 2) ctx.fail("operands and masks must be matrices");
        batch = broadcast_shapes(batch, Shape(x->shape().begin(), x->shape().end() - 2));
    }
    auto shape = [&](int64_t r, int64_t c) {
        Shape s = batch;
        s.push_back(int32_t(r));
        s.push_back(int32_t(c));
        return s;
    };
    if (shape(M, N) != ctx.out_shape())
        ctx.fail("output " + shape_to_string(ctx.out_shape()) + " does not match the product " +
                 shape_to_string(shape(M, N)));
    const array am = masked_operand<T>(ctx, a, shape(M, K), lhs_mask, block, "lhs");
    const array bm = masked_operand<T>(ctx, b, shape(K, N), rhs_mask, block, "rhs");
    array out = array::empty(shape(M, N), dtype_of<T>);
    matmul_into(ctx, am, bm, out, 1.0f, 0.0f);
    if (out_mask) apply_mask<T>(ctx, out, *out_mask, block, "output");
    ctx.out[0] = out.dtype() == ctx.out_dtype() ? out : astype(out, ctx.out_dtype());
}

}  // namespace

void block_masked_mm_kernel(OpContext& ctx)
{
    const int64_t block = ctx.attr(0).i;
    if (block <= 0) ctx.fail("block size " + std::to_string(block) + " is not positive");
    if (ctx.out_dtype() == float64)
        run<double>(ctx, block);
    else
        run<float>(ctx, block);
}

}  // namespace qlmlx::detail
