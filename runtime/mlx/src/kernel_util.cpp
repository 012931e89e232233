#include <cstring>

#include "kernels.h"
#include "qlmlx/strided.h"

namespace qlmlx::detail {

int normalize_axis(const OpContext& ctx, int64_t axis, size_t ndim)
{
    const int64_t a = axis < 0 ? axis + int64_t(ndim) : axis;
    if (a < 0 || a >= int64_t(ndim))
        ctx.fail("axis " + std::to_string(axis) + " is out of range for " + std::to_string(ndim) + " dimensions");
    return int(a);
}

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

void copy_region(const array& src, array& dst_view)
{
    const size_t item = src.itemsize();
    StridedRuns<2> runs(src.shape(), {dst_view.strides().data(), src.strides().data()});
    auto* d = static_cast<char*>(dst_view.mutable_raw());
    const auto* s = static_cast<const char*>(src.raw());
    runs.run(0, runs.outer_count(), [&](const auto& off, int64_t n, const auto& st) {
        char* o = d + off[0] * int64_t(item);
        const char* x = s + off[1] * int64_t(item);
        if (st[0] == 1 && st[1] == 1) {
            std::memcpy(o, x, size_t(n) * item);
            return;
        }
        for (int64_t i = 0; i < n; ++i) std::memcpy(o + i * st[0] * int64_t(item), x + i * st[1] * int64_t(item), item);
    });
}

}  // namespace qlmlx::detail

namespace qlmlx::detail {

array writable_copy(OpContext& ctx, size_t operand)
{
    array& a = ctx.in[operand];
    if (a.dtype() == ctx.out_dtype() && a.shape() == ctx.out_shape()) {
        array donated = ctx.make_out(0, int(operand));
        if (donated.shares_buffer_with(a)) return donated;
        copy_into(a, donated);
        return donated;
    }
    ctx.fail("operand " + std::to_string(operand) + " does not match the output");
}

}  // namespace qlmlx::detail
