// Gathers, scatters and slice updates. Indices are checked against the axis
// they index (negative ones count from the end): a bad index is an error, never
// a read or write outside a buffer.
#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "qlmlx/elementwise.h"

namespace qlmlx::detail {
namespace {

// Indices as contiguous int64 values, kept in an array so that their memory
// comes from the allocator's cache rather than the heap.
class IndexValues {
public:
    // Casting first and then packing means operator[] can take i as a plain row-major position,
    // whatever dtype, strides or broadcasting the index operand came with.
    explicit IndexValues(const array& idx) : values_(astype(idx, int64).contiguous()) {}
    size_t size() const { return values_.size(); }
    int64_t operator[](size_t i) const { return static_cast<const int64_t*>(values_.raw())[i]; }

private:
    array values_;
};

// The index arrays operands [first, last) broadcast to `shape`, as int64 rows
// of one array from the allocator's cache.
class IndexRows {
public:
    // Builds one block of int64 values with a leading dimension for the operand and the broadcast
    // index shape behind it. With two index arrays broadcast to {2, 3}, count_ is 6 and the block
    // is {2, 2, 3}, so the second operand's values start at element 6 and at(1, 4) reads element
    // 10.
    IndexRows(const OpContext& ctx, size_t first, size_t last, const Shape& shape) : count_(shape_size(shape))
    {
        Shape all = shape;
        all.insert(all.begin(), int32_t(last - first));
        rows_ = array::empty(all, int64);
        const Strides strides = row_major_strides(shape);
        for (size_t k = first; k < last; ++k) {
            // The view shares rows_'s buffer, so copy_region writes straight into the block. The k
            // here is an operand number, while at() counts arrays from zero, which is why first is
            // subtracted.
            array row = array::view(rows_.buffer(), shape, strides, int64_t((k - first) * count_), int64);
            copy_region(astype(broadcast_to(ctx.in[k], shape), int64), row);
        }
    }
    // Index p of array k.
    int64_t at(size_t k, size_t p) const { return static_cast<const int64_t*>(rows_.raw())[k * count_ + p]; }

private:
    size_t count_;
    array rows_;
};

// Operand 0 is the source, and the operands after it hold one index array per axis in attribute 0;
// attribute 1 gives the slice size on every source axis. The output is filled with one packed
// slice per broadcast index position, in row-major order of those positions. Axes without an index
// array start at zero.
void gather_kernel(OpContext& ctx)
{
    const array& src = ctx.in[0];
    const auto& axes = ctx.attr(0).v;
    Shape slice(ctx.attr(1).v.begin(), ctx.attr(1).v.end());
    if (axes.size() + 1 != ctx.in.size()) ctx.fail("needs one index array per axis");
    if (slice.size() != src.ndim()) ctx.fail("slice sizes do not match the source rank");
    Shape idx_shape;
    for (size_t k = 1; k < ctx.in.size(); ++k) idx_shape = broadcast_shapes(idx_shape, ctx.in[k].shape());
    const IndexRows idx(ctx, 1, ctx.in.size(), idx_shape);
    Axes ax;
    for (int64_t a : axes) ax.push_back(normalize_axis(ctx, a, src.ndim()));
    // Besides rejecting bad slices, this keeps the number of valid starts, dimension - slice + 1,
    // at one or more for the index check in the loop below.
    for (size_t d = 0; d < src.ndim(); ++d)
        if (slice[d] < 0 || slice[d] > src.shape()[d]) ctx.fail("slice size exceeds the source");
    array out = ctx.make_out();
    const size_t count = shape_size(idx_shape);
    const size_t slice_elems = shape_size(slice);
    // The writes below address the output by p * slice_elems, so the element counts must agree
    // before anything is copied.
    if (out.size() != count * slice_elems) ctx.fail("output shape does not match indices and slice sizes");
    const Strides slice_strides = row_major_strides(slice);
    // A slice of a row-major source that is one run of memory (single
    // positions, then at most one partial axis, then whole axes), like the rows
    // of an embedding table: one memcpy per index, no views.
    size_t first_wide = 0;
    while (first_wide < src.ndim() && slice[first_wide] == 1) ++first_wide;
    // The axis at first_wide may be partial, but each axis after it must be whole. For a row-major
    // source {100, 8, 16}, slice {1, 4, 16} is one run of 64 elements, while {1, 4, 8} is four
    // runs of 8 with gaps and takes the view path. If every slice size is 1 the loop has nothing
    // to test and the run is one element.
    bool one_run = src.is_contiguous();
    for (size_t d = first_wide + 1; d < src.ndim(); ++d) one_run = one_run && slice[d] == src.shape()[d];
    const size_t item = src.itemsize();
    for (size_t p = 0; p < count; ++p) {
        int64_t offset = src.offset();
        for (size_t k = 0; k < ax.size(); ++k) {
            const int a = ax[k];
            // The limit counts valid start positions, not elements, so the whole slice stays
            // inside the axis. With 10 elements and a slice of 3 there are 8 starts, and the last
            // one, 7, covers 7, 8 and 9.
            const int64_t i = checked_index(ctx, idx.at(k, p), src.shape()[size_t(a)] - slice[size_t(a)] + 1, a);
            offset += i * src.strides()[size_t(a)];
        }
        if (one_run) {
            // offset is in elements and already includes src.offset(), so it is applied to the
            // start of the buffer rather than to raw().
            std::memcpy(static_cast<char*>(out.mutable_raw()) + p * slice_elems * item,
                        static_cast<const char*>(src.buffer()->data()) + size_t(offset) * item, slice_elems * item);
            continue;
        }
        // The source view keeps the source's own strides, which lets this path read transposed or
        // otherwise spread-out sources, while the destination view is packed.
        const array from = array::view(src.buffer(), slice, src.strides(), offset, src.dtype());
        array to = array::view(out.buffer(), slice, slice_strides, int64_t(p * slice_elems), out.dtype());
        copy_region(from, to);
    }
    ctx.out[0] = std::move(out);
}

// take_along_axis: each index picks, in its row along `axis` of the source
// broadcast to the indices' shape, the element `pick(row, size, i, out)` writes.
template <typename Pick>
void gather_along_axis(OpContext& ctx, const array& src, Pick&& pick)
{
    // Works on rows: the axis is moved last in both source and indices, each row of ns source
    // elements is paired with ni indices, and the result is permuted back at the end. For a source
    // {4, 3} and indices {2, 3} on axis 0, s is {3, 4}, il is {3, 2}, there are 3 rows, and the
    // {3, 2} result becomes {2, 3}.
    const int axis = normalize_axis(ctx, ctx.attr(0).i, src.ndim());
    if (ctx.in[1].ndim() != src.ndim()) ctx.fail("indices and source differ in rank");
    Shape want = ctx.in[1].shape();
    // The source keeps its own length along the axis, since the index count there may differ; the
    // other dimensions must broadcast to those of the indices.
    want[size_t(axis)] = src.shape()[size_t(axis)];
    const array s = axis_last(broadcast_to(src, want), axis).contiguous();
    Axes inverse;
    const array il = axis_last(ctx.in[1], axis, &inverse);
    const IndexValues idx(il);
    const int64_t ns = src.shape()[size_t(axis)], ni = ctx.in[1].shape()[size_t(axis)];
    // The guard avoids dividing by zero when there are no indices along the axis; the loops then
    // do nothing and the empty result is returned.
    const int64_t rows = ni == 0 ? 0 : int64_t(idx.size()) / ni;
    array res = array::empty(il.shape(), src.dtype());
    const size_t item = src.itemsize();
    const auto* sp = static_cast<const char*>(s.raw());
    auto* rp = static_cast<char*>(res.mutable_raw());
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t j = 0; j < ni; ++j) {
            const int64_t i = checked_index(ctx, idx[size_t(r * ni + j)], ns, axis);
            pick(sp + size_t(r * ns) * item, ns, i, rp + size_t(r * ni + j) * item);
        }
    ctx.out[0] = permuted(res, inverse);
}

void gather_axis_kernel(OpContext& ctx)
{
    // Elements are moved as raw bytes, so one kernel serves all dtypes and no value is converted
    // on the way.
    const size_t item = ctx.in[0].itemsize();
    gather_along_axis(ctx, ctx.in[0], [item](const char* row, int64_t, int64_t i, char* out) {
        std::memcpy(out, row + size_t(i) * item, item);
    });
}

// Sums in the element type itself: a detour through double would round 64-bit
// integers past 2^53. Integers wrap around as the element-wise Add does.
template <typename T>
T add_exactly(T a, T b)
{
    // Half-precision values are added as float and rounded back once, and bools combine as a
    // logical or. Integers go through uint64_t because signed overflow is undefined while unsigned
    // arithmetic wraps: int8 100 + 100 gives 200, which narrows to -56.
    if constexpr (std::is_same_v<T, float16_t> || std::is_same_v<T, bfloat16_t>)
        return T(static_cast<float>(a) + static_cast<float>(b));
    else if constexpr (std::is_same_v<T, bool>)
        return a || b;
    else if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    else
        return T(a + b);
}

// put_along_axis: reduce 0 adds, 1 assigns.
void scatter_axis_kernel(OpContext& ctx)
{
    // Anything other than 0 assigns. Updates are applied in index order within a row, so repeated
    // indices accumulate when adding, and the last one wins when assigning.
    const int reduce = int(ctx.attr(0).i);
    array out = writable_copy(ctx, 0);
    const int axis = normalize_axis(ctx, ctx.attr(1).i, out.ndim());
    // Only the shape and strides of this view are used below. The writes go through out's own
    // pointer, so the view has to describe the same memory as out.
    array ol = axis_last(out, axis);
    const array il = axis_last(ctx.in[1], axis);
    const array ul = axis_last(broadcast_to(astype(ctx.in[2], out.dtype()), ctx.in[1].shape()), axis).contiguous();
    const IndexValues idx(il);
    const int64_t n = out.shape()[size_t(axis)], ni = ctx.in[1].shape()[size_t(axis)];
    const int64_t rows = ni == 0 ? 0 : int64_t(idx.size()) / ni;
    // This has to come before the pairing check: with no indices rows is 0, which would not match
    // a destination that has elements.
    if (idx.size() == 0) return void(ctx.out[0] = std::move(out));  // nothing to put
    // Each index row must have a destination row of n elements. A destination {4, 3} with indices
    // {2, 3} on axis 0 gives 3 rows of 4, matching its 12 elements.
    if (rows * n != int64_t(out.size())) ctx.fail("indices do not pair with the destination rows");
    dispatch_real(out.dtype(), "ScatterAxis", [&](auto tag) {
        using T = decltype(tag);
        T* o = out.mutable_data<T>();
        const T* u = static_cast<const T*>(ul.raw());
        const Strides& st = ol.strides();
        const Shape& sh = ol.shape();
        for (int64_t r = 0; r < rows; ++r) {
            // Offset of row r in the (possibly permuted) destination view.
            int64_t off = 0, rest = r;
            // Splits r into one coordinate per leading dimension, the last of them varying
            // fastest. With leading dimensions {2, 3}, row 4 becomes coordinates (1, 1) and the
            // offset is st[0] + st[1].
            for (size_t d = sh.size() - 1; d-- > 0;) {
                off += (rest % sh[d]) * st[d];
                rest /= sh[d];
            }
            for (int64_t j = 0; j < ni; ++j) {
                const int64_t i = checked_index(ctx, idx[size_t(r * ni + j)], n, axis);
                T& dst = o[off + i * st.back()];
                const T v = u[r * ni + j];
                dst = reduce == 0 ? add_exactly(dst, v) : v;
            }
        }
    });
    ctx.out[0] = std::move(out);
}

// region is a view into the output buffer, so writing to it changes the output. Codes 0 to 3
// combine the update with what is there, and 4 overwrites it.
void apply_update(OpContext& ctx, array& region, const array& update, int reduce)
{
    if (update.dtype() != region.dtype()) ctx.fail("update and destination differ in dtype");
    if (reduce == 4) {
        copy_region(broadcast_to(update, region.shape()), region);
        return;
    }
    // The position in this table is the reduction code, so the order of the entries must stay as
    // it is.
    static constexpr BinaryOp kOps[] = {BinaryOp::Maximum, BinaryOp::Minimum, BinaryOp::Add, BinaryOp::Multiply};
    if (reduce < 0 || reduce > 3) ctx.fail("unknown update reduction " + std::to_string(reduce));
    copy_region(binary(kOps[reduce], region, update), region);
}

void slice_update_kernel(OpContext& ctx)
{
    array out = writable_copy(ctx, 0);
    // Attribute 0 is the reduction, 1 the starts and 3 the strides. No end position is read,
    // because the update's shape says how many positions are written on each axis.
    const auto& start = ctx.attr(1).v;
    const auto& strides = ctx.attr(3).v;
    const array& upd = ctx.in[1];
    if (start.size() != out.ndim() || strides.size() != out.ndim() || upd.ndim() != out.ndim())
        ctx.fail("slice parameters do not match the rank of " + shape_to_string(out.shape()));
    int64_t offset = 0;
    Strides st(out.ndim());
    for (size_t d = 0; d < out.ndim(); ++d) {
        // Positions along an axis move in one direction, so checking the first and last covers
        // those between, for negative strides too: start 8, stride -2 and 4 elements touch 8, 6, 4
        // and 2. An empty axis has no last position and writes nothing, so it is skipped.
        if (upd.shape()[d] > 0) {
            const int64_t last = start[d] + int64_t(upd.shape()[d] - 1) * strides[d];
            if (start[d] < 0 || start[d] >= out.shape()[d] || last < 0 || last >= out.shape()[d])
                ctx.fail("update " + shape_to_string(upd.shape()) + " does not fit " + shape_to_string(out.shape()));
        }
        offset += start[d] * out.strides()[d];
        st[d] = out.strides()[d] * strides[d];
    }
    array region = array::view(out.buffer(), upd.shape(), std::move(st), offset, out.dtype());
    apply_update(ctx, region, upd, int(ctx.attr(0).i));
    ctx.out[0] = std::move(out);
}

// Start positions are clamped so the window stays inside the array.
AxisValues window_start(OpContext& ctx, const array& a, const array& start, const std::vector<int64_t>& axes,
                        const Shape& window)
{
    const IndexValues s(start);
    if (s.size() != axes.size()) ctx.fail("needs one start per axis");
    // Axes that are not named start at zero.
    AxisValues pos(a.ndim(), 0);
    for (size_t k = 0; k < axes.size(); ++k) {
        const int ax = normalize_axis(ctx, axes[k], a.ndim());
        const int64_t size = a.shape()[size_t(ax)];
        // A negative start first counts from the end and is then clamped, so an out-of-range start
        // moves the window instead of failing. With size 10 and window 4, start 8 becomes 6, -3
        // becomes 7 and then 6, and -20 becomes -10 and then 0.
        int64_t p = s[k] < 0 ? s[k] + size : s[k];
        // The inner max keeps the upper bound from falling below zero, since std::clamp is
        // undefined when its bounds are reversed.
        p = std::clamp<int64_t>(p, 0, std::max<int64_t>(0, size - window[size_t(ax)]));
        pos[size_t(ax)] = p;
    }
    return pos;
}

void dynamic_slice_kernel(OpContext& ctx)
{
    const array& a = ctx.in[0];
    const Shape& window = ctx.out_shape();
    if (window.size() != a.ndim()) ctx.fail("slice rank does not match");
    for (size_t d = 0; d < a.ndim(); ++d)
        if (window[d] > a.shape()[d]) ctx.fail("slice is larger than the array");
    const auto pos = window_start(ctx, a, ctx.in[1], ctx.attr(0).v, window);
    int64_t offset = a.offset();
    for (size_t d = 0; d < a.ndim(); ++d) offset += pos[d] * a.strides()[d];
    // The result is a view into the source's buffer with the source's strides; no elements are
    // copied, and the window need not be contiguous.
    ctx.out[0] = array::view(a.buffer(), window, a.strides(), offset, a.dtype());
}

void dynamic_slice_update_kernel(OpContext& ctx)
{
    array out = writable_copy(ctx, 0);
    const array& upd = ctx.in[1];
    if (upd.ndim() != out.ndim()) ctx.fail("update rank does not match");
    for (size_t d = 0; d < out.ndim(); ++d)
        if (upd.shape()[d] > out.shape()[d])
            ctx.fail("update " + shape_to_string(upd.shape()) + " is larger than " + shape_to_string(out.shape()));
    // The update's shape is the window here, so clamping keeps the whole update inside the
    // destination. The size check above must come first, because clamping cannot make a larger
    // update fit.
    const auto pos = window_start(ctx, out, ctx.in[2], ctx.attr(0).v, upd.shape());
    int64_t offset = 0;
    for (size_t d = 0; d < out.ndim(); ++d) offset += pos[d] * out.strides()[d];
    array region = array::view(out.buffer(), upd.shape(), out.strides(), offset, out.dtype());
    apply_update(ctx, region, upd, 4);
    ctx.out[0] = std::move(out);
}

// (dst, idx_1..idx_n, updates): updates has the broadcast index shape followed by
// one slice per index position, written (or combined) at the indexed start.
void scatter_kernel(OpContext& ctx)
{
    const int reduce = int(ctx.attr(0).i);
    const auto& axes = ctx.attr(1).v;
    if (ctx.in.size() != axes.size() + 2) ctx.fail("needs one index array per axis");
    array out = writable_copy(ctx, 0);
    const array& upd_in = ctx.in.back();
    if (upd_in.dtype() != out.dtype()) ctx.fail("updates and destination differ in dtype");
    Shape idx_shape;
    // The bound leaves out the last operand, which holds the updates rather than indices.
    for (size_t k = 1; k + 1 < ctx.in.size(); ++k) idx_shape = broadcast_shapes(idx_shape, ctx.in[k].shape());
    if (upd_in.ndim() != idx_shape.size() + out.ndim())
        ctx.fail("updates " + shape_to_string(upd_in.shape()) + " do not match the indices and destination");
    // For a destination {10, 4}, indices {3} on axis 0 and updates {3, 1, 4}, the slice is {1, 4}
    // and piece p starts at element 4p of the packed updates.
    const Shape slice(upd_in.shape().begin() + long(idx_shape.size()), upd_in.shape().end());
    for (size_t d = 0; d < out.ndim(); ++d)
        if (slice[d] > out.shape()[d]) ctx.fail("update slices are larger than the destination");
    const IndexRows idx(ctx, 1, ctx.in.size() - 1, idx_shape);
    const array upd = upd_in.contiguous();
    const size_t count = shape_size(idx_shape), slice_elems = shape_size(slice);
    // Positions are applied one after another, so where slices overlap an overwrite keeps the last
    // one, and a combining reduction sees the results of the earlier ones.
    for (size_t p = 0; p < count; ++p) {
        int64_t offset = 0;
        for (size_t k = 0; k < axes.size(); ++k) {
            const int a = normalize_axis(ctx, axes[k], out.ndim());
            offset += checked_index(ctx, idx.at(k, p), out.shape()[size_t(a)] - slice[size_t(a)] + 1, a) *
                      out.strides()[size_t(a)];
        }
        array region = array::view(out.buffer(), slice, out.strides(), offset, out.dtype());
        const array piece = array::view(upd.buffer(), slice, row_major_strides(slice),
                                        upd.offset() + int64_t(p * slice_elems), upd.dtype());
        apply_update(ctx, region, piece, reduce);
    }
    ctx.out[0] = std::move(out);
}

// (dst, mask, src): the positions where mask is true take src's values in order.
void masked_scatter_kernel(OpContext& ctx)
{
    array out = writable_copy(ctx, 0);
    const array mask = astype(broadcast_to(ctx.in[1], out.shape()), bool_).contiguous();
    const array src = ctx.in[2].contiguous();
    if (src.dtype() != out.dtype()) ctx.fail("source and destination differ in dtype");
    const bool* m = static_cast<const bool*>(mask.raw());
    const size_t item = out.itemsize();
    auto* o = static_cast<char*>(out.mutable_raw());
    const auto* sp = static_cast<const char*>(src.raw());
    // Counts the source values used so far. With mask 0, 1, 0, 1 and source a, b, c, position 1
    // takes a, position 3 takes b, and c is left over without an error.
    size_t next = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (!m[i]) continue;
        // Tested before the copy, so a source that is too short is reported before anything is
        // read past its end.
        if (next >= src.size()) ctx.fail("the mask selects more positions than the source holds");
        std::memcpy(o + i * item, sp + next++ * item, item);
    }
    ctx.out[0] = std::move(out);
}

}  // namespace

