/*
 * Walks strided operands and hands each run to a typed kernel as byte pointers, an element count
 * and element strides. Operand 0 is the output, laid out row-major, and the inputs follow in
 * argument order, so off[k] and st[k] index the same operand everywhere. Offsets count elements
 * and are scaled by the item size before they reach a pointer.
 */
#include "strided_driver.h"

#include "qlmlx/parallel_runs.h"

namespace qlmlx::ew {

void drive_unary(UnaryKernel kernel, const array& x, array& out)
{
    const auto os = row_major_strides(out.shape());
    StridedRuns<2> runs(out.shape(), {os.data(), x.strides().data()});
    const auto* px = static_cast<const char*>(x.raw());
    auto* po = static_cast<char*>(out.mutable_raw());
    const int64_t ix = int64_t(x.itemsize()), io = int64_t(out.itemsize());
    for_each_run(runs, [&](const auto& off, int64_t n, const auto& st) {
        // st[0] is not passed on, because kernels take the output as contiguous. With 4-byte x
        // items, off[1] = 6 moves px by 24 bytes.
        kernel(px + off[1] * ix, st[1], po + off[0] * io, n);
    });
}

void drive_binary(BinaryKernel kernel, const array& x, const array& y, array& out)
{
    const auto os = row_major_strides(out.shape());
    StridedRuns<3> runs(out.shape(), {os.data(), x.strides().data(), y.strides().data()});
    const auto* px = static_cast<const char*>(x.raw());
    const auto* py = static_cast<const char*>(y.raw());
    auto* po = static_cast<char*>(out.mutable_raw());
    const int64_t ix = int64_t(x.itemsize()), io = int64_t(out.itemsize());
    for_each_run(runs, [&](const auto& off, int64_t n, const auto& st) {
        // y is scaled with x's item size, so both inputs must have equally wide elements; only the
        // output may differ, as a comparison's would.
        kernel(px + off[1] * ix, st[1], py + off[2] * ix, st[2], po + off[0] * io, n);
    });
}

void drive_select(SelectKernel kernel, const array& c, const array& x, const array& y, array& out)
{
    const auto os = row_major_strides(out.shape());
    StridedRuns<4> runs(out.shape(), {os.data(), c.strides().data(), x.strides().data(), y.strides().data()});
    const auto* pc = static_cast<const bool*>(c.raw());
    const auto* px = static_cast<const char*>(x.raw());
    const auto* py = static_cast<const char*>(y.raw());
    auto* po = static_cast<char*>(out.mutable_raw());
    const int64_t ix = int64_t(x.itemsize());
    for_each_run(runs, [&](const auto& off, int64_t n, const auto& st) {
        // pc is a typed bool pointer, so its offset needs no scaling. x, y and out all step by x's
        // item size.
        kernel(pc + off[1], st[1], px + off[2] * ix, st[2], py + off[3] * ix, st[3], po + off[0] * ix, n);
    });
}

}  // namespace qlmlx::ew
