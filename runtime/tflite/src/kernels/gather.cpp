// GATHER, GATHER_ND, EMBEDDING_LOOKUP and ONE_HOT. Indices come from the running
// graph, so every one is checked against its range before it is used.
#include <cstring>

#include "kernels.h"
#include "util.h"

namespace quietlume::tflite::kernels {
namespace {

// Selects slices of a tensor by integer indices, and builds one-hot tensors from such indices.
// Each operator has a prepare step that checks types and shapes, reduces the copy to a few sizes
// in a GatherState and sets the output shape, then an eval step that reads the state and writes
// the output front to back. Prepare therefore has to run before eval. The state's fields change
// meaning by operator: axis_dim is the length of the gathered axis, the number of table rows or
// the one-hot depth.
struct GatherState : OpState {
    int64_t outer = 1, axis_dim = 0, inner_bytes = 0, index_count = 0;
    int64_t index_depth = 0;       // GATHER_ND: values per index tuple
    std::vector<int64_t> strides;  // GATHER_ND: element strides of the indexed dims
    std::vector<float> table;      // EMBEDDING_LOOKUP with int8 rows, dequantized
};

int64_t indexAt(const Tensor& indices, int64_t i)
{
    return indices.type == kTfLiteInt32 ? indices.as<int32_t>()[i] : indices.as<int64_t>()[i];
}

// Compares in 64 bits before any narrowing, so a large int64 index cannot wrap into range. With a
// limit of 0 every index is rejected. A throw here interrupts the eval loop, and chunks copied
// before the bad index stay in the output.
int64_t checkedIndex(const Tensor& indices, int64_t i, int64_t limit)
{
    const int64_t v = indexAt(indices, i);
    if (v < 0 || v >= limit)
        throw InvokeError("index " + std::to_string(v) + " of '" + indices.name + "' is outside [0, " +
                          std::to_string(limit) + ")");
    return v;
}

}  // namespace

void prepareGather(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& params = ctx.in(0);
    const Tensor& indices = ctx.in(1);
    ctx.expectType(indices, {kTfLiteInt32, kTfLiteInt64}, "indices");
    // evalGather applies the whole index list to each outer slice, which is right only when no
    // leading dimension is paired between params and indices.
    if (ctx.options().i32(1, 0) != 0) ctx.fail("batch_dims is not supported");
    if (params.rank() < 1) ctx.fail("cannot gather from a scalar");
    const int axis = ctx.axis(ctx.options().i32(0, 0), params.rank());
    auto& s = ctx.makeState<GatherState>();
    // Views params as [outer, axis_dim, inner]. Float params {2, 3, 4} gathered on axis 1 give
    // outer 2, axis_dim 3 and inner_bytes 16; indices of shape {5} then make the output {2, 5, 4}.
    s.outer = product(params.shape, 0, axis);
    s.axis_dim = params.shape[static_cast<size_t>(axis)];
    s.inner_bytes = product(params.shape, axis + 1, params.rank()) * static_cast<int64_t>(elementSize(params.type));
    s.index_count = indices.numel();
    // The full shape of the indices takes the place of the gathered axis, so scalar indices remove
    // that axis.
    Shape out(params.shape.begin(), params.shape.begin() + axis);
    out.insert(out.end(), indices.shape.begin(), indices.shape.end());
    out.insert(out.end(), params.shape.begin() + axis + 1, params.shape.end());
    ctx.setOutput(0, params.type, std::move(out));
}

void evalGather(OpContext& ctx)
{
    const auto& s = ctx.state<GatherState>();
    const Tensor& indices = ctx.in(1);
    const std::byte* src = ctx.in(0).data;
    std::byte* dst = ctx.out(0).data;
    const auto chunk = static_cast<size_t>(s.inner_bytes);
    for (int64_t o = 0; o < s.outer; ++o)
        for (int64_t i = 0; i < s.index_count; ++i) {
            const int64_t k = checkedIndex(indices, i, s.axis_dim);
            // The source position counts whole chunks: with axis_dim 3 and 16-byte chunks, o = 1
            // and k = 2 read from byte (1 * 3 + 2) * 16 = 80. dst only moves forward, so the loops
            // have to stay in output order.
            std::memcpy(dst, src + static_cast<size_t>(o * s.axis_dim + k) * chunk, chunk);
            dst += chunk;
        }
}

void prepareGatherNd(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& params = ctx.in(0);
    const Tensor& indices = ctx.in(1);
    ctx.expectType(indices, {kTfLiteInt32, kTfLiteInt64}, "indices");
    if (indices.rank() < 1) ctx.fail("indices need at least one dimension");
    auto& s = ctx.makeState<GatherState>();
    s.index_depth = indices.shape.back();
    if (s.index_depth > params.rank()) ctx.fail("index depth exceeds the params rank");
    s.index_count = s.index_depth ? indices.numel() / s.index_depth : 0;
    const auto depth = static_cast<int>(s.index_depth);
    // Each tuple fixes the first depth dimensions and copies the rest as one block. Float params
    // {4, 5, 6} with indices {7, 2} give depth 2, 7 tuples, blocks of 6 * 4 = 24 bytes and an
    // output of {7, 6}.
    s.inner_bytes = product(params.shape, depth, params.rank()) * static_cast<int64_t>(elementSize(params.type));
    const std::vector<int64_t> strides = rowMajorStrides(params.shape);
    s.strides.assign(strides.begin(), strides.begin() + depth);
    Shape out(indices.shape.begin(), indices.shape.end() - 1);
    out.insert(out.end(), params.shape.begin() + depth, params.shape.end());
    ctx.setOutput(0, params.type, std::move(out));
}

void evalGatherNd(OpContext& ctx)
{
    const auto& s = ctx.state<GatherState>();
    const Tensor& params = ctx.in(0);
    const Tensor& indices = ctx.in(1);
    const size_t size = elementSize(params.type);
    std::byte* dst = ctx.out(0).data;
    for (int64_t i = 0; i < s.index_count; ++i) {
        int64_t offset = 0;
        // Each component is checked against its own dimension, because a bad one could still add
        // up to an offset inside the tensor. For params {4, 5, 6} the strides are 30 and 6, so
        // tuple (1, 2) starts at element 1 * 30 + 2 * 6 = 42.
        for (int64_t d = 0; d < s.index_depth; ++d)
            offset += checkedIndex(indices, i * s.index_depth + d, params.shape[static_cast<size_t>(d)]) *
                      s.strides[static_cast<size_t>(d)];
        std::memcpy(dst, params.data + static_cast<size_t>(offset) * size, static_cast<size_t>(s.inner_bytes));
        dst += s.inner_bytes;
    }
}

void prepareEmbeddingLookup(OpContext& ctx)
{
    ctx.expectInputs(2, 2);
    ctx.expectOutputs(1);
    const Tensor& ids = ctx.in(0);
    const Tensor& table = ctx.in(1);
    ctx.expectType(ids, {kTfLiteInt32}, "ids");
    ctx.expectType(table, {kTfLiteFloat32, kTfLiteInt8, kTfLiteUInt8}, "the table");
    if (ids.rank() != 1 || table.rank() < 1) ctx.fail("ids must be 1-D and the table at least 1-D");
    auto& s = ctx.makeState<GatherState>();
    s.axis_dim = table.shape[0];
    s.index_count = ids.numel();
    // Rows are measured in floats even for an int8 or uint8 table, since eval then reads the
    // dequantized copy and the output is float32 either way.
    s.inner_bytes = product(table.shape, 1, table.rank()) * static_cast<int64_t>(sizeof(float));
    if (table.type != kTfLiteFloat32) s.table = floatWeights(ctx, table);
    Shape out = table.shape;
    out[0] = ids.shape[0];
    ctx.setOutput(0, kTfLiteFloat32, std::move(out));
}

void evalEmbeddingLookup(OpContext& ctx)
{
    const auto& s = ctx.state<GatherState>();
    // An empty s.table means prepare made no float copy, so rows come straight from the input
    // tensor.
    const auto* table = s.table.empty() ? ctx.in(1).data : reinterpret_cast<const std::byte*>(s.table.data());
    std::byte* dst = ctx.out(0).data;
    const auto chunk = static_cast<size_t>(s.inner_bytes);
    for (int64_t i = 0; i < s.index_count; ++i) {
        const int64_t k = checkedIndex(ctx.in(0), i, s.axis_dim);
        std::memcpy(dst, table + static_cast<size_t>(k) * chunk, chunk);
        dst += chunk;
    }
}

void prepareOneHot(OpContext& ctx)
{
    ctx.expectInputs(4, 4);
    ctx.expectOutputs(1);
    const Tensor& indices = ctx.in(0);
    ctx.expectType(indices, {kTfLiteInt32, kTfLiteInt64}, "indices");
    const auto depth = ctx.staticInts(1);
    // The depth becomes an output dimension, so it has to be known at prepare time and fit in
    // int32.
    if (depth.size() != 1 || depth[0] < 0 || depth[0] > INT32_MAX) ctx.fail("depth must be one non-negative value");
    const Tensor& on = ctx.in(2);
    const Tensor& off = ctx.in(3);
    ctx.expectType(on, {kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteBool}, "the on value");
    // Eval copies raw bytes from either value using the output's element size, so both need the
    // same type.
    if (on.type != off.type || on.numel() != 1 || off.numel() != 1)
        ctx.fail("on and off values must be scalars of one type");
    const int axis = ctx.axis(ctx.options().i32(0, -1), indices.rank() + 1);
    auto& s = ctx.makeState<GatherState>();
    // The depth dimension is inserted at axis and splits the indices' shape in two. Indices {2, 3}
    // with depth 4 and axis 1 give outer 2, index_count 3 and output {2, 4, 3}.
    s.outer = product(indices.shape, 0, axis);
    s.axis_dim = depth[0];
    s.index_count = product(indices.shape, axis, indices.rank());
    Shape out = indices.shape;
    out.insert(out.begin() + axis, static_cast<int32_t>(depth[0]));
    ctx.setOutput(0, on.type, std::move(out));
}

void evalOneHot(OpContext& ctx)
{
    const auto& s = ctx.state<GatherState>();
    const Tensor& indices = ctx.in(0);
    const size_t size = elementSize(ctx.out(0).type);
    std::byte* dst = ctx.out(0).data;
    // The depth loop sits between the two index loops to match the output layout, so each index is
    // read again for every d. A single index 1 with depth 3 writes off, on, off.
    for (int64_t o = 0; o < s.outer; ++o)
        for (int64_t d = 0; d < s.axis_dim; ++d)
            for (int64_t i = 0; i < s.index_count; ++i) {
                // Indices outside [0, depth) give a row of off values.
                const bool hit = indexAt(indices, o * s.index_count + i) == d;
                std::memcpy(dst, (hit ? ctx.in(2) : ctx.in(3)).data, size);
                dst += size;
            }
}

}  // namespace quietlume::tflite::kernels
