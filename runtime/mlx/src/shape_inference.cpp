// Output shapes from operand shapes, for replaying shapeless files with shapes
// other than the recorded ones. A node whose operands have their recorded shapes
// keeps its recorded outputs, which also covers primitives whose parameters only
// fit the recorded shapes (Slice bounds, Split indices, RandomBits' shape...).
// Otherwise each primitive re-derives its outputs as MLX's op would compute them
// for the new operands, or fails with "[Name] cannot infer output shapes" where
// the stored parameters cannot say.
#include <algorithm>
#include <functional>
#include <unordered_map>

#include "conv_params.h"
#include "primitive_schema.h"
#include "slice_bounds.h"
#include "program.h"
#include "qlmlx/elementwise.h"

namespace qlmlx::detail {
namespace {

// What a rule sees of one node. It holds references only, so it must not outlive the call it was
// made for. The attribute accessors use at(), so a missing attribute throws instead of reading
// past the end.
struct InferArgs {
    const TapeEntry& e;
    const std::vector<Shape>& in;
    const std::vector<Shape>& recorded_in;  // the operands' shapes when the trace was recorded
    const MlxVersion& version;
    const Shape& recorded_out(size_t k = 0) const { return e.output_shapes.at(k); }
    [[noreturn]] void cannot() const { fail("cannot infer output shapes"); }
    int64_t i(size_t k) const { return e.attrs.at(k).i; }
    const std::vector<int64_t>& v(size_t k) const { return e.attrs.at(k).v; }
    [[noreturn]] void fail(const std::string& what) const { throw std::invalid_argument("[" + e.name + "] " + what); }
    // Maps a possibly negative axis into 0 to ndim - 1: with ndim 4, -1 becomes 3, while -5 and 4
    // fail. Rules index shapes with the result, so they should not use a stored axis directly.
    int axis(int64_t a, size_t ndim) const
    {
        const int64_t r = a < 0 ? a + int64_t(ndim) : a;
        if (r < 0 || r >= int64_t(ndim)) fail("axis " + std::to_string(a) + " is out of range");
        return int(r);
    }
};

using Rule = std::function<std::vector<Shape>(const InferArgs&)>;

// Wraps the shape of a single-output node. An empty shape is a scalar output, not the absence of
// an output.
std::vector<Shape> one(Shape s) { return {std::move(s)}; }

// Starts from the scalar shape, which broadcasts with anything. Rules whose leading operand is
// data rather than an index or a shape to match pass first = 1 to leave it out.
Shape broadcast_all(const InferArgs& a, size_t first = 0)
{
    Shape s;
    for (size_t k = first; k < a.in.size(); ++k) s = broadcast_shapes(s, a.in[k]);
    return s;
}

// Broadcasts the batch dims apart from the matrix dims: [5, 2, 3] by [3, 4] gives batch [5], then
// 2 rows and 4 columns, so [5, 2, 4].
Shape matmul_shape(const InferArgs& a, const Shape& x, const Shape& y)
{
    if (x.size() < 2 || y.size() < 2) a.fail("operands must be matrices");
    Shape s = broadcast_shapes(Shape(x.begin(), x.end() - 2), Shape(y.begin(), y.end() - 2));
    s.push_back(x[x.size() - 2]);
    s.push_back(y.back());
    return s;
}

// Gathered products: the broadcast index shape, then the [M, N] of one product.
Shape gathered_product(const InferArgs& a, int64_t m, int64_t n)
{
    // The two index operands must come last, whatever number of scales, biases or other operands
    // stands before them.
    const size_t k = a.in.size();
    Shape s = broadcast_shapes(a.in.at(k - 2), a.in.at(k - 1));
    s.push_back(int32_t(m));
    s.push_back(int32_t(n));
    return s;
}

// The leading (batch) dims of a stack of matrices followed by `tail`.
Shape batch_then(const InferArgs& a, std::initializer_list<int32_t> tail)
{
    // With an empty tail the result is the batch dims alone, and its size is then the position of
    // M in the operand's shape; the factorization rules below use it that way.
    const Shape& x = a.in.at(0);
    if (x.size() < 2) a.fail("operand must be a stack of matrices");
    Shape s(x.begin(), x.end() - 2);
    s.insert(s.end(), tail);
    return s;
}

// Defined in the second half of the file and called while the table is being built.
void add_shapeless_rules(std::unordered_map<std::string, Rule>& r);

const std::unordered_map<std::string, Rule>& rules()
{
    // Built once, on the first lookup, and read-only afterwards. The keys are the canonical
    // primitive names that infer_shapes looks up.
    static const auto table = [] {
        std::unordered_map<std::string, Rule> r;
        auto same = [](const InferArgs& a) { return one(a.in.at(0)); };
        auto bcast = [](const InferArgs& a) { return one(broadcast_all(a)); };
        for (const char* n :
             {"Abs",       "ArcCos", "ArcCosh",    "ArcSin",       "ArcSinh", "ArcTan",  "ArcTanh",   "Ceil",
              "Conjugate", "Cos",    "Cosh",       "Erf",          "ErfInv",  "Exp",     "Expm1",     "Floor",
              "Imag",      "Log1p",  "LogicalNot", "Negative",     "Real",    "Round",   "Sigmoid",   "Sign",
              "Sin",       "Sinh",   "Square",     "Tan",          "Tanh",    "Sqrt",    "Log",       "AsType",
              "Softmax",   "Sort",   "ArgSort",    "StopGradient", "Copy",    "RMSNorm", "LayerNorm", "RoPE"})
            r[n] = same;
        for (const char* n :
             {"Add",       "ArcTan2",    "Divide",    "Greater", "GreaterEqual",  "Less",     "LessEqual",
              "LogAddExp", "LogicalAnd", "LogicalOr", "Maximum", "Minimum",       "Multiply", "NotEqual",
              "Power",     "Remainder",  "Subtract",  "Equal",   "BitwiseBinary", "Select"})
            r[n] = bcast;
        // Two outputs of one shape, the quotient and the remainder.
        r["DivMod"] = [](const InferArgs& a) {
            const Shape s = broadcast_all(a);
            return std::vector<Shape>{s, s};
        };
        // Shapeless broadcasts carry the shapes to match as operands. One with a
        // single operand broadcasts to its stored target, except along the dims
        // where the operand itself changed size.
        r["Broadcast"] = [](const InferArgs& a) {
            if (a.in.size() > 1) return one(broadcast_all(a));
            Shape s(a.v(0).begin(), a.v(0).end());
            const Shape &x = a.in[0], &rx = a.recorded_in.at(0);
            // An operand whose rank differs from the recorded one cannot be matched dim by dim
            // with the stored target.
            if (x.size() > s.size() || rx.size() != x.size()) a.cannot();
            // Broadcasting aligns shapes at the right. With target [2, 3, 4] and an operand
            // recorded as [3, 1] but now [5, 1], lead is 1 and the result is [2, 5, 4]. A dim that
            // has become 1 keeps the target's size, since 1 still stretches to it.
            const size_t lead = s.size() - x.size();
            for (size_t d = 0; d < x.size(); ++d)
                if (x[d] != rx[d]) s[lead + d] = x[d] == 1 ? s[lead + d] : x[d];
            return one(s);
        };
        // Broadcasts all operands together, then gives the listed axes back the sizes they have in
        // the first operand. For [1, 5] with a second operand [7, 3, 5] and axis 1, the common
        // shape [7, 3, 5] becomes [7, 1, 5].
        r["BroadcastAxes"] = [](const InferArgs& a) {
            Shape s = broadcast_all(a, 1);
            s = broadcast_shapes(s, a.in[0]);
            for (int64_t ax : a.v(0)) {
                const int d = a.axis(ax, s.size());
                // The same axis counted in the first operand, which may have fewer dims. A
                // negative value means the operand lacks that axis, so the broadcast size stays.
                const int from_a = d - int(s.size() - a.in[0].size());
                if (from_a >= 0) s[size_t(d)] = a.in[0][size_t(from_a)];
            }
            return one(s);
        };
        r["NumberOfElements"] = [](const InferArgs&) { return one({}); };
        // Reduced axes stay in place with size 1: [2, 3, 4] over axis -1 gives [2, 3, 1]. Keeping
        // the rank also means later axes in the list still point at the right dim.
        r["Reduce"] = [](const InferArgs& a) {
            Shape s = a.in[0];
            for (int64_t ax : a.v(1)) s[size_t(a.axis(ax, s.size()))] = 1;
            return one(s);
        };
        r["ArgReduce"] = [](const InferArgs& a) {
            Shape s = a.in[0];
            s[size_t(a.axis(a.i(1), s.size()))] = 1;
            return one(s);
        };
        r["LogSumExp"] = [](const InferArgs& a) {
            Shape s = a.in[0];
            if (s.empty()) a.fail("needs at least one dimension");
            s.back() = 1;
            return one(s);
        };
        // Only the first two operands decide the shape; the addend or masks of the other two
        // primitives do not enter it.
        auto matmul = [](const InferArgs& a) { return one(matmul_shape(a, a.in.at(0), a.in.at(1))); };
        r["Matmul"] = matmul;
        r["AddMM"] = matmul;
        r["BlockMaskedMM"] = matmul;
        r["QuantizedMatmul"] = [](const InferArgs& a) {
            Shape s = a.in[0];
            const Shape& w = a.in[1];
            if (s.empty() || w.size() < 2) a.fail("operands must be matrices");
            const int64_t bits = a.i(1);
            // With the transpose flag set, the weight's row count is the output width. Otherwise
            // the width comes from the packed words: 64 words of 32 bits at 4 bits a value hold
            // 512 columns. The product is taken in int64, before the division.
            s.back() = a.i(3) ? w[w.size() - 2] : int32_t(int64_t(w.back()) * 32 / bits);
            return one(s);
        };
        // Output dim k takes the size of input axis p[k], so the order {0, 2, 1} turns [2, 3, 4]
        // into [2, 4, 3].
        r["Transpose"] = [](const InferArgs& a) {
            Shape s;
            for (int64_t p : a.v(0)) s.push_back(a.in[0].at(size_t(a.axis(p, a.in[0].size()))));
            return one(s);
        };
        r["ExpandDims"] = [](const InferArgs& a) {
            Shape s = a.in[0];
            // The axes count positions in the output, so they are resolved against the enlarged
            // rank. For [3, 4] and axes {0, -1}, n is 4 and the result is [1, 3, 4, 1]. A repeated
            // axis marks too few places, and s.at then throws.
            const size_t n = s.size() + a.v(0).size();
            std::vector<bool> add(n, false);
            for (int64_t ax : a.v(0)) add[size_t(a.axis(ax, n))] = true;
            Shape out;
            size_t k = 0;
            for (size_t d = 0; d < n; ++d) out.push_back(add[d] ? 1 : s.at(k++));
            return one(out);
        };
        r["Squeeze"] = [](const InferArgs& a) {
            const Shape& s = a.in[0];
            // Marks before removing, because the axes refer to the input's positions and erasing
            // one by one would shift the rest.
            std::vector<bool> drop(s.size(), false);
            for (int64_t ax : a.v(0)) drop[size_t(a.axis(ax, s.size()))] = true;
            Shape out;
            for (size_t d = 0; d < s.size(); ++d)
                if (!drop[d]) out.push_back(s[d]);
            return one(out);
        };
        r["Flatten"] = [](const InferArgs& a) {
            const Shape& s = a.in[0];
            if (s.empty()) return one({1});
            // Both ends are inclusive: flattening axes 1 to 2 of [2, 3, 4, 5] multiplies 3 by 4
            // and gives [2, 12, 5]. A scalar was handled above, as it has no axis to resolve.
            const int b = a.axis(a.i(0), s.size()), e = a.axis(a.i(1), s.size());
            Shape out(s.begin(), s.begin() + b);
            int64_t m = 1;
            for (int d = b; d <= e; ++d) m *= s[size_t(d)];
            out.push_back(int32_t(m));
            out.insert(out.end(), s.begin() + e + 1, s.end());
            return one(out);
        };
        r["Unflatten"] = [](const InferArgs& a) {
            const Shape& s = a.in[0];
            const int ax = a.axis(a.i(0), s.size());
            Shape sizes(a.v(1).begin(), a.v(1).end());
            int64_t known = 1;
            int infer = -1;
            for (size_t k = 0; k < sizes.size(); ++k) {
                if (sizes[k] == -1)
                    infer = int(k);
                else
                    known *= sizes[k];
            }
            // The -1 entry takes what the fixed sizes leave: an axis of 12 split as {3, -1} gives
            // 3 and 4. The test on known also prevents a division by zero.
            if (infer >= 0 && known > 0) sizes[size_t(infer)] = int32_t(s[size_t(ax)] / known);
            Shape out(s.begin(), s.begin() + ax);
            out.insert(out.end(), sizes.begin(), sizes.end());
            out.insert(out.end(), s.begin() + ax + 1, s.end());
            return one(out);
        };
        // Sizes off the joined axis come from the first operand; along it they add up, so [2, 3]
        // and [2, 5] on axis 1 give [2, 8].
        r["Concatenate"] = [](const InferArgs& a) {
            Shape s = a.in.at(0);
            const int ax = a.axis(a.i(0), s.size());
            for (size_t k = 1; k < a.in.size(); ++k) s[size_t(ax)] += a.in[k].at(size_t(ax));
            return one(s);
        };
        r["GatherAxis"] = [](const InferArgs& a) { return one(a.in.at(1)); };
        // The index operands broadcast together and the stored slice sizes follow. Indices [5, 1]
        // and [1, 6] with slice sizes {1, 8} give [5, 6, 1, 8].
        r["Gather"] = [](const InferArgs& a) {
            Shape s = broadcast_all(a, 1);
            for (int64_t d : a.v(1)) s.push_back(int32_t(d));
            return one(s);
        };
        r["Hadamard"] = same;
        r["Quantize"] = [](const InferArgs& a) {
            const int64_t group = a.i(0), bits = a.i(1);
            Shape s = a.in.at(0);
            if (s.empty() || group <= 0 || bits <= 0) a.fail("cannot quantize a scalar");
            if (a.i(3)) {  // dequantize: packed words back to values
                s.back() = int32_t(int64_t(s.back()) * 32 / bits);
                return one(s);
            }
            // With 512 values in the last dim, 4 bits and groups of 64, there are 512 * 4 / 32 =
            // 64 packed words and 8 scales per row.
            Shape packed = s, groups = s;
            packed.back() = int32_t(int64_t(s.back()) * bits / 32);
            groups.back() = int32_t(s.back() / group);
            std::vector<Shape> out{packed, groups};
            if (a.e.output_shapes.size() > 2) out.push_back(groups);  // affine biases; the float modes have none
            return out;
        };
        r["SliceUpdate"] = same;
        r["DynamicSliceUpdate"] = same;
        r["ScatterAxis"] = same;
        r["ScaledDotProductAttention"] = [](const InferArgs& a) {
            Shape s = a.in.at(0);
            if (s.size() != 4 || a.in.at(2).size() != 4) a.fail("q, k and v must be [B, H, L, D]");
            // Batch, heads and query length come from the queries, while the feature size comes
            // from the values, the third operand.
            s[3] = a.in[2][3];
            std::vector<Shape> out{s};
            if (a.e.output_shapes.size() > 1) {  // the log-sum-exp of each query row, in the recorded rank
                Shape lse(s.begin(), s.end() - 1);
                if (a.recorded_out(1).size() == 4) lse.push_back(1);
                out.push_back(lse);
            }
            return out;
        };
        add_shapeless_rules(r);
        return r;
    }();
    return table;
}

}  // namespace

// Walks the nodes in plan order, so a node's operands must be inputs, constants or outputs of
// earlier nodes. Needs one input shape per input slot, and returns one list of output shapes per
// node, in the same order.
ShapeTable infer_shapes(const Program& program, const TracePlan& plan, const std::vector<Shape>& input_shapes)
{
    // Each slot's shape for these inputs, and as recorded.
    std::vector<Shape> slots(size_t(plan.slot_count)), recorded(size_t(plan.slot_count));
    for (size_t i = 0; i < plan.input_slots.size(); ++i) {
        slots[size_t(plan.input_slots[i])] = input_shapes[i];
        recorded[size_t(plan.input_slots[i])] = plan.trace->input_sigs.at(i).shape;
    }
    // Constants cannot change size, so they enter both tables alike, and nodes fed by constants
    // alone keep their recorded outputs.
    for (const auto& [s, c] : plan.constants) slots[size_t(s)] = recorded[size_t(s)] = c.shape();
    ShapeTable table;
    for (size_t n = 0; n < plan.nodes.size(); ++n) {
        const ExecNode& node = plan.nodes[n];
        const TapeEntry& e = *node.entry;
        std::vector<Shape> in, recorded_in;
        for (int s : node.in) {
            in.push_back(slots[size_t(s)]);
            recorded_in.push_back(recorded[size_t(s)]);
        }
        std::vector<Shape> out;
        // All operands must match, not just the first. A node without operands compares equal too
        // and keeps its recorded outputs.
        if (in == recorded_in) {
            out = plan.recorded_shapes.at(n);
        } else {
            const Schema* schema = find_schema(e.name);
            // The recorded name may be an alias, so the schema's canonical name is preferred; a
            // name without a schema is looked up as it stands.
            auto it = rules().find(schema ? schema->canonical : e.name);
            if (it == rules().end()) throw std::invalid_argument("[" + e.name + "] cannot infer output shapes");
            out = it->second(InferArgs{e, in, recorded_in, program.file.version});
        }
        // Checked before the slots are written, since the loop below pairs out[k] with
        // node.out[k].
        if (out.size() != node.out.size()) throw std::invalid_argument("[" + e.name + "] cannot infer output shapes");
        for (size_t k = 0; k < out.size(); ++k) {
            slots[size_t(node.out[k])] = out[k];
            // The recorded table advances along with the new one. A change of size that
            // disappears, for example in a reduced axis, lets later nodes return to their recorded
            // shapes.
            recorded[size_t(node.out[k])] = plan.recorded_shapes.at(n).at(k);
        }
        table.push_back(std::move(out));
    }
    return table;
}

}  // namespace qlmlx::detail

