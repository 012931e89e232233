// PAD, PADV2 (constant fill) and MIRROR_PAD (reflect or symmetric).
#include <cstring>

#include "kernels.h"
#include "util.h"

namespace quietlume::tflite::kernels {
namespace {

// Pads tensors of any element type by moving raw bytes. Constant padding fills the whole output
// and then copies the input over it in contiguous runs along the last dimension. Mirror padding
// instead builds a table per dimension during prepare, and eval looks up the source of each output
// element in it. Both keep their tables in the same state type but fill different fields of it, so
// a prepare function must be paired with its own eval function.
constexpr int kPadV2 = 60;

struct PadState : OpState {
    std::vector<int64_t> before;
    std::vector<std::vector<int64_t>> source;  // MIRROR_PAD: per dim, output index -> input index
    // Holds the output's strides for PAD and PADV2, and the input's strides for MIRROR_PAD.
    std::vector<int64_t> in_strides;
};

// Returns one (before, after) pair per input dimension. The values are read during prepare because
// the output shape depends on them.
std::vector<std::pair<int64_t, int64_t>> paddings(const OpContext& ctx, const Tensor& x)
{
    const auto values = ctx.staticInts(1);
    const Tensor& p = ctx.in(1);
    // Guarantees two values for each input dimension, which lets the callers index the input shape
    // by the position of a pair.
    if (p.rank() != 2 || p.shape[0] != x.rank() || p.shape[1] != 2)
        ctx.fail("paddings must be [" + std::to_string(x.rank()) + ", 2], found " + shapeText(p.shape));
    std::vector<std::pair<int64_t, int64_t>> result;
    for (size_t d = 0; d < values.size() / 2; ++d) {
        // Each side is capped at 536870911, so both sides of a dimension together add less than
        // INT32_MAX / 2.
        if (values[2 * d] < 0 || values[2 * d + 1] < 0 || values[2 * d] > INT32_MAX / 4 ||
            values[2 * d + 1] > INT32_MAX / 4)
            ctx.fail("invalid padding in dim " + std::to_string(d));
        result.emplace_back(values[2 * d], values[2 * d + 1]);
    }
    return result;
}

}  // namespace

void preparePad(OpContext& ctx)
{
    ctx.expectInputs(2, 3);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const auto pads = paddings(ctx, x);
    if (const Tensor* value = ctx.optionalIn(2)) {
        if (ctx.op().code != kPadV2) ctx.fail("PAD takes no fill value");
        // Eval copies the fill value as raw bytes of the input's element size, so the types must
        // match exactly.
        if (value->type != x.type || value->numel() != 1)
            ctx.fail("the fill value must be one element of the input's type");
    }
    auto& s = ctx.makeState<PadState>();
    Shape out;
    for (size_t d = 0; d < pads.size(); ++d) {
        s.before.push_back(pads[d].first);
        out.push_back(static_cast<int32_t>(x.shape[d] + pads[d].first + pads[d].second));
    }
    s.in_strides = rowMajorStrides(out);  // output strides, used to place the input
    ctx.setOutput(0, x.type, std::move(out));
}

void evalPad(OpContext& ctx)
{
    const auto& s = ctx.state<PadState>();
    const Tensor& x = ctx.in(0);
    Tensor& y = ctx.out(0);
    const size_t size = elementSize(x.type);
    const int64_t total = y.numel();
    const Tensor* value = ctx.optionalIn(2);
    // The fill covers the region of the input too, so it has to come before the copy.
    if (value) {
        for (int64_t i = 0; i < total; ++i) std::memcpy(y.data + static_cast<size_t>(i) * size, value->data, size);
    } else {
        std::memset(y.data, 0, y.bytes);
    }
    // Walk the output region that holds the input, in input order.
    const std::vector<int64_t>& out_strides = s.in_strides;
    const std::byte* src = x.data;
    std::array<int64_t, 8> ones{};
    ones.fill(1);
    int64_t base = 0;
    // Output offset of the input's first element. For input [2, 3] with paddings (1, 0) and (2, 1)
    // the output is [3, 6] with strides 6 and 1, so base = 1 * 6 + 2 * 1 = 8.
    for (size_t d = 0; d < s.before.size(); ++d) base += s.before[d] * out_strides[d];
    const size_t rank = x.shape.size();
    if (x.numel() == 0) return;
    std::array<int64_t, 8> idx{};
    // A scalar has no last dimension and is copied as a run of one element.
    const int64_t inner = rank ? x.shape[rank - 1] : 1;
    for (int64_t done = 0; done < x.numel(); done += inner) {
        std::memcpy(y.data + static_cast<size_t>(base) * size, src, static_cast<size_t>(inner) * size);
        src += static_cast<size_t>(inner) * size;
        // Advances like an odometer over the dimensions before the last. In the example above the
        // second run starts at 8 + 6 = 14. When a dimension is used up, its total advance is taken
        // back before the next outer one moves.
        for (int d = static_cast<int>(rank) - 2; d >= 0; --d) {
            const auto du = static_cast<size_t>(d);
            base += out_strides[du];
            if (++idx[du] < x.shape[du]) break;
            base -= out_strides[du] * x.shape[du];
            idx[du] = 0;
        }
    }
}

void prepareMirrorPad(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& x = ctx.in(0);
    const auto pads = paddings(ctx, x);
    const int8_t mode = ctx.options().i8(0, 0);
    if (mode != 0 && mode != 1) ctx.fail("unknown mode " + std::to_string(mode));
    const bool symmetric = mode == 1;
    auto& s = ctx.makeState<PadState>();
    Shape out;
    for (size_t d = 0; d < pads.size(); ++d) {
        const int64_t dim = x.shape[d];
        // REFLECT can't reuse the border value, so it has one element fewer to draw on. Within
        // this limit a single reflection always lands inside the input.
        const int64_t limit = symmetric ? dim : dim - 1;
        if (pads[d].first > limit || pads[d].second > limit)
            ctx.fail("padding of dim " + std::to_string(d) + " exceeds " + std::to_string(limit));
        // Has to precede the loop below, which adds one table entry per padded position.
        ctx.checkSize(dim + pads[d].first + pads[d].second, sizeof(int64_t), "a padded dimension");
        std::vector<int64_t> map;
        // For dim = 3 with two elements on both sides, i runs from -2 to 4. REFLECT maps it to 2 1
        // 0 1 2 1 0 and SYMMETRIC to 1 0 0 1 2 2 1.
        for (int64_t i = -pads[d].first; i < dim + pads[d].second; ++i) {
            // REFLECT leaves the border value out, SYMMETRIC repeats it.
            int64_t j = i;
            if (j < 0) j = symmetric ? -j - 1 : -j;
            if (j >= dim) j = symmetric ? 2 * dim - 1 - j : 2 * dim - 2 - j;
            map.push_back(j);
        }
        out.push_back(static_cast<int32_t>(map.size()));
        s.source.push_back(std::move(map));
    }
    s.in_strides = rowMajorStrides(x.shape);
    ctx.setOutput(0, x.type, std::move(out));
}

void evalMirrorPad(OpContext& ctx)
{
    const auto& s = ctx.state<PadState>();
    const Tensor& x = ctx.in(0);
    Tensor& y = ctx.out(0);
    const size_t size = elementSize(x.type);
    const size_t rank = y.shape.size();
    std::array<int64_t, 8> idx{};
    for (int64_t i = 0, total = y.numel(); i < total; ++i) {
        int64_t src = 0;
        // The dimensions are independent, so the source offset is the sum of each mapped index
        // times its input stride.
        for (size_t d = 0; d < rank; ++d) src += s.source[d][static_cast<size_t>(idx[d])] * s.in_strides[d];
        std::memcpy(y.data + static_cast<size_t>(i) * size, x.data + static_cast<size_t>(src) * size, size);
        for (int d = static_cast<int>(rank) - 1; d >= 0; --d) {
            const auto du = static_cast<size_t>(d);
            if (++idx[du] < y.shape[du]) break;
            idx[du] = 0;
        }
    }
}

}  // namespace quietlume::tflite::kernels
