// SLICE, STRIDED_SLICE, SPLIT, SPLIT_V and DYNAMIC_UPDATE_SLICE.
#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "util.h"

namespace quietlume::tflite::kernels {
namespace {

constexpr int kSplitV = 102;

// Built at prepare time, when the shapes are settled, and only read during eval.
struct SliceState : OpState {
    std::vector<StridedWalk> walks;  // one per output
};

// Describes a walk over the entire tensor, which callers then narrow per dimension. For shape [2,
// 3] it holds start [0, 0], step [1, 1], count [2, 3] and stride [3, 1]. The strides stay those of
// the full tensor even after narrowing, because offsets still address its whole buffer.
StridedWalk fullWalk(const Tensor& x)
{
    StridedWalk w;
    w.start.assign(x.shape.size(), 0);
    w.step.assign(x.shape.size(), 1);
    w.count.assign(x.shape.begin(), x.shape.end());
    w.stride = rowMajorStrides(x.shape);
    return w;
}

void evalWalks(OpContext& ctx)
{
    const auto& s = ctx.state<SliceState>();
    gatherStrided(ctx.in(0), ctx.out(0).data, s.walks[0]);
}

Shape countsAsShape(const std::vector<int64_t>& counts) { return Shape(counts.begin(), counts.end()); }

}  // namespace

// Turns begin and size into a walk with unit steps; its counts double as the output shape, so what
// evalSlice copies and what the output holds cannot disagree.
void prepareSlice(OpContext& ctx)
{
    ctx.expectInputs(3, 3);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const auto begin = ctx.staticInts(1);
    const auto size = ctx.staticInts(2);
    if (static_cast<int>(begin.size()) != x.rank() || size.size() != begin.size())
        ctx.fail("begin and size must have one value per dim");
    StridedWalk w = fullWalk(x);
    for (size_t d = 0; d < begin.size(); ++d) {
        const int64_t dim = x.shape[d];
        // A size of -1 takes the rest of the dimension: dim 10 with begin 4 gives 6.
        const int64_t count = size[d] == -1 ? dim - begin[d] : size[d];
        // Testing count rather than size also catches an inferred one: dim 5, begin 7, size -1
        // gives -2 and is refused. A count of 0 passes and yields an empty output.
        if (begin[d] < 0 || count < 0 || begin[d] + count > dim)
            ctx.fail("slice [" + std::to_string(begin[d]) + ", +" + std::to_string(size[d]) + ") is outside dim " +
                     std::to_string(dim));
        w.start[d] = begin[d];
        w.count[d] = count;
    }
    ctx.setOutput(0, x.type, countsAsShape(w.count));
    ctx.makeState<SliceState>().walks = {std::move(w)};
}

void evalSlice(OpContext& ctx) { evalWalks(ctx); }

// Keeps two descriptions in step: the walk has one entry per input dimension, indexed by d, while
// out collects the output dimensions. A new axis touches out alone, and a shrunk index touches the
// walk alone, so the two may differ in rank.
void prepareStridedSlice(OpContext& ctx)
{
    ctx.expectInputs(4, 4);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const auto begin = ctx.staticInts(1);
    const auto end = ctx.staticInts(2);
    const auto strides = ctx.staticInts(3);
    const size_t n = begin.size();
    // Masks have 32 bits and bit() shifts by the entry index, so more than 32 entries would make
    // that shift undefined.
    if (end.size() != n || strides.size() != n || n > 32) ctx.fail("begin, end and strides must have the same length");
    const int32_t begin_mask = ctx.options().i32(0, 0);
    const int32_t end_mask = ctx.options().i32(1, 0);
    const int32_t ellipsis_mask = ctx.options().i32(2, 0);
    const int32_t new_axis_mask = ctx.options().i32(3, 0);
    const int32_t shrink_mask = ctx.options().i32(4, 0);
    const bool offset = ctx.options().flag(5, false);
    auto bit = [](int32_t mask, size_t i) { return ((static_cast<uint32_t>(mask) >> i) & 1u) != 0; };
    // Entries are a sparse spec: "..." stands for the dims no other entry names, and a
    // new axis adds a size-1 output dim without reading an input dim.
    size_t named = 0, ellipses = 0;
    for (size_t i = 0; i < n; ++i) {
        // The ellipsis bit is tested first here and in the main loop below. Both loops must rank
        // the bits alike, or the number of dimensions the ellipsis expands to would be off.
        if (bit(ellipsis_mask, i))
            ++ellipses;
        else if (!bit(new_axis_mask, i))
            ++named;
    }
    if (ellipses > 1 || named > static_cast<size_t>(x.rank())) ctx.fail("the slice names more dims than the input has");
    StridedWalk w = fullWalk(x);
    Shape out;
    size_t d = 0;
    // The walk needs no change for a kept dimension, since fullWalk already covers it completely.
    auto keepDim = [&] { out.push_back(x.shape[d++]); };
    for (size_t i = 0; i < n; ++i) {
        if (bit(ellipsis_mask, i)) {
            // With rank 4 and two named entries, the ellipsis keeps 4 - 2 = 2 dimensions. The
            // check above ensures that this unsigned subtraction does not wrap.
            for (size_t k = 0; k < static_cast<size_t>(x.rank()) - named; ++k) keepDim();
            continue;
        }
        if (bit(new_axis_mask, i)) {
            out.push_back(1);
            continue;
        }
        const int64_t dim = x.shape[d];
        const int64_t step = strides[i];
        if (step == 0) ctx.fail("stride 0 in entry " + std::to_string(i));
        const bool shrink = bit(shrink_mask, i);
        int64_t b = begin[i];
        // With the offset flag, end is a length counted from begin: begin 2 and end 3 stop at 5.
        int64_t e = offset ? begin[i] + end[i] : end[i];
        // Clamp into the range a walk in this direction may start and stop at.
        const int64_t lo = step > 0 ? 0 : -1, hi = step > 0 ? dim : dim - 1;
        if (bit(begin_mask, i)) {
            b = step > 0 ? 0 : dim - 1;
        } else {
            if (b < 0) b += dim;
            // A shrunk index must name a real element, so it fails here instead of being clamped
            // like an ordinary begin.
            if (shrink && (b < 0 || b >= dim))
                ctx.fail("index " + std::to_string(begin[i]) + " is outside dim " + std::to_string(dim));
            // Going backwards over dim 5, the bounds are -1 and 4, so a begin of 9 starts at 4.
            b = std::clamp(b, lo, hi);
        }
        w.start[d] = b;
        // A shrunk entry reads the single element at b and adds no output dimension; its end and
        // the size of its stride have no effect.
        if (shrink) {
            w.step[d] = 1;
            w.count[d] = 1;
            ++d;
            continue;
        }
        if (bit(end_mask, i)) {
            // Here -1 means one before the first element. It is set directly because the branch
            // below would take it as a negative index and turn it into dim - 1.
            e = step > 0 ? dim : -1;
        } else {
            if (e < 0) e += dim;
            e = std::clamp(e, lo, hi);
        }
        const int64_t span = step > 0 ? e - b : b - e;
        const int64_t mag = step > 0 ? step : -step;
        // Division rounded up, with an empty or reversed span giving 0. From 1 to 8 by 3: (7 + 2)
        // / 3 = 3 elements, at 1, 4, 7. From 4 down to -1 by -2: (5 + 1) / 2 = 3 elements, at 4,
        // 2, 0.
        const int64_t count = span <= 0 ? 0 : (span + mag - 1) / mag;
        w.step[d] = step;
        w.count[d] = count;
        out.push_back(static_cast<int32_t>(count));
        ++d;
    }
    while (d < static_cast<size_t>(x.rank())) keepDim();
    ctx.setOutput(0, x.type, std::move(out));
    ctx.makeState<SliceState>().walks = {std::move(w)};
}

void evalStridedSlice(OpContext& ctx) { evalWalks(ctx); }

// Both operators are reduced to a list of sizes along one axis, and from there each output gets
// its own walk over the same input.
void prepareSplit(OpContext& ctx)
{
    const bool split_v = ctx.op().code == kSplitV;
    ctx.expectInputs(split_v ? 3 : 2, split_v ? 3 : 2);
    // SPLIT takes (axis, x); SPLIT_V takes (x, sizes, axis).
    const Tensor& x = ctx.in(split_v ? 0 : 1);
    const auto axis_values = ctx.staticInts(split_v ? 2 : 0);
    if (axis_values.size() != 1) ctx.fail("expected one axis");
    const int axis = ctx.axis(axis_values[0], x.rank());
    const int64_t dim = x.shape[static_cast<size_t>(axis)];
    std::vector<int64_t> sizes;
    if (split_v) {
        sizes = ctx.staticInts(1);
        int64_t known = 0;
        int infer = -1;
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Only the first -1 is inferred; a second one falls through to the error below.
            if (sizes[i] == -1 && infer < 0)
                infer = static_cast<int>(i);
            else if (sizes[i] < 0)
                ctx.fail("invalid split size " + std::to_string(sizes[i]));
            else
                known += sizes[i];
        }
        // For dim 10 and sizes [3, -1, 2], known is 5 and the open size becomes 5. If known
        // exceeds dim the result is negative, which the next line refuses.
        if (infer >= 0) sizes[static_cast<size_t>(infer)] = dim - known;
        if (infer >= 0 ? known > dim : known != dim) ctx.fail("split sizes do not add up to " + std::to_string(dim));
    } else {
        const int32_t n = ctx.options().i32(0, static_cast<int32_t>(ctx.outputCount()));
        // The sign test must stay first, as it keeps a zero count out of the modulo.
        if (n <= 0 || dim % n != 0) ctx.fail("cannot split " + std::to_string(dim) + " into " + std::to_string(n));
        sizes.assign(static_cast<size_t>(n), dim / n);
    }
    ctx.expectOutputs(sizes.size());
    auto& s = ctx.makeState<SliceState>();
    int64_t at = 0;
    // The pieces lie end to end: sizes 2 and 4 start at 0 and 2.
    for (size_t i = 0; i < sizes.size(); ++i) {
        StridedWalk w = fullWalk(x);
        w.start[static_cast<size_t>(axis)] = at;
        w.count[static_cast<size_t>(axis)] = sizes[i];
        at += sizes[i];
        ctx.setOutput(i, x.type, countsAsShape(w.count));
        s.walks.push_back(std::move(w));
    }
}

