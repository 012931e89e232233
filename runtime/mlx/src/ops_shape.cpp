// Primitives that only change how a buffer is seen (views), and the few that
// build or join arrays (Full, Arange, Concatenate, Pad).
#include <array>
#include <cmath>
#include <cstring>

#include "kernels.h"
#include "slice_bounds.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/strided.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

// Strides that show `a` with `shape` in the same element order without copying,
// when its layout allows (each group of merged dims contiguous within itself).
bool reshape_strides(const array& a, const Shape& shape, Strides& out)
{
    Shape od;
    Strides os;
    for (size_t d = 0; d < a.ndim(); ++d)
        if (a.shape()[d] != 1) {
            od.push_back(a.shape()[d]);
            os.push_back(a.strides()[d]);
        }
    out.assign(shape.size(), 0);
    size_t oi = 0, ni = 0;
    while (ni < shape.size() || oi < od.size()) {
        if (ni < shape.size() && shape[ni] == 1) {
            out[ni] = 1;
            ++ni;
            continue;
        }
        if (oi >= od.size() || ni >= shape.size()) return false;
        // Smallest runs [oi, oj) and [ni, nj) with equal products.
        int64_t op = od[oi], np = shape[ni];
        size_t oj = oi + 1, nj = ni + 1;
        while (op != np) {
            if (op < np) {
                if (oj >= od.size()) return false;
                op *= od[oj++];
            } else {
                if (nj >= shape.size()) return false;
                np *= shape[nj++];
            }
        }
        for (size_t k = oi; k + 1 < oj; ++k)
            if (os[k] != os[k + 1] * od[k + 1]) return false;
        int64_t stride = os[oj - 1];
        for (size_t k = nj; k-- > ni;) {
            out[k] = stride;
            stride *= shape[k];
        }
        oi = oj;
        ni = nj;
    }
    return true;
}

array reshaped(const array& a, const Shape& shape)
{
    Strides strides;
    if (a.size() > 0 && reshape_strides(a, shape, strides))
        return array::view(a.buffer(), shape, std::move(strides), a.offset(), a.dtype());
    if (a.is_contiguous()) return array::view(a.buffer(), shape, row_major_strides(shape), a.offset(), a.dtype());
    // copy_region moves whole elements of the item's width; a generic copy of
    // a strided view (a transposed [1, 1920, 2] read out as 3840 samples) moves
    // them byte-count by byte-count and costs several times more.
    array c = array::empty(a.shape(), a.dtype());
    copy_region(a, c);
    return array::view(c.buffer(), shape, row_major_strides(shape), 0, c.dtype());
}

void reshape_kernel(OpContext& ctx)
{
    if (shape_size(ctx.out_shape()) != ctx.in[0].size())
        ctx.fail("cannot reshape " + shape_to_string(ctx.in[0].shape()) + " to " + shape_to_string(ctx.out_shape()));
    ctx.out[0] = reshaped(ctx.in[0], ctx.out_shape());
}

void broadcast_kernel(OpContext& ctx) { ctx.out[0] = broadcast_to(ctx.in[0], ctx.out_shape()); }

void transpose_kernel(OpContext& ctx)
{
    const auto& p = ctx.attr(0).v;
    if (p.size() != ctx.in[0].ndim()) ctx.fail("permutation length does not match the rank");
    Axes perm;
    AxisFlags seen(p.size(), false);
    for (int64_t a : p) {
        const int ax = normalize_axis(ctx, a, p.size());
        if (seen[size_t(ax)]) ctx.fail("repeated axis in permutation");
        seen[size_t(ax)] = true;
        perm.push_back(ax);
    }
    ctx.out[0] = permuted(ctx.in[0], perm);
}

// Squeeze, ExpandDims, Flatten and Unflatten keep the element order: a view with
// the recorded shape, strides derived from the operand where dims line up.
void same_order_kernel(OpContext& ctx)
{
    const array& a = ctx.in[0];
    if (shape_size(ctx.out_shape()) != a.size())
        ctx.fail("cannot view " + shape_to_string(a.shape()) + " as " + shape_to_string(ctx.out_shape()));
    ctx.out[0] = reshaped(a, ctx.out_shape());
}

