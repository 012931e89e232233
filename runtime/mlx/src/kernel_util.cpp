/*
 * Axis and index checks, axis-permuting views and strided copies for kernels to build on. The
 * views share their source's buffer and change only shape and strides, so `copy_region` can write
 * straight into a permuted destination.
 */
#include <cstring>

#include "kernels.h"
#include "qlmlx/strided.h"

namespace qlmlx::detail {

int normalize_axis(const OpContext& ctx, int64_t axis, size_t ndim)
{
    // With 3 dimensions, -1 becomes 2, while -4 becomes -1 and fails; with 0 dimensions every axis
    // fails.
    const int64_t a = axis < 0 ? axis + int64_t(ndim) : axis;
    if (a < 0 || a >= int64_t(ndim))
        ctx.fail("axis " + std::to_string(axis) + " is out of range for " + std::to_string(ndim) + " dimensions");
    return int(a);
}

int64_t checked_index(const OpContext& ctx, int64_t i, int64_t size, int axis)
{
    const int64_t j = i < 0 ? i + size : i;
    if (j < 0 || j >= size)
        ctx.fail("index " + std::to_string(i) + " is out of range for axis " + std::to_string(axis) + " of size " +
                 std::to_string(size));
    return j;
}

// Result axis i is axis `perm[i]` of `a`: shape [2, 3, 4] with perm {2, 0, 1} becomes [4, 2, 3].
// The permutation itself is not checked.
array permuted(const array& a, const Axes& perm)
{
    Shape shape(perm.size());
    Strides strides(perm.size());
    for (size_t i = 0; i < perm.size(); ++i) {
        shape[i] = a.shape()[size_t(perm[i])];
        strides[i] = a.strides()[size_t(perm[i])];
    }
    return array::view(a.buffer(), std::move(shape), std::move(strides), a.offset(), a.dtype());
}

// `axis` must already be non-negative, since a negative one matches no i and would be pushed as it
// is. For 3 dimensions and axis 0, perm is {1, 2, 0} and the inverse {2, 0, 1}.
array axis_last(const array& a, int axis, Axes* inverse)
{
    Axes perm;
    for (int i = 0; i < int(a.ndim()); ++i)
        if (i != axis) perm.push_back(i);
    perm.push_back(axis);
    if (inverse) {
        inverse->assign(perm.size(), 0);
        for (size_t i = 0; i < perm.size(); ++i) (*inverse)[size_t(perm[i])] = int(i);
    }
    return permuted(a, perm);
}

namespace {

// Strided runs of elements of one width: a typed loop, since a memcpy per
// element costs a call for each (interleaving 8 nibble planes along a new last
// axis is such a run, with stride 8).
template <typename W>
void copy_runs(const array& src, array& dst_view)
{
    // Destination strides come first, so entry 0 of `off` and `st` belongs to the destination and
    // entry 1 to the source.
    StridedRuns<2> runs(src.shape(), {dst_view.strides().data(), src.strides().data()});
    auto* d = static_cast<W*>(dst_view.mutable_raw());
    const auto* s = static_cast<const W*>(src.raw());
    runs.run(0, runs.outer_count(), [&](const auto& off, int64_t n, const auto& st) {
        W* o = d + off[0];
        const W* x = s + off[1];
        if (st[0] == 1 && st[1] == 1) {
            std::memcpy(o, x, size_t(n) * sizeof(W));
            return;
        }
        for (int64_t i = 0; i < n; ++i) o[i * st[0]] = x[i * st[1]];
    });
}

}  // namespace

void copy_region(const array& src, array& dst_view)
{
    // Only the width matters because the bits move unchanged: float32 and int32 share the uint32_t
    // loop.
    switch (src.itemsize()) {
        case 1: return copy_runs<uint8_t>(src, dst_view);
        case 2: return copy_runs<uint16_t>(src, dst_view);
        case 4: return copy_runs<uint32_t>(src, dst_view);
        default: return copy_runs<uint64_t>(src, dst_view);  // 8 bytes, the widest dtype
    }
}

}  // namespace qlmlx::detail

namespace qlmlx::detail {

array writable_copy(OpContext& ctx, size_t operand)
{
    array& a = ctx.in[operand];
    if (a.dtype() == ctx.out_dtype() && a.shape() == ctx.out_shape()) {
        // The output may take over the operand's buffer, in which case the values are already in
        // place.
        array donated = ctx.make_out(0, int(operand));
        if (donated.shares_buffer_with(a)) return donated;
        copy_into(a, donated);
        return donated;
    }
    ctx.fail("operand " + std::to_string(operand) + " does not match the output");
}

}  // namespace qlmlx::detail
