// Operators that only move data: reshapes, transposes, concatenation, stacking,
// broadcasting, tiling and SHAPE.
#include <algorithm>
#include <cstring>

#include "broadcast.h"
#include "kernels.h"
#include "util.h"

namespace quietlume::tflite::kernels {
namespace {

// Rearranges or repeats tensor elements without changing their values, except for the optional
// activation after a concatenation; SHAPE writes dimensions instead of elements. Prepare functions
// validate the inputs, set the output shapes and, where the copy needs more than the shapes, leave
// strides or chunk sizes in an operator state. Eval functions then copy according to that plan, so
// they depend on prepare having run for the same shapes. Concatenation, PACK and UNPACK share
// ConcatState, while TRANSPOSE and TILE use different fields of WalkState.
enum Code { kReshape = 22, kSqueeze = 43, kExpandDims = 70 };

void copyAll(const OpContext& ctx)
{
    // The size test keeps memcpy from being called for an empty tensor, whose data pointer may be
    // null.
    if (ctx.out(0).bytes) std::memcpy(ctx.out(0).data, ctx.in(0).data, ctx.out(0).bytes);
}

// Resolves the requested shape to concrete dimensions holding exactly as many elements as x. At
// most one -1 is allowed, and a 0 is taken literally as an empty dimension. For 24 elements and a
// target of {-1, 6}, known ends at 6 and the result is {4, 6}.
Shape reshapeTarget(const OpContext& ctx, const Tensor& x)
{
    std::vector<int64_t> target;
    const Tensor* shape_input = ctx.optionalIn(1);
    const std::vector<int32_t> option = ctx.options().i32s(0);
    if (shape_input) {
        // When both are given, the shape tensor wins.
        target = ctx.staticInts(1);
    } else if (!option.empty()) {
        target.assign(option.begin(), option.end());
    } else {
        // Neither a shape input nor options: the file's own output shape is all we have.
        for (int32_t v : ctx.out(0).shape) target.push_back(v);
    }
    Shape out;
    int infer = -1;
    int64_t known = 1;
    for (size_t i = 0; i < target.size(); ++i) {
        const int64_t v = target[i];
        if (v == -1) {
            if (infer >= 0) ctx.fail("more than one -1 in the new shape");
            infer = static_cast<int>(i);
            // The placeholder keeps later dimensions at their right positions and is overwritten
            // once the known product is complete.
            out.push_back(1);
        } else if (v < 0 || v > INT32_MAX || (v > 0 && known > INT64_MAX / 16 / v)) {
            ctx.fail("invalid dimension " + std::to_string(v) + " in the new shape");
        } else {
            out.push_back(static_cast<int32_t>(v));
            // The division in the check above bounds this product before it is formed, so it
            // cannot overflow int64. The v > 0 test there also avoids dividing by zero.
            known *= v;
        }
    }
    const int64_t count = x.numel();
    if (infer >= 0) {
        // With a zero among the known dimensions no unique value for -1 exists, and testing known
        // first keeps the remainder from dividing by zero.
        if (known == 0 || count % known != 0) ctx.fail("cannot infer -1 to reshape " + shapeText(x.shape));
        out[static_cast<size_t>(infer)] = static_cast<int32_t>(count / known);
    }
    // This also covers targets without -1, and it is what lets evalReshape copy the output's byte
    // count from the input.
    if (checkedCount(out) != count) ctx.fail("cannot reshape " + shapeText(x.shape) + " into " + shapeText(out));
    return out;
}

}  // namespace

// Handles three operators that differ only in how the new shape is found. An operator code other
// than kReshape or kSqueeze takes the expand-dims branch. Element order never changes, so
// evalReshape needs no state and copies the data in one block.
void prepareReshape(OpContext& ctx)
{
    ctx.expectOutputs(1);
    const int code = ctx.op().code;
    const Tensor& x = ctx.in(0);
    Shape out;
    if (code == kReshape) {
        ctx.expectInputs(1, 2);
        out = reshapeTarget(ctx, x);
    } else if (code == kSqueeze) {
        ctx.expectInputs(1, 1);
        const std::vector<int32_t> dims = ctx.options().i32s(0);
        // Marking axes first leaves the numbering of x intact while the list is read, and a
        // repeated axis does no harm.
        std::vector<bool> drop(x.shape.size(), false);
        for (int32_t d : dims) {
            const int a = ctx.axis(d, x.rank());
            if (x.shape[static_cast<size_t>(a)] != 1)
                ctx.fail("cannot squeeze dim " + std::to_string(d) + " of " + shapeText(x.shape));
            drop[static_cast<size_t>(a)] = true;
        }
        // Without listed axes every dimension of size 1 goes: {1, 3, 1} becomes {3}. With axis 0
        // listed, it becomes {3, 1}.
        for (size_t d = 0; d < x.shape.size(); ++d)
            if (!(dims.empty() ? x.shape[d] == 1 : drop[d])) out.push_back(x.shape[d]);
    } else {
        ctx.expectInputs(2, 2);
        const auto axis = ctx.staticInts(1);
        if (axis.size() != 1) ctx.fail("expected one axis");
        // The range is one wider than the input's rank because the new dimension may also go after
        // the last one.
        const int a = ctx.axis(axis[0], x.rank() + 1);
        out = x.shape;
        out.insert(out.begin() + a, 1);
    }
    ctx.setOutput(0, x.type, std::move(out));
}

void evalReshape(OpContext& ctx) { copyAll(ctx); }

namespace {

struct WalkState : OpState {
    // TRANSPOSE: the input walked in output order, input strides folded into `step`.
    StridedWalk walk;
    std::vector<int64_t> strides;  // TILE: input strides
};

}  // namespace

void prepareTranspose(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const auto perm = ctx.staticInts(1);
    if (static_cast<int>(perm.size()) != x.rank())
        ctx.fail("permutation has " + std::to_string(perm.size()) + " entries for rank " + std::to_string(x.rank()));
    auto& s = ctx.makeState<WalkState>();
    const std::vector<int64_t> strides = rowMajorStrides(x.shape);
    std::vector<bool> seen(perm.size(), false);
    Shape out;
    // Output dimension i is input dimension perm[i], so its step is that dimension's input stride.
    // For x {2, 3} with strides {3, 1} and perm {1, 0}, the output is {3, 2} with steps {1, 3},
    // which reads elements 0, 3, 1, 4, 2, 5.
    for (int64_t p : perm) {
        const int a = ctx.axis(p, x.rank());
        // Together with the length check, rejecting repeats makes perm a true permutation, so each
        // input element lands in the output exactly once.
        if (seen[static_cast<size_t>(a)]) ctx.fail("permutation repeats axis " + std::to_string(a));
        seen[static_cast<size_t>(a)] = true;
        out.push_back(x.shape[static_cast<size_t>(a)]);
        s.walk.step.push_back(strides[static_cast<size_t>(a)]);
        s.walk.count.push_back(x.shape[static_cast<size_t>(a)]);
    }
    // Start 0 and stride 1 select every element of each dimension; the reordering lies in step
    // alone.
    s.walk.start.assign(perm.size(), 0);
    s.walk.stride.assign(perm.size(), 1);
    ctx.setOutput(0, x.type, std::move(out));
}

void evalTranspose(OpContext& ctx) { gatherStrided(ctx.in(0), ctx.out(0).data, ctx.state<WalkState>().walk); }

namespace {

// Describes a copy between one joined tensor and several parts. UNPACK runs it in the other
// direction and stores a single chunk size, because its outputs are all alike.
struct ConcatState : OpState {
    int64_t outer = 1;
    std::vector<int64_t> chunk_bytes;  // per input: bytes per outer step
    Activation activation = Activation::None;
};

// Concatenates inputs (each viewed as [outer, chunk]) along the chunk.
void concatChunks(const OpContext& ctx, const ConcatState& s)
{
    std::byte* out = ctx.out(0).data;
    for (int64_t o = 0; o < s.outer; ++o)
        for (size_t i = 0; i < s.chunk_bytes.size(); ++i) {
            // Each input is read at its own chunk size while out advances through all of them, so
            // one outer step writes one complete joined slice.
            const auto n = static_cast<size_t>(s.chunk_bytes[i]);
            std::memcpy(out, ctx.in(i).data + static_cast<size_t>(o) * n, n);
            out += n;
        }
}

}  // namespace

void prepareConcat(OpContext& ctx)
{
    ctx.expectInputs(1, 1024);
    ctx.expectOutputs(1);
    const Tensor& first = ctx.in(0);
    const int axis = ctx.axis(ctx.options().i32(0, 0), first.rank());
    auto& s = ctx.makeState<ConcatState>();
    s.activation = activationOption(ctx, 1);
    Shape out = first.shape;
    // The axis starts at 0 and collects the length of every input, including the first, in the
    // loop below.
    out[static_cast<size_t>(axis)] = 0;
    for (size_t i = 0; i < ctx.inputCount(); ++i) {
        const Tensor& t = ctx.in(i);
        if (t.type != first.type || t.rank() != first.rank()) ctx.fail("inputs differ in type or rank");
        for (int d = 0; d < t.rank(); ++d)
            if (d != axis && t.shape[static_cast<size_t>(d)] != first.shape[static_cast<size_t>(d)])
                ctx.fail("input " + shapeText(t.shape) + " does not match " + shapeText(first.shape) +
                         " outside axis " + std::to_string(axis));
        out[static_cast<size_t>(axis)] += t.shape[static_cast<size_t>(axis)];
        // A chunk runs from the axis to the end of the shape. Float inputs {2, 3} and {2, 1}
        // joined on axis 1 have chunks of 12 and 4 bytes with outer 2, and the output is {2, 4}.
        s.chunk_bytes.push_back(product(t.shape, axis, t.rank()) * static_cast<int64_t>(elementSize(t.type)));
    }
    s.outer = product(first.shape, 0, axis);
    ctx.setOutput(0, first.type, std::move(out));
}

void evalConcat(OpContext& ctx)
{
    const auto& s = ctx.state<ConcatState>();
    concatChunks(ctx, s);
    // Activation runs in place over the joined result, so it has to follow the copy.
    if (ctx.out(0).type == kTfLiteFloat32) applyActivation(s.activation, ctx.out(0).as<float>(), ctx.out(0).numel());
}

void preparePack(OpContext& ctx)
{
    ctx.expectInputs(1, 1024);
    ctx.expectOutputs(1);
    const Tensor& first = ctx.in(0);
    // The axis refers to the output, which has one dimension more than the inputs.
    const int axis = ctx.axis(ctx.options().i32(1, 0), first.rank() + 1);
    auto& s = ctx.makeState<ConcatState>();
    for (size_t i = 0; i < ctx.inputCount(); ++i) {
        const Tensor& t = ctx.in(i);
        if (t.type != first.type || t.shape != first.shape) ctx.fail("inputs differ in type or shape");
        // The new dimension goes in front of input dimension axis, so an input's chunk starts
        // there. Three float inputs {2, 4} packed on axis 1 have 16-byte chunks with outer 2 and
        // give {2, 3, 4}.
        s.chunk_bytes.push_back(product(t.shape, axis, t.rank()) * static_cast<int64_t>(elementSize(t.type)));
    }
    s.outer = product(first.shape, 0, axis);
    Shape out = first.shape;
    out.insert(out.begin() + axis, static_cast<int32_t>(ctx.inputCount()));
    ctx.setOutput(0, first.type, std::move(out));
}

void evalPack(OpContext& ctx) { concatChunks(ctx, ctx.state<ConcatState>()); }

void prepareUnpack(OpContext& ctx)
{
    ctx.expectInputs(1, 1);
    const Tensor& x = ctx.in(0);
    if (x.rank() < 1) ctx.fail("cannot unpack a scalar");
    const int axis = ctx.axis(ctx.options().i32(1, 0), x.rank());
    const int32_t count = x.shape[static_cast<size_t>(axis)];
    // Demanding one output per slice lets evalUnpack take the number of parts from the output
    // count.
    ctx.expectOutputs(static_cast<size_t>(count));
    auto& s = ctx.makeState<ConcatState>();
    s.outer = product(x.shape, 0, axis);
    // The chunk starts after the axis, since the axis itself is spread over the outputs. Float x
    // {2, 3, 4} on axis 1 gives three {2, 4} outputs, each receiving 16 bytes per outer step.
    s.chunk_bytes.push_back(product(x.shape, axis + 1, x.rank()) * static_cast<int64_t>(elementSize(x.type)));
    Shape out = x.shape;
    out.erase(out.begin() + axis);
    for (int32_t i = 0; i < count; ++i) ctx.setOutput(static_cast<size_t>(i), x.type, out);
}

void evalUnpack(OpContext& ctx)
{
    const auto& s = ctx.state<ConcatState>();
    const auto chunk = static_cast<size_t>(s.chunk_bytes[0]);
    const size_t parts = ctx.outputCount();
    const std::byte* in = ctx.in(0).data;
    // The input is read strictly front to back, and each chunk goes to row o of the next output.
    for (int64_t o = 0; o < s.outer; ++o)
        for (size_t i = 0; i < parts; ++i) {
            std::memcpy(ctx.out(i).data + static_cast<size_t>(o) * chunk, in, chunk);
            in += chunk;
        }
}

void prepareShapeOf(OpContext& ctx)
{
    ctx.expectInputs(1, 1);
    ctx.expectOutputs(1);
    // The options hold the schema's numbers: INT64 is 4.
    const TfLiteType type = ctx.options().i8(0, 2) == 4 ? kTfLiteInt64 : kTfLiteInt32;
    ctx.setOutput(0, type, {ctx.in(0).rank()});
}

// Uses only the input's shape, never its data. A scalar input gives an empty output and the loop
// does not run.
void evalShapeOf(OpContext& ctx)
{
    const Shape& shape = ctx.in(0).shape;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (ctx.out(0).type == kTfLiteInt64)
            ctx.out(0).as<int64_t>()[i] = shape[i];
        else
            ctx.out(0).as<int32_t>()[i] = shape[i];
    }
}