// Slice with start, stop and strides per axis (strides may be negative).
array slice_view(const OpContext& ctx, const array& a, const AxisValues& start, const AxisValues& strides,
                 const Shape& out_shape)
{
    if (start.size() != a.ndim() || strides.size() != a.ndim() || out_shape.size() != a.ndim())
        ctx.fail("slice parameters do not match the rank of " + shape_to_string(a.shape()));
    int64_t offset = a.offset();
    Strides st(a.ndim());
    for (size_t d = 0; d < a.ndim(); ++d) {
        if (out_shape[d] > 0) {
            const int64_t last = start[d] + int64_t(out_shape[d] - 1) * strides[d];
            if (start[d] < 0 || start[d] >= a.shape()[d] || last < 0 || last >= a.shape()[d])
                ctx.fail("slice out of bounds on axis " + std::to_string(d) + " of " + shape_to_string(a.shape()));
        }
        offset += start[d] * a.strides()[d];
        st[d] = a.strides()[d] * strides[d];
    }
    return array::view(a.buffer(), out_shape, std::move(st), offset, a.dtype());
}

void slice_kernel(OpContext& ctx)
{
    const array& a = ctx.in[0];
    AxisValues start = ctx.attr(0).v;
    const auto &stop = ctx.attr(1).v, &strides = ctx.attr(2).v;
    // A shapeless file may be called with another size: start where the clamped slice starts.
    if (stop.size() == start.size() && strides.size() == start.size() && start.size() == a.ndim())
        for (size_t d = 0; d < a.ndim(); ++d) start[d] = clamp_slice(start[d], stop[d], strides[d], a.shape()[d]).start;
    ctx.out[0] = slice_view(ctx, a, start, strides, ctx.out_shape());
}

void split_kernel(OpContext& ctx)
{
    const array& a = ctx.in[0];
    const int axis = normalize_axis(ctx, ctx.attr(1).i, a.ndim());
    int64_t begin = 0;
    for (size_t k = 0; k < ctx.out.size(); ++k) {
        AxisValues start(a.ndim(), 0), steps(a.ndim(), 1);
        start[size_t(axis)] = begin;
        ctx.out[k] = slice_view(ctx, a, start, steps, ctx.out_shape(k));
        begin += ctx.out_shape(k)[size_t(axis)];
    }
}

// Contiguous operands are joined in the output's order: for each index of the
// axes before `axis`, each operand's slab in turn. Copying operand after
// operand instead would pass over the whole output once per operand, which
// for many thin operands (eight nibble planes interleaved along a new last
// axis) costs several times the copy itself. Large joins split the outer
// indices across the pool.
bool concatenate_in_output_order(const std::vector<array>& in, array& out, int axis)
{
    if (in.size() > 64) return false;
    std::array<const char*, 64> from{};
    std::array<int64_t, 64> slab{};  // bytes per outer index
    int64_t inner = int64_t(out.itemsize());
    for (size_t d = size_t(axis) + 1; d < out.ndim(); ++d) inner *= out.shape()[size_t(d)];
    int64_t row = 0;
    for (size_t j = 0; j < in.size(); ++j) {
        if (!in[j].is_contiguous() || !in[j].buffer()) return false;
        from[j] = static_cast<const char*>(in[j].raw());
        slab[j] = in[j].shape()[size_t(axis)] * inner;
        row += slab[j];
    }
    if (row == 0) return true;
    const int64_t outer = int64_t(out.nbytes()) / row;
    char* const to = static_cast<char*>(out.mutable_raw());
    auto copy_rows = [&](int64_t o0, int64_t o1) {
        char* dst = to + o0 * row;
        for (int64_t o = o0; o < o1; ++o)
            for (size_t j = 0; j < in.size(); ++j) {
                const char* src = from[j] + o * slab[j];
                switch (slab[j]) {  // a call to memcpy costs more than the copy of one element
                    case 4: std::memcpy(dst, src, 4); break;
                    case 8: std::memcpy(dst, src, 8); break;
                    default: std::memcpy(dst, src, size_t(slab[j]));
                }
                dst += slab[j];
            }
    };
    constexpr int64_t kBytesPerShare = int64_t(1) << 16;
    if (outer * row < 4 * kBytesPerShare) {
        copy_rows(0, outer);
    } else {
        ThreadPool::shared().parallel_for(outer, std::max<int64_t>(1, kBytesPerShare / row), copy_rows);
    }
    return true;
}