void evalSplit(OpContext& ctx)
{
    const auto& s = ctx.state<SliceState>();
    const Tensor& x = ctx.in(ctx.op().code == kSplitV ? 0 : 1);
    for (size_t i = 0; i < s.walks.size(); ++i) gatherStrided(x, ctx.out(i).data, s.walks[i]);
}

// The start indices may be computed at run time, so only their type and number are checked here;
// evalDynamicUpdateSlice reads their values.
void prepareDynamicUpdateSlice(OpContext& ctx)
{
    ctx.expectInputs(3, 3);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const Tensor& update = ctx.in(1);
    const Tensor& start = ctx.in(2);
    if (update.type != x.type || update.rank() != x.rank()) ctx.fail("update differs from the operand in type or rank");
    // Besides rejecting bad models, this keeps the upper clamp bound in eval from going below 0,
    // which std::clamp requires.
    for (int d = 0; d < x.rank(); ++d)
        if (update.shape[static_cast<size_t>(d)] > x.shape[static_cast<size_t>(d)])
            ctx.fail("update is larger than the operand");
    ctx.expectType(start, {kTfLiteInt32, kTfLiteInt64}, "start indices");
    if (start.numel() != x.rank()) ctx.fail("start indices must have one value per dim");
    auto& s = ctx.makeState<SliceState>();
    s.walks = {fullWalk(update)};
    // The walk counts over the update but steps through the operand's layout, so its offsets are
    // positions in the output.
    s.walks[0].stride = rowMajorStrides(x.shape);
    ctx.setOutput(0, x.type, x.shape);
}