namespace qlmlx::detail {
namespace {

void add_shapeless_rules(std::unordered_map<std::string, Rule>& r)
{
    auto same = [](const InferArgs& a) { return one(a.in.at(0)); };
    for (const char* n : {"Scan", "Partition", "ArgPartition", "Scatter", "MaskedScatter", "Inverse", "Cholesky"})
        r[n] = same;
    // Gradients have the shapes of what they differentiate: dx, dweight, dbias.
    auto gradients = [](const InferArgs& a) {
        // The recorded output count decides how many operands are passed on; min keeps the range
        // inside the operand list.
        return std::vector<Shape>(a.in.begin(), a.in.begin() + std::min(a.in.size(), a.e.output_shapes.size()));
    };
    r["RMSNormVJP"] = gradients;
    r["LayerNormVJP"] = gradients;
    r["Depends"] = gradients;  // the first operands pass through
    // One position comes back for each searched value, so the second operand gives the shape.
    r["SearchSorted"] = [](const InferArgs& a) { return one(a.in.at(1)); };
    // Shapes fixed by the parameters, whatever the operands.
    auto recorded = [](const InferArgs& a) { return a.e.output_shapes; };
    r["RandomBits"] = recorded;
    r["DynamicSlice"] = recorded;
    r["Full"] = [](const InferArgs& a) {
        // The value was broadcast to the output before the node; a scalar fill has no shape to follow.
        if (a.recorded_in.at(0) != a.recorded_out()) a.cannot();
        return one(a.in[0]);
    };
    r["Reshape"] = [](const InferArgs& a) {
        Shape target(a.v(0).begin(), a.v(0).end());
        const int64_t n = int64_t(shape_size(a.in.at(0)));
        int64_t known = 1;
        int infer = -1;
        for (size_t k = 0; k < target.size(); ++k) {
            if (target[k] == -1)
                infer = int(k);
            else
                known *= target[k];
        }
        // 24 elements with target {4, -1} give [4, 6]. When the count does not divide, -1 is left
        // in place and the shape is not accepted below.
        if (infer >= 0 && known > 0 && n % known == 0) target[size_t(infer)] = int32_t(n / known);
        // A target without -1 fits only operands of the recorded element count: {2, 12} holds 24
        // elements, so an operand of 30 cannot be inferred.
        if (int64_t(shape_size(target)) != n || (infer >= 0 && known == 0)) a.cannot();
        return one(target);
    };
    r["View"] = [](const InferArgs& a) {
        Shape s = a.in.at(0);
        const Shape &ri = a.recorded_in.at(0), &ro = a.recorded_out();
        if (s.empty() || ri.empty() || ro.empty()) return one(s);
        // A view from 32-bit to 16-bit items recorded as 8 to 16 turns a new last dim of 6 into 6
        // * 16 / 8 = 12. Multiplying first keeps the arithmetic exact, and a remainder means the
        // bytes do not fill whole items.
        const int64_t scaled = int64_t(s.back()) * ro.back();  // the item-size ratio, as recorded
        if (ri.back() == 0 || scaled % ri.back() != 0) a.cannot();
        s.back() = int32_t(scaled / ri.back());
        return one(s);
    };
    r["Slice"] = [](const InferArgs& a) {
        const Shape &x = a.in.at(0), &rx = a.recorded_in.at(0), &ro = a.recorded_out();
        const auto &start = a.v(0), &stop = a.v(1), &strides = a.v(2);
        if (start.size() != x.size() || stop.size() != x.size() || strides.size() != x.size() || ro.size() != x.size())
            a.cannot();
        Shape s(x.size());
        for (size_t d = 0; d < x.size(); ++d) {
            // The stored bounds cover the recorded axis from end to end. If it was 10 long with
            // bounds 0 to 10 and is now 14, the result is 14, where the stored stop would have cut
            // it at 10.
            const bool whole = start[d] == 0 && strides[d] == 1 && stop[d] == rx[d];
            if (x[d] == rx[d])
                s[d] = ro[d];
            else if (whole)
                s[d] = x[d];  // an axis the slice left alone follows the operand
            else
                s[d] = int32_t(clamp_slice(start[d], stop[d], strides[d], x[d]).size);
        }
        return one(s);
    };
    r["Split"] = [](const InferArgs& a) {
        const Shape& x = a.in.at(0);
        const int ax = a.axis(a.i(1), x.size());
        const auto& idx = a.v(0);
        if (a.e.output_shapes.size() != idx.size() + 1) a.cannot();
        std::vector<Shape> out;
        int64_t begin = 0;
        for (size_t k = 0; k <= idx.size(); ++k) {
            // Stored cut points are held between the previous cut and the new axis size, so no
            // piece is negative. Cuts {3, 7} on an axis that shrank to 6 give pieces of 3, 3 and
            // 0.
            const int64_t end = k < idx.size() ? std::clamp<int64_t>(idx[k], begin, x[size_t(ax)]) : x[size_t(ax)];
            Shape s = x;
            s[size_t(ax)] =
                x[size_t(ax)] == a.recorded_in.at(0)[size_t(ax)] ? a.recorded_out(k)[size_t(ax)] : int32_t(end - begin);
            out.push_back(s);
            begin = end;
        }
        return out;
    };
    // Only the listed axes grow, by both margins: [3, 4] with axis 1, low 1 and high 2 becomes [3,
    // 7].
    r["Pad"] = [](const InferArgs& a) {
        Shape s = a.in.at(0);
        const auto &axes = a.v(0), &low = a.v(1), &high = a.v(2);
        if (low.size() != axes.size() || high.size() != axes.size()) a.cannot();
        for (size_t k = 0; k < axes.size(); ++k) s[size_t(a.axis(axes[k], s.size()))] += int32_t(low[k] + high[k]);
        return one(s);
    };
    // The return type is written out because the body has no return statement to deduce it from.
    r["AsStrided"] = [](const InferArgs& a) -> std::vector<Shape> {
        a.cannot();
    };  // strides address the recorded buffer
    r["FFT"] = [](const InferArgs& a) {
        Shape s = a.in.at(0);
        const auto& axes = a.v(0);
        const bool inverse = a.i(1) != 0, real = a.i(2) != 0;
        if (axes.empty()) a.cannot();
        // A real transform changes the length of the last listed axis only, and complex ones
        // change none. A forward real transform of 8 samples keeps 8 / 2 + 1 = 5 values; the
        // inverse default takes 5 back to 2 * (5 - 1) = 8.
        const size_t last = size_t(a.axis(axes.back(), s.size()));
        if (real && !inverse) s[last] = s[last] / 2 + 1;
        if (real && inverse) {
            // The output length n is not stored: irfft's default, unless the input kept its recorded length.
            s[last] = s[last] == a.recorded_in.at(0)[last] ? a.recorded_out()[last] : 2 * (s[last] - 1);
        }
        return one(s);
    };
    r["Convolution"] = [](const InferArgs& a) {
        const Shape &x = a.in.at(0), &w = a.in.at(1);
        if (x.size() < 3 || w.size() != x.size()) a.fail("input and weight must be [N, spatial..., C] of one rank");
        const ConvParams p = conv_params(a.e.attrs, a.version);
        const size_t d = x.size() - 2;
        // Each parameter list must have one entry per spatial axis before the loop below indexes
        // them all with i.
        for (const auto* v : {&p.strides, &p.pad_lo, &p.pad_hi, &p.kernel_dilation, &p.input_dilation})
            if (v->size() != d) a.cannot();
        Shape s{x[0]};
        for (size_t i = 0; i < d; ++i) {
            if (p.strides[i] <= 0 || p.kernel_dilation[i] <= 0 || p.input_dilation[i] <= 0) a.cannot();
            // The spatial dims start at position 1 in both input and weight, hence i + 1. The
            // batch size was placed first, and the weight's leading dim, the output channels, goes
            // last.
            s.push_back(int32_t(conv_output_length(p, i, x[i + 1], w[i + 1])));
        }
        s.push_back(w[0]);
        return one(s);
    };
    r["GatherMM"] = [](const InferArgs& a) {
        const Shape &x = a.in.at(0), &w = a.in.at(1);
        if (x.size() < 2 || w.size() < 2) a.fail("operands must be matrices");
        return one(gathered_product(a, x[x.size() - 2], w.back()));
    };
    r["GatherQMM"] = [](const InferArgs& a) {
        const Shape &x = a.in.at(0), &w = a.in.at(1);
        const int64_t bits = a.i(1);
        if (x.size() < 2 || w.size() < 2 || bits <= 0) a.fail("operands must be matrices");
        // The same choice as in QuantizedMatmul: weight rows when transposed, otherwise the
        // columns unpacked from the words. The test on bits above guards this division.
        const int64_t n = a.i(3) ? w[w.size() - 2] : int64_t(w.back()) * 32 / bits;
        return one(gathered_product(a, x[x.size() - 2], n));
    };
    // Factorizations of the last two axes [M, N]: QR is the reduced one, SVD gives square U and Vt.
    r["QRF"] = [](const InferArgs& a) {
        const Shape s = batch_then(a, {});
        // For an operand [5, 4, 3], s is [5], so m is 4, n is 3 and k is 3; Q is then [5, 4, 3]
        // and R is [5, 3, 3].
        const int32_t m = a.in[0][s.size()], n = a.in[0][s.size() + 1], k = std::min(m, n);
        return std::vector<Shape>{batch_then(a, {m, k}), batch_then(a, {k, n})};
    };
    r["SVD"] = [](const InferArgs& a) {
        const Shape s = batch_then(a, {});
        const int32_t m = a.in[0][s.size()], n = a.in[0][s.size() + 1];
        const Shape values = batch_then(a, {std::min(m, n)});
        // A single recorded output means only the singular values were asked for. Otherwise the
        // order is U, values, Vt: [4, 3] gives [4, 4], [3] and [3, 3].
        if (a.e.output_shapes.size() == 1) return std::vector<Shape>{values};
        return std::vector<Shape>{batch_then(a, {m, m}), values, batch_then(a, {n, n})};
    };
    // The recorded output count tells whether eigenvectors were asked for: [5, 3, 3] gives values
    // [5, 3], followed by vectors [5, 3, 3] when there is a second output.
    auto eig = [](const InferArgs& a) {
        const Shape s = batch_then(a, {});
        const int32_t n = a.in[0][s.size()];
        if (a.in[0][s.size() + 1] != n) a.fail("matrices must be square");
        std::vector<Shape> out{batch_then(a, {n})};
        if (a.e.output_shapes.size() > 1) out.push_back(batch_then(a, {n, n}));
        return out;
    };
    r["Eig"] = eig;
    r["Eigh"] = eig;
}

}  // namespace
}  // namespace qlmlx::detail
