// Output shapes from operand shapes, for replaying shapeless files with shapes
// other than the recorded ones. Primitives MLX itself cannot re-shape (Slice,
// RandomBits, Scan, Pad, ...) have no rule here and give the same error as MLX.
#include <functional>
#include <unordered_map>

#include "primitive_schema.h"
#include "program.h"
#include "qlmlx/elementwise.h"

namespace qlmlx::detail {
namespace {

struct InferArgs {
  const TapeEntry& e;
  const std::vector<Shape>& in;
  int64_t i(size_t k) const { return e.attrs.at(k).i; }
  const std::vector<int64_t>& v(size_t k) const { return e.attrs.at(k).v; }
  [[noreturn]] void fail(const std::string& what) const { throw std::invalid_argument("[" + e.name + "] " + what); }
  int axis(int64_t a, size_t ndim) const {
    const int64_t r = a < 0 ? a + int64_t(ndim) : a;
    if (r < 0 || r >= int64_t(ndim)) fail("axis " + std::to_string(a) + " is out of range");
    return int(r);
  }
};

using Rule = std::function<std::vector<Shape>(const InferArgs&)>;

std::vector<Shape> one(Shape s) { return {std::move(s)}; }

Shape broadcast_all(const InferArgs& a, size_t first = 0) {
  Shape s;
  for (size_t k = first; k < a.in.size(); ++k) s = broadcast_shapes(s, a.in[k]);
  return s;
}

const std::unordered_map<std::string, Rule>& rules() {
  static const auto table = [] {
    std::unordered_map<std::string, Rule> r;
    auto same = [](const InferArgs& a) { return one(a.in.at(0)); };
    auto bcast = [](const InferArgs& a) { return one(broadcast_all(a)); };
    for (const char* n : {"Abs", "ArcCos", "ArcCosh", "ArcSin", "ArcSinh", "ArcTan", "ArcTanh", "Ceil", "Conjugate",
                          "Cos", "Cosh", "Erf", "ErfInv", "Exp", "Expm1", "Floor", "Imag", "Log1p", "LogicalNot",
                          "Negative", "Real", "Round", "Sigmoid", "Sign", "Sin", "Sinh", "Square", "Tan", "Tanh",
                          "Sqrt", "Log", "AsType", "Softmax", "Sort", "ArgSort", "StopGradient", "Copy", "RMSNorm",
                          "LayerNorm", "RoPE"})
      r[n] = same;
    for (const char* n : {"Add", "ArcTan2", "Divide", "Greater", "GreaterEqual", "Less", "LessEqual", "LogAddExp",
                          "LogicalAnd", "LogicalOr", "Maximum", "Minimum", "Multiply", "NotEqual", "Power",
                          "Remainder", "Subtract", "Equal", "BitwiseBinary", "Select"})
      r[n] = bcast;
    r["DivMod"] = [](const InferArgs& a) {
      const Shape s = broadcast_all(a);
      return std::vector<Shape>{s, s};
    };
    r["Broadcast"] = bcast;  // shapeless broadcasts carry the shapes to match as operands
    r["BroadcastAxes"] = [](const InferArgs& a) {
      Shape s = broadcast_all(a, 1);
      s = broadcast_shapes(s, a.in[0]);
      for (int64_t ax : a.v(0)) {
        const int d = a.axis(ax, s.size());
        const int from_a = d - int(s.size() - a.in[0].size());
        if (from_a >= 0) s[size_t(d)] = a.in[0][size_t(from_a)];
      }
      return one(s);
    };
    r["NumberOfElements"] = [](const InferArgs&) { return one({}); };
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
    r["Matmul"] = [](const InferArgs& a) {
      const Shape &x = a.in[0], &y = a.in[1];
      if (x.size() < 2 || y.size() < 2) a.fail("operands must be matrices");
      Shape s = broadcast_shapes(Shape(x.begin(), x.end() - 2), Shape(y.begin(), y.end() - 2));
      s.push_back(x[x.size() - 2]);
      s.push_back(y.back());
      return one(s);
    };
    r["QuantizedMatmul"] = [](const InferArgs& a) {
      Shape s = a.in[0];
      const Shape& w = a.in[1];
      if (s.empty() || w.size() < 2) a.fail("operands must be matrices");
      const int64_t bits = a.i(1);
      s.back() = a.i(3) ? w[w.size() - 2] : int32_t(int64_t(w.back()) * 32 / bits);
      return one(s);
    };
    r["Transpose"] = [](const InferArgs& a) {
      Shape s;
      for (int64_t p : a.v(0)) s.push_back(a.in[0].at(size_t(a.axis(p, a.in[0].size()))));
      return one(s);
    };
    r["ExpandDims"] = [](const InferArgs& a) {
      Shape s = a.in[0];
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
        if (sizes[k] == -1) infer = int(k);
        else known *= sizes[k];
      }
      if (infer >= 0 && known > 0) sizes[size_t(infer)] = int32_t(s[size_t(ax)] / known);
      Shape out(s.begin(), s.begin() + ax);
      out.insert(out.end(), sizes.begin(), sizes.end());
      out.insert(out.end(), s.begin() + ax + 1, s.end());
      return one(out);
    };
    r["Concatenate"] = [](const InferArgs& a) {
      Shape s = a.in.at(0);
      const int ax = a.axis(a.i(0), s.size());
      for (size_t k = 1; k < a.in.size(); ++k) s[size_t(ax)] += a.in[k].at(size_t(ax));
      return one(s);
    };
    r["GatherAxis"] = [](const InferArgs& a) { return one(a.in.at(1)); };
    r["Gather"] = [](const InferArgs& a) {
      Shape s = broadcast_all(a, 1);
      for (int64_t d : a.v(1)) s.push_back(int32_t(d));
      return one(s);
    };
    r["Hadamard"] = same;
    r["Arange"] = [](const InferArgs& a) { return one(a.e.output_shapes.at(0)); };  // no operands
    r["Quantize"] = [](const InferArgs& a) {
      const int64_t group = a.i(0), bits = a.i(1);
      Shape s = a.in.at(0);
      if (s.empty() || group <= 0 || bits <= 0) a.fail("cannot quantize a scalar");
      if (a.i(3)) {  // dequantize: packed words back to values
        s.back() = int32_t(int64_t(s.back()) * 32 / bits);
        return one(s);
      }
      Shape packed = s, groups = s;
      packed.back() = int32_t(int64_t(s.back()) * bits / 32);
      groups.back() = int32_t(s.back() / group);
      return std::vector<Shape>{packed, groups, groups};
    };
    r["SliceUpdate"] = same;
    r["DynamicSliceUpdate"] = same;
    r["ScatterAxis"] = same;
    r["ScaledDotProductAttention"] = [](const InferArgs& a) {
      Shape s = a.in.at(0);
      if (s.size() != 4 || a.in.at(2).size() != 4) a.fail("q, k and v must be [B, H, L, D]");
      s[3] = a.in[2][3];
      return one(s);
    };
    return r;
  }();
  return table;
}

}  // namespace