void concatenate_kernel(OpContext& ctx)
{
    array out = ctx.make_out();
    const int axis = normalize_axis(ctx, ctx.attr(0).i, out.ndim());
    int64_t extent = 0;
    for (const array& a : ctx.in) {
        if (a.dtype() != out.dtype()) ctx.fail("operands differ in dtype");
        Shape region = out.shape();
        region[size_t(axis)] = a.shape()[size_t(axis)];
        extent += region[size_t(axis)];
        if (region != a.shape() || extent > out.shape()[size_t(axis)])
            ctx.fail("operand " + shape_to_string(a.shape()) + " does not fit " + shape_to_string(out.shape()));
    }
    // Operands that fall short would leave part of the output unwritten.
    if (extent != out.shape()[size_t(axis)])
        ctx.fail("operands fill " + std::to_string(extent) + " of " + shape_to_string(out.shape()));
    if (!concatenate_in_output_order(ctx.in, out, axis)) {
        int64_t begin = 0;
        for (const array& a : ctx.in) {
            const int64_t count = a.shape()[size_t(axis)];
            Shape region = out.shape();
            region[size_t(axis)] = count;
            array dst =
                array::view(out.buffer(), region, out.strides(), begin * out.strides()[size_t(axis)], out.dtype());
            copy_region(a, dst);
            begin += count;
        }
    }
    ctx.out[0] = std::move(out);
}

void full_kernel(OpContext& ctx)
{
    const array v = astype(ctx.in[0], ctx.out_dtype());
    ctx.out[0] = broadcast_to(v, ctx.out_shape());
}

// The increment is dtype(start + step) - dtype(start), the NumPy convention
// MLX follows: for an integer dtype and a fractional step it is not the step.
void arange_kernel(OpContext& ctx)
{
    const double start = ctx.attr(0).f, step = ctx.attr(2).f;
    array out = ctx.make_out();
    dispatch_real(out.dtype(), "arange", [&](auto tag) {
        using T = decltype(tag);
        T* o = out.mutable_data<T>();
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            const auto first = static_cast<int64_t>(convert<T>(start));
            const uint64_t inc =
                static_cast<uint64_t>(static_cast<int64_t>(convert<T>(start + step))) - uint64_t(first);
            for (size_t i = 0; i < out.size(); ++i) o[i] = static_cast<T>(uint64_t(first) + uint64_t(i) * inc);
        } else {
            const double first = convert<double>(convert<T>(start));
            const double inc = convert<double>(convert<T>(start + step)) - first;
            for (size_t i = 0; i < out.size(); ++i) o[i] = convert<T>(first + double(i) * inc);
        }
    });
    ctx.out[0] = std::move(out);
}

void pad_kernel(OpContext& ctx)
{
    const array& a = ctx.in[0];
    const auto& axes = ctx.attr(0).v;
    const auto& low = ctx.attr(1).v;
    array out = ctx.make_out();
    array fill = broadcast_to(astype(ctx.in[1], out.dtype()), out.shape());
    copy_region(fill, out);
    if (a.ndim() != out.ndim() || low.size() != axes.size() || a.dtype() != out.dtype())
        ctx.fail("padding does not match the operand " + shape_to_string(a.shape()));
    AxisValues lo(a.ndim(), 0);
    for (size_t k = 0; k < axes.size(); ++k) {
        if (low[k] < 0) ctx.fail("negative padding");
        lo[size_t(normalize_axis(ctx, axes[k], out.ndim()))] = low[k];
    }
    int64_t offset = 0;
    for (size_t d = 0; d < a.ndim(); ++d) {
        if (lo[d] + a.shape()[d] > out.shape()[d]) ctx.fail("padded operand does not fit the output");
        offset += lo[d] * out.strides()[d];
    }
    array dst = array::view(out.buffer(), a.shape(), out.strides(), offset, out.dtype());
    copy_region(a, dst);
    ctx.out[0] = std::move(out);
}