void evalDynamicUpdateSlice(OpContext& ctx)
{
    const Tensor& x = ctx.in(0);
    const Tensor& update = ctx.in(1);
    const Tensor& start = ctx.in(2);
    Tensor& y = ctx.out(0);
    // The output begins as a full copy of the operand, and the update then overwrites its window.
    std::memcpy(y.data, x.data, y.bytes);
    const StridedWalk& w = ctx.state<SliceState>().walks[0];
    int64_t base = 0;
    for (int d = 0; d < x.rank(); ++d) {
        const auto du = static_cast<size_t>(d);
        const int64_t v = start.type == kTfLiteInt32 ? start.as<int32_t>()[du] : start.as<int64_t>()[du];
        // Start indices are clamped so the update always fits, as the operator defines.
        base += std::clamp<int64_t>(v, 0, x.shape[du] - update.shape[du]) * w.stride[du];
    }
    const size_t size = elementSize(x.type);
    const std::byte* src = update.data;
    // The walk starts at the origin and base shifts it. For a [4, 4] operand, a [2, 2] update and
    // start [3, 1], the 3 is clamped to 2, base is 2 * 4 + 1 = 9, and offsets 0, 1, 4, 5 land on
    // 9, 10, 13, 14.
    forEachStrided(w.start, w.step, w.count, w.stride, [&](int64_t off) {
        std::memcpy(y.data + static_cast<size_t>(base + off) * size, src, size);
        src += size;
    });
}

}  // namespace quietlume::tflite::kernels