namespace {

struct BroadcastState : OpState {
    BroadcastPlan<1> plan;
};

// T is chosen by element width, not by the tensor's type. The bits are copied unchanged, so
// uint32_t serves float32 and int32 alike.
template <class T>
void broadcastCopy(const OpContext& ctx, const BroadcastPlan<1>& plan)
{
    const T* x = ctx.in(0).as<T>();
    T* y = ctx.out(0).as<T>();
    plan.forEach([&](int64_t i, const std::array<int64_t, 1>& o) { y[i] = x[o[0]]; });
}

void broadcastEval(OpContext& ctx)
{
    const auto& plan = ctx.state<BroadcastState>().plan;
    switch (elementSize(ctx.in(0).type)) {
        case 1: broadcastCopy<uint8_t>(ctx, plan); break;
        case 2: broadcastCopy<uint16_t>(ctx, plan); break;
        case 4: broadcastCopy<uint32_t>(ctx, plan); break;
        default: broadcastCopy<uint64_t>(ctx, plan); break;
    }
}

Shape shapeFromValues(const OpContext& ctx, const std::vector<int64_t>& values)
{
    Shape shape;
    for (int64_t v : values) {
        if (v < 0 || v > INT32_MAX) ctx.fail("invalid dimension " + std::to_string(v));
        shape.push_back(static_cast<int32_t>(v));
    }
    return shape;
}

}  // namespace