void as_strided_kernel(OpContext& ctx)
{
    const array src = ctx.in[0].contiguous();
    const auto& strides = ctx.attr(1).v;
    const int64_t offset = ctx.attr(2).i;
    // Every reachable element must lie inside the source.
    int64_t lo = offset, hi = offset;
    for (size_t d = 0; d < ctx.out_shape().size(); ++d) {
        if (ctx.out_shape()[d] == 0) return void(ctx.out[0] = ctx.make_out());
        const int64_t span = strides[d] * (ctx.out_shape()[d] - 1);
        (span < 0 ? lo : hi) += span;
    }
    if (lo < 0 || hi >= int64_t(src.size())) ctx.fail("strides reach outside the source");
    ctx.out[0] = array::view(src.buffer(), ctx.out_shape(), Strides(strides.begin(), strides.end()),
                             src.offset() + offset, src.dtype());
}

void number_of_elements_kernel(OpContext& ctx)
{
    const array& a = ctx.in[0];
    double n = 1;
    for (int64_t ax : ctx.attr(0).v) n *= a.shape()[size_t(normalize_axis(ctx, ax, a.ndim()))];
    if (ctx.attr(1).i) n = 1.0 / n;
    array out = ctx.make_out();
    if (out.size() != 1) ctx.fail("output must be a scalar");
    dispatch_real(out.dtype(), "NumberOfElements", [&](auto tag) {
        using T = decltype(tag);
        *out.mutable_data<T>() = convert<T>(n);
    });
    ctx.out[0] = std::move(out);
}

void identity_kernel(OpContext& ctx)
{
    if (ctx.out.size() > ctx.in.size()) ctx.fail("more outputs than operands");
    for (size_t k = 0; k < ctx.out.size(); ++k) ctx.out[k] = ctx.in[k];
}

void broadcast_axes_kernel(OpContext& ctx) { ctx.out[0] = broadcast_to(ctx.in[0], ctx.out_shape()); }

}  // namespace

void register_shape_kernels(KernelRegistry& r)
{
    r["Reshape"] = {&reshape_kernel, 1, 1, 1, 1};
    r["Broadcast"] = {&broadcast_kernel, 1, 3, 1, 1};  // shapeless files add the shapes to match
    r["BroadcastAxes"] = {&broadcast_axes_kernel, 1, 8, 1, 1};
    r["Transpose"] = {&transpose_kernel, 1, 1, 1, 1};
    r["Squeeze"] = {&same_order_kernel, 1, 1, 1, 1};
    r["ExpandDims"] = {&same_order_kernel, 1, 1, 1, 1};
    r["Flatten"] = {&same_order_kernel, 1, 1, 1, 1};
    r["Unflatten"] = {&same_order_kernel, 1, 1, 1, 1};
    r["Slice"] = {&slice_kernel, 1, 1, 1, 1};
    r["Split"] = {&split_kernel, 1, 1, 1, 1048576};
    r["Concatenate"] = {&concatenate_kernel, 1, 1048576, 1, 1};
    r["Full"] = {&full_kernel, 1, 1, 1, 1};
    r["Arange"] = {&arange_kernel, 0, 0, 1, 1};
    r["Pad"] = {&pad_kernel, 2, 2, 1, 1};
    r["AsStrided"] = {&as_strided_kernel, 1, 1, 1, 1};
    r["NumberOfElements"] = {&number_of_elements_kernel, 1, 1, 1, 1};
    r["StopGradient"] = {&identity_kernel, 1, 1, 1, 1};
    r["Copy"] = {&identity_kernel, 1, 1, 1, 1};
    r["Depends"] = {&identity_kernel, 1, 1048576, 1, 1048576};
}

}  // namespace qlmlx::detail