void gather_axis_of_sorted_kernel(OpContext& ctx)
{
    const array& src = ctx.in[0];
    // The callback reads the row as floats and writes four bytes per result, so any other element
    // type would be misread.
    if (src.dtype() != float32) ctx.fail("the sorted source must be float32");
    array spare;  // words of one row, made at the first index
    gather_along_axis(ctx, src, [&](const char* row, int64_t n, int64_t i, char* out) {
        // Every row has the same length n, so the work area is allocated at the first index and
        // reused for the rest.
        if (spare.size() < size_t(n)) spare = array::empty(Shape{int32_t(n)}, uint64);
        const float v = sorted_value_at(reinterpret_cast<const float*>(row), n, i, spare.mutable_data<uint64_t>());
        std::memcpy(out, &v, sizeof v);
    });
}

void register_indexing_kernels(KernelRegistry& r)
{
    // After the kernel come the least and most operands, then the least and most outputs. Kernels
    // with a variable operand count compare it with their axes themselves.
    r["Scatter"] = {&scatter_kernel, 2, 1 << 20, 1, 1};
    r["MaskedScatter"] = {&masked_scatter_kernel, 3, 3, 1, 1};
    r["Gather"] = {&gather_kernel, 1, 1048576, 1, 1};
    r["GatherAxis"] = {&gather_axis_kernel, 2, 2, 1, 1};
    r["ScatterAxis"] = {&scatter_axis_kernel, 3, 3, 1, 1};
    r["SliceUpdate"] = {&slice_update_kernel, 2, 2, 1, 1};
    r["DynamicSlice"] = {&dynamic_slice_kernel, 2, 2, 1, 1};
    r["DynamicSliceUpdate"] = {&dynamic_slice_update_kernel, 3, 3, 1, 1};
}

}  // namespace qlmlx::detail