void prepareBroadcastTo(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const Shape target = shapeFromValues(ctx, ctx.staticInts(1));
    auto& s = ctx.makeState<BroadcastState>();
    // Broadcasting may also enlarge the target: x {3} against target {1} merges to {3}. Comparing
    // merged with target rejects that, because only the input may be stretched.
    Shape merged;
    if (!broadcastShapes(x.shape, target, merged) || merged != target)
        ctx.fail("cannot broadcast " + shapeText(x.shape) + " to " + shapeText(target));
    // Lay the input onto the target shape: same walk as a one-operand broadcast.
    s.plan.out = target;
    s.plan.strides[0] = broadcastStrides(x.shape, target);
    s.plan.same = x.shape == target;
    ctx.setOutput(0, x.type, target);
}

void evalBroadcastTo(OpContext& ctx) { broadcastEval(ctx); }

void prepareTile(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const auto multiples = ctx.staticInts(1);
    if (static_cast<int>(multiples.size()) != x.rank()) ctx.fail("multiples do not match the input rank");
    // Only the strides are kept; evalTile takes the repetition from the output shape.
    ctx.makeState<WalkState>().strides = rowMajorStrides(x.shape);
    Shape out;
    for (size_t d = 0; d < multiples.size(); ++d) {
        if (multiples[d] < 0) ctx.fail("negative multiple");
        out.push_back(static_cast<int32_t>(x.shape[d] * multiples[d]));
    }
    ctx.setOutput(0, x.type, std::move(out));
}

