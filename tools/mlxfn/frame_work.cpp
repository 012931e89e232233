/*
 * Puts a floor under the time of one call from its multiply-adds and the leaf bytes it reads.
 * count_frame_work walks the tape once, keeping each array's shape and dtype by id so that
 * node_multiply_adds can look up its operands. Bytes are summed only after the walk, when it is
 * known which leaves are read whole. frame_limit_ms then sets both totals against measured rates.
 */
#include "frame_work.h"

#include <algorithm>
#include <map>
#include <set>

#include "conv_params.h"

namespace qlmlx::tool {
namespace {

struct Value {
    Shape shape;
    Dtype dtype = Dtype::Float32;
    bool leaf = false;  // a constant or a trace input
};

double elements(const Shape& s) { return double(shape_size(s)); }

// Multiply-adds of one node: every output element of a product is a dot
// product as long as the contracted axis.
double node_multiply_adds(const MlxfnFile& file, const TapeEntry& e, const std::map<uint64_t, Value>& values)
{
    auto operand = [&](size_t i) -> const Shape& { return values.at(e.inputs.at(i)).shape; };
    const double out = elements(e.output_shapes.at(0));
    if (e.name == "Matmul" || e.name == "QuantizedMatmul" || e.name == "GatherQMM" || e.name == "GatherMM" ||
        e.name == "BlockMaskedMM")
        return out * double(operand(0).back());
    if (e.name == "AddMM") return out * double(operand(1).back());
    if (e.name == "Convolution") {
        // weight [O, spatial..., I / groups]
        const Shape& w = operand(1);
        // Dividing by O leaves the products behind one output value, and input dilation removes
        // those that meet inserted zeros: a [8, 4, 16] weight with dilation 2 gives 512 / 8 / 2 =
        // 32.
        double per_output = elements(w) / double(w.front());
        for (int64_t d : detail::conv_params(e.attrs, file.version).input_dilation) per_output /= double(d);
        return out * per_output;
    }
    if (e.name == "ScaledDotProductAttention") {
        // q [B, H, Lq, D] against k [B, Hk, Lk, D] and v [B, Hk, Lk, Dv]
        const Shape &k = operand(1), &v = operand(2);
        // Each query takes Lk dot products of length D for the scores, then sums Lk values of
        // width Dv. With B = 1, H = 8, Lq = 1, Lk = 100 and D = Dv = 64 that is 8 * 100 * 128 =
        // 102400.
        return elements(operand(0)) / double(operand(0).back()) * double(k[k.size() - 2]) * double(k.back() + v.back());
    }
    return 0;
}

}  // namespace

FrameWork count_frame_work(const MlxfnFile& file, const Trace& trace)
{
    std::map<uint64_t, Value> values;
    for (size_t i = 0; i < trace.input_ids.size(); ++i)
        values[trace.input_ids[i]] = {trace.input_sigs[i].shape, trace.input_sigs[i].dtype, true};
    for (const auto& [id, a] : file.constants) values[id] = {a.shape(), a.dtype(), true};

    FrameWork work;
    // Leaves read whole, and what gathers pick from the others.
    std::set<uint64_t> read_whole;
    std::map<uint64_t, double> gathered;
    for (const TapeEntry& e : trace.tape) {
        if (!e.is_node) continue;
        for (size_t i = 0; i < e.output_ids.size(); ++i)
            values[e.output_ids[i]] = {e.output_shapes.at(i), e.output_dtypes.at(i), false};
        work.multiply_adds += node_multiply_adds(file, e, values);
        for (size_t i = 0; i < e.inputs.size(); ++i) {
            const Value& v = values.at(e.inputs[i]);
            if (!v.leaf) continue;
            if (i == 0 && e.name == "Gather")
                gathered[e.inputs[i]] += elements(e.output_shapes.at(0)) * double(size_of(v.dtype));
            else
                read_whole.insert(e.inputs[i]);
        }
    }
    for (uint64_t id : read_whole)
        work.bytes_read += elements(values.at(id).shape) * double(size_of(values.at(id).dtype));
    for (const auto& [id, bytes] : gathered) {
        const Value& table = values.at(id);
        // A table that is also read whole was counted above. Gathers of one table add up, so they
        // are capped at its size: 3000 bytes picked from a 2000-byte table count as 2000.
        if (!read_whole.count(id))
            work.bytes_read += std::min(bytes, elements(table.shape) * double(size_of(table.dtype)));
    }
    return work;
}

double frame_limit_ms(const FrameWork& work, double fma_rate, double read_rate)
{
    const double compute = fma_rate > 0 ? work.multiply_adds / fma_rate : 0;
    const double read = read_rate > 0 ? work.bytes_read / read_rate : 0;
    // The larger time wins because reads and products can overlap. A rate of 0 drops its term.
    return 1e3 * std::max(compute, read);
}

}  // namespace qlmlx::tool
