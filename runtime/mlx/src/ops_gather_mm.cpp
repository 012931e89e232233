// Matrix products that pick their operands by index or by block mask.
#include <algorithm>
#include <span>

#include "kernels.h"
#include "matmul.h"
#include "products.h"
#include "qlmlx/elementwise.h"
#include "quantized_matrix.h"

namespace qlmlx::detail {

// Returns matrix `index` of a stack as a view on the same buffer, counting the leading dimensions
// in row-major order. It follows the strides, so the stack need not be contiguous. With leading
// dimensions {2, 3}, index 4 splits into 4 % 3 = 1 and 4 / 3 = 1, which is position (1, 1). The
// array needs at least two dimensions, and the index must lie below matrix_count.
array matrix_at(const array& a, int64_t index)
{
    const size_t n = a.ndim();
    int64_t offset = a.offset();
    // Visits the leading dimensions from the last to the first; for a plain matrix it does not run
    // and the offset stays as it is.
    for (size_t d = n - 2; d-- > 0;) {
        offset += (index % a.shape()[d]) * a.strides()[d];
        index /= a.shape()[d];
    }
    return array::view(a.buffer(), {a.shape()[n - 2], a.shape()[n - 1]}, {a.strides()[n - 2], a.strides()[n - 1]},
                       offset, a.dtype());
}

// Multiplies the leading dimensions. The rank must be at least 2, or the end of the range would
// fall before its beginning, so the kernels check the rank first.
int64_t matrix_count(const array& a) { return int64_t(shape_size(Shape(a.shape().begin(), a.shape().end() - 2))); }

namespace {

// Which matrix of each operand every output matrix multiplies: the two index
// arrays broadcast together, each index checked against its operand's stack.
// The indices stay in int64 arrays from the allocator's cache.
struct Picks {
    // The batch shape of the output, without the two matrix dimensions. Both index arrays are
    // expanded to it, so they have equal sizes and entry i of each belongs to output matrix i.
    Shape shape;
    array lhs, rhs;
    size_t size() const { return lhs.size(); }
    int64_t lhs_at(size_t i) const { return static_cast<const int64_t*>(lhs.raw())[i]; }
    int64_t rhs_at(size_t i) const { return static_cast<const int64_t*>(rhs.raw())[i]; }
};

// Expands one index array to the batch shape and verifies each entry, so later code can use the
// indices without further checks. Negative indices are refused and do not count from the end.
array checked_indices(const OpContext& ctx, const array& indices, const Shape& shape, int64_t count, const char* side)
{
    if (!is_integral(indices.dtype()) || indices.dtype() == bool_)
        ctx.fail(std::string(side) + " indices must be integers, not " + dtype_name(indices.dtype()));
    // The accessors of Picks and the loop below read through a plain pointer, so the broadcast
    // result has to be laid out contiguously.
    const array flat = astype(broadcast_to(indices, shape), int64).contiguous();
    const int64_t* p = static_cast<const int64_t*>(flat.raw());
    for (size_t k = 0; k < flat.size(); ++k)
        if (p[k] < 0 || p[k] >= count)
            ctx.fail(std::string(side) + " index " + std::to_string(p[k]) + " is out of range for " +
                     std::to_string(count) + " matrices");
    return flat;
}

Picks picks(const OpContext& ctx, const array& lhs, const array& rhs, int64_t lhs_count, int64_t rhs_count)
{
    Picks p;
    // Index shapes {4, 1} and {3} broadcast to {4, 3}, which asks for 12 output matrices.
    p.shape = broadcast_shapes(lhs.shape(), rhs.shape());
    p.lhs = checked_indices(ctx, lhs, p.shape, lhs_count, "lhs");
    p.rhs = checked_indices(ctx, rhs, p.shape, rhs_count, "rhs");
    return p;
}

// Output matrix positions ordered by the rhs matrix they use, ascending within
// one matrix, so that the uses of each matrix form one run.
array positions_by_rhs(const Picks& p)
{
    array order = array::empty(Shape{int32_t(p.size())}, int64);
    int64_t* o = order.mutable_data<int64_t>();
    for (size_t i = 0; i < p.size(); ++i) o[i] = int64_t(i);
    // std::sort is not stable, so equal matrices are ordered by position explicitly. The rhs picks
    // {2, 0, 2, 1} give the order {1, 3, 0, 2}.
    std::sort(o, o + p.size(), [&](int64_t u, int64_t v) {
        const int64_t mu = p.rhs_at(size_t(u)), mv = p.rhs_at(size_t(v));
        return mu != mv ? mu < mv : u < v;
    });
    return order;
}

Shape with_matrix(Shape batch, int64_t rows, int64_t cols)
{
    batch.push_back(int32_t(rows));
    batch.push_back(int32_t(cols));
    return batch;
}

// Output matrix `i` of a contiguous stack, as a writable view.
array out_matrix(const array& out, int64_t i, int64_t rows, int64_t cols)
{
    // Matrix i begins i * rows * cols elements into the stack, and its rows lie cols apart; this
    // holds only while the stack is contiguous.
    return array::view(out.buffer(), {int32_t(rows), int32_t(cols)}, {cols, 1}, out.offset() + i * rows * cols,
                       out.dtype());
}

void gather_mm_kernel(OpContext& ctx)
{
    const Dtype dt = ctx.out_dtype();
    // Both operands take the output type before multiplying. They are not made contiguous, since
    // matrix_at follows their strides.
    const array a = astype(ctx.in[0], dt), b = astype(ctx.in[1], dt);
    if (a.ndim() < 2 || b.ndim() < 2) ctx.fail("operands must be matrices");
    const int64_t M = a.shape(-2), K = a.shape(-1), N = b.shape(-1);
    if (b.shape(-2) != K)
        ctx.fail("operands " + shape_to_string(a.shape()) + " and " + shape_to_string(b.shape()) + " do not multiply");
    // The matrix counts are the exclusive upper bounds of the indices, so matrix_at stays within
    // each stack.
    const Picks p = picks(ctx, ctx.in[2], ctx.in[3], matrix_count(a), matrix_count(b));
    if (with_matrix(p.shape, M, N) != ctx.out_shape())
        ctx.fail("output " + shape_to_string(ctx.out_shape()) + " does not match the product " +
                 shape_to_string(with_matrix(p.shape, M, N)));
    array out = ctx.make_out();
    for (size_t i = 0; i < p.size(); ++i) {
        array o = out_matrix(out, int64_t(i), M, N);
        matmul_into(ctx, matrix_at(a, p.lhs_at(i)), matrix_at(b, p.rhs_at(i)), o, 1.0f, 0.0f);
    }
    ctx.out[0] = std::move(out);
}

// Multiplies in float32 and converts to the output type at the end. Uses of the same weight matrix
// are grouped: a lone use is written straight into the output, while several are stacked into one
// tall input whose result is then copied out to their positions.
void gather_qmm_kernel(OpContext& ctx)
{
    const QuantParams q = quant_params(ctx, 0);
    const bool transpose = ctx.attr(3).i != 0;
    // The two index arrays are the last operands, so biases move them from places 3 and 4 to 4 and
    // 5.
    const size_t n = q.has_biases() ? 6 : 5;
    if (ctx.in.size() != n)
        ctx.fail("this mode takes " + std::to_string(n) + " operands, not " + std::to_string(ctx.in.size()));
    const array& x = ctx.in[0];
    if (x.ndim() < 2) ctx.fail("the input must be a stack of matrices, not " + shape_to_string(x.shape()));
    const QuantizedOperands w(ctx, q, ctx.in[1], ctx.in[2], q.has_biases() ? &ctx.in[3] : nullptr);
    const int64_t M = x.shape(-2), K = x.shape(-1);
    // Transposing swaps the roles of the weight dimensions: the input width must then equal the
    // weight columns, and the output width is the number of weight rows.
    const int64_t N = transpose ? w.rows() : w.cols();
    if ((transpose ? w.cols() : w.rows()) != K)
        ctx.fail("input " + shape_to_string(x.shape()) + " does not match the weights " +
                 shape_to_string(ctx.in[1].shape()));
    const Picks p = picks(ctx, ctx.in[n - 2], ctx.in[n - 1], matrix_count(x), w.batches());
    const Shape out_shape = with_matrix(p.shape, M, N);
    if (out_shape != ctx.out_shape())
        ctx.fail("output " + shape_to_string(ctx.out_shape()) + " does not match the product " +
                 shape_to_string(out_shape));
    // The copies below find an input matrix at index * M * K, which requires a contiguous stack.
    const array xf = astype(x, float32).contiguous();
    array out = array::empty(out_shape, float32);
    const float* xp = static_cast<const float*>(xf.raw());
    float* op = out.mutable_data<float>();
    // One product per weight matrix over all the rows that pick it, so that
    // each matrix is unpacked once however many tokens choose it.
    const array order = positions_by_rhs(p);
    const int64_t* by_rhs = static_cast<const int64_t*>(order.raw());
    // Each turn handles one run [first, last) of equal rhs picks. The entry at first matches
    // itself, so last moves on by at least one and the loop ends.
    for (size_t first = 0, last = 0; first < p.size(); first = last) {
        const int64_t matrix = p.rhs_at(size_t(by_rhs[first]));
        while (last < p.size() && p.rhs_at(size_t(by_rhs[last])) == matrix) ++last;
        const std::span<const int64_t> uses(by_rhs + first, last - first);
        if (uses.size() == 1) {
            array o = out_matrix(out, uses[0], M, N);
            quantized_product(ctx, matrix_at(xf, p.lhs_at(size_t(uses[0]))), w.matrix(matrix), transpose, o);
            continue;
        }
        // Each row of a product depends only on its own input row, so stacking is equivalent to
        // separate products. Three uses with M = 2 become a single product of 6 rows.
        const int64_t rows = int64_t(uses.size()) * M;
        array xs = array::empty({int32_t(rows), int32_t(K)}, float32),
              os = array::empty({int32_t(rows), int32_t(N)}, float32);
        float* xsp = xs.mutable_data<float>();
        // The entries of uses are output positions; lhs_at turns each into the input matrix it
        // needs, which may occur more than once.
        for (size_t u = 0; u < uses.size(); ++u)
            std::copy_n(xp + p.lhs_at(size_t(uses[u])) * M * K, M * K, xsp + int64_t(u) * M * K);
        quantized_product(ctx, xs, w.matrix(matrix), transpose, os);
        const float* osp = static_cast<const float*>(os.raw());
        // Block u of the stacked result goes to position uses[u], undoing the reordering by weight
        // matrix.
        for (size_t u = 0; u < uses.size(); ++u) std::copy_n(osp + int64_t(u) * M * N, M * N, op + uses[u] * M * N);
    }
    ctx.out[0] = ctx.out_dtype() == float32 ? out : astype(out, ctx.out_dtype());
}

}  // namespace

void register_gather_mm_kernels(KernelRegistry& r)
{
    r["GatherMM"] = {&gather_mm_kernel, 4, 4, 1, 1};
    // Five operands without biases and six with them; the kernel checks which of the two its mode
    // calls for.
    r["GatherQMM"] = {&gather_qmm_kernel, 5, 6, 1, 1};
    r["BlockMaskedMM"] = {&block_masked_mm_kernel, 2, 5, 1, 1};
}

}  // namespace qlmlx::detail