// Walks the output in row-major order, with idx as its coordinate, and wraps each coordinate by
// the input's size to find the source. For x {2} with multiple 3, idx runs from 0 to 5 and reads
// 0, 1, 0, 1, 0, 1. A zero input dimension makes total 0, so the remainder never divides by zero.
void evalTile(OpContext& ctx)
{
    const Tensor& x = ctx.in(0);
    Tensor& y = ctx.out(0);
    const size_t size = elementSize(x.type);
    const auto& in_strides = ctx.state<WalkState>().strides;
    const int rank = x.rank();
    const int64_t total = y.numel();
    std::array<int64_t, 8> idx{};
    for (int64_t i = 0; i < total; ++i) {
        int64_t src = 0;
        for (int d = 0; d < rank; ++d)
            src += (idx[static_cast<size_t>(d)] % x.shape[static_cast<size_t>(d)]) * in_strides[static_cast<size_t>(d)];
        std::memcpy(y.data + static_cast<size_t>(i) * size, x.data + static_cast<size_t>(src) * size, size);
        // Advances idx like an odometer: the last dimension counts fastest, and one that reaches
        // its end resets to 0 and carries into the dimension before it.
        for (int d = rank - 1; d >= 0; --d) {
            if (++idx[static_cast<size_t>(d)] < y.shape[static_cast<size_t>(d)]) break;
            idx[static_cast<size_t>(d)] = 0;
        }
    }
}