ShapeTable infer_shapes(const Program& program, const TracePlan& plan, const std::vector<Shape>& input_shapes) {
  (void)program;
  std::vector<Shape> slots(size_t(plan.slot_count));
  for (size_t i = 0; i < plan.input_slots.size(); ++i) slots[size_t(plan.input_slots[i])] = input_shapes[i];
  for (const auto& [s, c] : plan.constants) slots[size_t(s)] = c.shape();
  ShapeTable table;
  for (const ExecNode& node : plan.nodes) {
    const TapeEntry& e = *node.entry;
    const Schema* schema = find_schema(e.name);
    const std::string canonical = schema ? schema->canonical : e.name;
    auto it = rules().find(canonical);
    if (it == rules().end()) throw std::invalid_argument("[" + e.name + "] cannot infer output shapes");
    std::vector<Shape> in;
    for (int s : node.in) in.push_back(slots[size_t(s)]);
    std::vector<Shape> out = it->second(InferArgs{e, in});
    if (out.size() != node.out.size()) throw std::invalid_argument("[" + e.name + "] cannot infer output shapes");
    for (size_t k = 0; k < out.size(); ++k) slots[size_t(node.out[k])] = out[k];
    table.push_back(std::move(out));
  }
  return table;
}

}  // namespace qlmlx::detail