void prepareDepthToSpace(OpContext& ctx)
{
    ctx.expectInputs(1, 1);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    if (x.rank() != 4) ctx.fail("input must be NHWC");
    const int32_t b = ctx.options().i32(0, 0);
    // Testing b first keeps the remainder from dividing by zero.
    if (b <= 0 || x.shape[3] % (b * b) != 0)
        ctx.fail("block size " + std::to_string(b) + " does not divide the channels");
    // Every b * b channels spread into a b by b block of pixels, so the element count stays the
    // same: {1, 1, 1, 4} with b = 2 becomes {1, 2, 2, 1}.
    ctx.setOutput(0, x.type, {x.shape[0], x.shape[1] * b, x.shape[2] * b, x.shape[3] / (b * b)});
}

void evalDepthToSpace(OpContext& ctx)
{
    const Tensor& x = ctx.in(0);
    Tensor& y = ctx.out(0);
    // Recovers the block size from the two heights, so no state is needed. For a zero input height
    // the max avoids dividing by zero, and the resulting b of 0 is not used because the output
    // height is 0 too.
    const int32_t b = y.shape[1] / std::max(x.shape[1], 1);
    const int64_t oc = y.shape[3];
    const size_t size = elementSize(x.type);
    for (int32_t n = 0; n < y.shape[0]; ++n)
        for (int32_t oy = 0; oy < y.shape[1]; ++oy)
            for (int32_t ox = 0; ox < y.shape[2]; ++ox) {
                // oy / b and ox / b pick the input pixel, and the remainders pick which group of
                // oc channels to take from it. For x {1, 1, 1, 4} and b = 2, output pixel (1, 0)
                // reads channel (1 * 2 + 0) * 1 = 2.
                const int64_t src =
                    (((static_cast<int64_t>(n) * x.shape[1] + oy / b) * x.shape[2] + ox / b) * x.shape[3]) +
                    ((oy % b) * b + ox % b) * oc;
                const int64_t dst = ((static_cast<int64_t>(n) * y.shape[1] + oy) * y.shape[2] + ox) * oc;
                std::memcpy(y.data + static_cast<size_t>(dst) * size, x.data + static_cast<size_t>(src) * size,
                            static_cast<size_t>(oc) * size);
            }
}

}  // namespace quietlume::tflite::kernels
