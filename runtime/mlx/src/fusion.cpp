/*
 * Rewrites a trace plan so that chains of element-wise nodes become single nodes, and executes
 * those nodes block by block. The rewrite gathers shapes and dtypes per slot, grows chains in plan
 * order, then rebuilds the node list with each chain placed where its last member stood. At call
 * time fused_pass_applies tests the operands' actual strides through run_layout, and
 * fused_chain_kernel needs that same test to hold. The kernel sends a block through all steps
 * before starting the next, handing values along in two small scratch buffers.
 */
#include "fusion.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "primitive_schema.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

// Bounds the chain length and, with it, the fixed operand table in fused_chain_kernel.
constexpr size_t kMaxSteps = 16;
constexpr int64_t kBlock = 256;  // elements per step and block: the temporaries stay in L1
constexpr size_t kMaxItem = 8;   // the largest element (64-bit integers, complex64)
// A chain is split across the pool from this many elements times steps (about
// 15 us of work once exp, sigmoid and erf run eight lanes at a time): a SiLU on
// 1920x16 gains, while a GELU on 2048 or a sampler chain on 1024 would wait
// longer for the pool than it runs.
constexpr int64_t kParallelStepElements = 1 << 15;

// The typed loop a node runs.
struct ElementOp {
    // element_op sets one of these by operand count: unary for one, binary for two, select for
    // three.
    UnarySpanKernel unary = nullptr;
    BinarySpanKernel binary = nullptr;
    SelectSpanKernel select = nullptr;
};

// Most names map straight to an op through the table. Sqrt and Log each stand for several ops and
// are told apart by their first attribute; an empty result keeps the node out of chains.
std::optional<UnaryOp> unary_op_of(const TapeEntry& e, const std::string& name)
{
    static const std::unordered_map<std::string, UnaryOp> ops = {{"Abs", UnaryOp::Abs},
                                                                 {"ArcCos", UnaryOp::ArcCos},
                                                                 {"ArcCosh", UnaryOp::ArcCosh},
                                                                 {"ArcSin", UnaryOp::ArcSin},
                                                                 {"ArcSinh", UnaryOp::ArcSinh},
                                                                 {"ArcTan", UnaryOp::ArcTan},
                                                                 {"ArcTanh", UnaryOp::ArcTanh},
                                                                 {"Ceil", UnaryOp::Ceil},
                                                                 {"Conjugate", UnaryOp::Conjugate},
                                                                 {"Cos", UnaryOp::Cos},
                                                                 {"Cosh", UnaryOp::Cosh},
                                                                 {"Erf", UnaryOp::Erf},
                                                                 {"ErfInv", UnaryOp::ErfInv},
                                                                 {"Exp", UnaryOp::Exp},
                                                                 {"Expm1", UnaryOp::Expm1},
                                                                 {"Floor", UnaryOp::Floor},
                                                                 {"Imag", UnaryOp::Imag},
                                                                 {"Log1p", UnaryOp::Log1p},
                                                                 {"LogicalNot", UnaryOp::LogicalNot},
                                                                 {"Negative", UnaryOp::Negative},
                                                                 {"Real", UnaryOp::Real},
                                                                 {"Round", UnaryOp::Round},
                                                                 {"Sigmoid", UnaryOp::Sigmoid},
                                                                 {"Sign", UnaryOp::Sign},
                                                                 {"Sin", UnaryOp::Sin},
                                                                 {"Sinh", UnaryOp::Sinh},
                                                                 {"Square", UnaryOp::Square},
                                                                 {"Tan", UnaryOp::Tan},
                                                                 {"Tanh", UnaryOp::Tanh}};
    if (auto it = ops.find(name); it != ops.end()) return it->second;
    if (e.attrs.empty()) return {};
    const int64_t a = e.attrs[0].i;
    if (name == "Sqrt") return a ? UnaryOp::Rsqrt : UnaryOp::Sqrt;
    // The attribute indexes the array: 0 gives Log2, 1 Log10, 2 Log. Other values fall through to
    // the empty result instead of reading past its end.
    if (name == "Log" && a >= 0 && a <= 2) return std::array{UnaryOp::Log2, UnaryOp::Log10, UnaryOp::Log}[size_t(a)];
    return {};
}

std::optional<BinaryOp> binary_op_of(const TapeEntry& e, const std::string& name)
{
    static const std::unordered_map<std::string, BinaryOp> ops = {{"Add", BinaryOp::Add},
                                                                  {"ArcTan2", BinaryOp::ArcTan2},
                                                                  {"Divide", BinaryOp::Divide},
                                                                  {"Greater", BinaryOp::Greater},
                                                                  {"GreaterEqual", BinaryOp::GreaterEqual},
                                                                  {"Less", BinaryOp::Less},
                                                                  {"LessEqual", BinaryOp::LessEqual},
                                                                  {"LogAddExp", BinaryOp::LogAddExp},
                                                                  {"LogicalAnd", BinaryOp::LogicalAnd},
                                                                  {"LogicalOr", BinaryOp::LogicalOr},
                                                                  {"Maximum", BinaryOp::Maximum},
                                                                  {"Minimum", BinaryOp::Minimum},
                                                                  {"Multiply", BinaryOp::Multiply},
                                                                  {"NotEqual", BinaryOp::NotEqual},
                                                                  {"Power", BinaryOp::Power},
                                                                  {"Remainder", BinaryOp::Remainder},
                                                                  {"Subtract", BinaryOp::Subtract}};
    if (auto it = ops.find(name); it != ops.end()) return it->second;
    if (e.attrs.empty()) return {};
    const int64_t a = e.attrs[0].i;
    if (name == "Equal") return a ? BinaryOp::NaNEqual : BinaryOp::Equal;
    // One stored name covers five ops, so the attribute picks one: 0 is BitwiseAnd and 4 is
    // RightShift. The range test guards the array index.
    if (name == "BitwiseBinary" && a >= 0 && a <= 4)
        return std::array{BinaryOp::BitwiseAnd, BinaryOp::BitwiseOr, BinaryOp::BitwiseXor, BinaryOp::LeftShift,
                          BinaryOp::RightShift}[size_t(a)];
    return {};
}

struct SlotInfo {
    Shape shape;
    Dtype dtype = Dtype::Float32;
    // Stays false for a slot that slot_infos did not fill; element_op then refuses to fuse a node
    // reading it.
    bool known = false;
};

// The loop for `node` when it can join a chain: one output of the shape of all
// its operands, operand dtypes the op takes, and the dtype the file records.
std::optional<ElementOp> element_op(const ExecNode& node, const std::vector<SlotInfo>& slots)
{
    const TapeEntry& e = *node.entry;
    if (e.output_ids.size() != 1 || node.in.empty() || node.in.size() > 3) return {};
    const Shape& shape = e.output_shapes[0];
    const Dtype out = e.output_dtypes[0];
    for (int s : node.in) {
        const SlotInfo& in = slots[size_t(s)];
        // Equal shapes rule out broadcasting, so element i of the output depends on element i of
        // each operand alone. The size limit keeps values within the scratch buffers, which hold
        // kMaxItem bytes per element.
        if (!in.known || in.shape != shape || size_of(in.dtype) > kMaxItem) return {};
    }
    if (size_of(out) > kMaxItem) return {};
    const Dtype in = slots[size_t(node.in[0])].dtype;
    const Schema* schema = find_schema(e.name);
    // Ops are matched by the schema's canonical name when one is found, otherwise by the name
    // stored in the entry.
    const std::string name = schema ? schema->canonical : e.name;
    ElementOp op;
    if (node.in.size() == 1) {
        if (name == "AsType") {
            if (in == out) return {};  // passed through without a copy already
            op.unary = astype_span_kernel(in, out);
        } else if (auto u = unary_op_of(e, name); u && unary_result_dtype(*u, in) == out) {
            op.unary = unary_span_kernel(*u, in);
        }
        return op.unary ? std::optional(op) : std::nullopt;
    }
    if (node.in.size() == 3) {
        // A Select of its condition's choices, of the output's dtype.
        const Dtype choices = slots[size_t(node.in[1])].dtype;
        if (name != "Select" || in != bool_ || choices != out || slots[size_t(node.in[2])].dtype != out) return {};
        op.select = select_span_kernel(out);
        return op;
    }
    // A binary loop is looked up by a single dtype, so both operands must share it.
    if (slots[size_t(node.in[1])].dtype != in) return {};
    if (auto b = binary_op_of(e, name); b && binary_result_dtype(*b, in) == out) op.binary = binary_span_kernel(*b, in);
    return op.binary ? std::optional(op) : std::nullopt;
}

struct Group {
    // Indices into plan.nodes in execution order, one for each entry in steps.
    std::vector<size_t> nodes;
    std::vector<int> operand_slots;
    std::vector<FusedStep> steps;

    // Returns the position of a slot among the chain's outside operands, adding it on first use.
    // Asking for slots 7, 9, 7 gives 0, 1, 0, so a repeated operand is listed once.
    int operand(int slot)
    {
        auto it = std::find(operand_slots.begin(), operand_slots.end(), slot);
        if (it != operand_slots.end()) return int(it - operand_slots.begin());
        operand_slots.push_back(slot);
        return int(operand_slots.size()) - 1;
    }
};

// Fills the table from the trace's input signatures, the constants and the nodes' recorded
// outputs, so that element_op can judge a node before any array exists.
std::vector<SlotInfo> slot_infos(const TracePlan& plan)
{
    std::vector<SlotInfo> slots(size_t(plan.slot_count));
    const Trace& trace = *plan.trace;
    for (size_t i = 0; i < plan.input_slots.size(); ++i)
        slots[size_t(plan.input_slots[i])] = {trace.input_sigs[i].shape, trace.input_sigs[i].dtype, true};
    for (const auto& [s, c] : plan.constants) slots[size_t(s)] = {c.shape(), c.dtype(), true};
    for (const ExecNode& n : plan.nodes)
        for (size_t k = 0; k < n.out.size(); ++k)
            slots[size_t(n.out[k])] = {n.entry->output_shapes[k], n.entry->output_dtypes[k], true};
    return slots;
}

}  // namespace

void fuse_elementwise_chains(const Program& program, TracePlan& plan)
{
    // A shapeless file may be called with other shapes, where operands could
    // broadcast: its nodes run one by one.
    if (program.file.shapeless) return;
    const std::vector<SlotInfo> slots = slot_infos(plan);
    std::vector<int> readers(size_t(plan.slot_count), 0);
    for (const ExecNode& n : plan.nodes)
        for (int s : n.in) ++readers[size_t(s)];
    // A plan output read by one node counts 3, so the test for exactly one reader fails and the
    // value is still written to its own slot rather than lost in scratch.
    for (int s : plan.output_slots) readers[size_t(s)] += 2;  // kept for the caller

    std::vector<Group> groups;
    std::vector<int> group_of(plan.nodes.size(), -1);
    std::vector<int> producer(size_t(plan.slot_count), -1);
    for (size_t n = 0; n < plan.nodes.size(); ++n) {
        const ExecNode& node = plan.nodes[n];
        // Recorded before the fusibility test, so a value from a node that cannot fuse has a
        // producer but no group, and the search below skips it.
        for (int s : node.out) producer[size_t(s)] = int(n);
        const std::optional<ElementOp> op = element_op(node, slots);
        if (!op) continue;
        // Join the chain whose last node's value only this node reads.
        int chained = -1, group = -1;
        // The first operand that qualifies wins. If both operands of an Add end chains, the node
        // joins the first one's chain; the second chain ends there and its result becomes an
        // outside operand.
        for (size_t k = 0; k < node.in.size() && chained < 0; ++k) {
            const int s = node.in[size_t(k)];
            const int p = producer[size_t(s)];
            if (p < 0 || group_of[size_t(p)] < 0 || readers[size_t(s)] != 1) continue;
            Group& g = groups[size_t(group_of[size_t(p)])];
            // A step can reach only the value computed just before it, so the producer must be the
            // chain's last node. A full chain is left as it is and this node starts a new one.
            if (g.nodes.back() != size_t(p) || g.steps.size() >= kMaxSteps) continue;
            chained = int(k);
            group = group_of[size_t(p)];
        }
        if (group < 0) {
            group = int(groups.size());
            groups.emplace_back();
        }
        Group& g = groups[size_t(group)];
        FusedStep step;
        step.unary = op->unary;
        step.binary = op->binary;
        step.select = op->select;
        step.out_dtype = node.entry->output_dtypes[0];
        // The link to the previous step takes the place of the chained operand, keeping operand
        // order, which matters for ops such as Subtract. The other operands become indices into
        // operand_slots.
        step.x = chained == 0 ? FusedStep::kPrevious : g.operand(node.in[0]);
        if (node.in.size() >= 2) step.y = chained == 1 ? FusedStep::kPrevious : g.operand(node.in[1]);
        if (node.in.size() == 3) step.z = chained == 2 ? FusedStep::kPrevious : g.operand(node.in[2]);
        g.steps.push_back(step);
        g.nodes.push_back(n);
        group_of[n] = group;
    }

    std::unordered_set<int> constant_slots;
    for (const auto& [s, c] : plan.constants) constant_slots.insert(s);
    std::vector<ExecNode> nodes;
    nodes.reserve(plan.nodes.size());
    for (size_t n = 0; n < plan.nodes.size(); ++n) {
        const int gi = group_of[n];
        // A group of one has no intermediate value to save, so its node goes back unchanged.
        if (gi < 0 || groups[size_t(gi)].nodes.size() < 2) {
            nodes.push_back(std::move(plan.nodes[n]));
            continue;
        }
        Group& g = groups[size_t(gi)];
        // An outside operand of a later member may be produced after the first member's position.
        // Waiting for the last member guarantees that every operand is ready, and nothing between
        // them reads the chain's inner values.
        if (g.nodes.back() != n) continue;  // runs with the chain's last node
        auto chain = std::make_shared<FusedChain>();
        chain->steps = std::move(g.steps);
        // Earlier members were passed over but not moved, so they are still intact here. The loop
        // does not return to them afterwards.
        for (size_t m : g.nodes) chain->members.push_back(std::move(plan.nodes[m]));
        ExecNode fused;
        fused.kernel = &fused_chain_kernel;
        // The fused node takes the last member's entry and output slots, so readers of the chain's
        // result need no change. These are read from members because the plan's own nodes have
        // been moved from.
        fused.entry = chain->members.back().entry;
        fused.in = g.operand_slots;
        for (int s : fused.in) fused.in_is_constant.push_back(constant_slots.count(s) > 0);
        fused.out = chain->members.back().out;
        // Moved last, since the lines above still read the chain's members.
        fused.fused = std::move(chain);
        nodes.push_back(std::move(fused));
    }
    plan.nodes = std::move(nodes);
}

namespace {

// Runs shorter than this would cut the pass into blocks too small to pay for
// their steps; such operands leave the chain to run node by node.
constexpr int64_t kShortestRun = 16;

}  // namespace

// Searches for a split of the dimensions into an inner run, contiguous or one repeated element,
// and outer dimensions that advance by a constant stride. Shape [4, 32] with strides [64, 1], cut
// from rows of 64, gives a run of 32, a run_stride of 64 and a step of 1.
std::optional<RunLayout> run_layout(const Shape& shape, const Strides& strides)
{
    struct Dim {
        int64_t size, stride;
    };
    SmallVector<Dim, 8> dims;  // no allocation: the pass asks this of every operand on every call
    int64_t n = 1;
    for (size_t d = 0; d < shape.size(); ++d) {
        n *= shape[d];
        // A dimension of size 1 is dropped because its index stays 0, so its stride has no effect
        // and must not block a merge.
        if (shape[d] != 1) dims.push_back({shape[d], strides[d]});
    }
    // Dimensions [from, to) merge into one of the given element step when each
    // one's stride spans the ones inside it.
    auto merges = [&](size_t from, size_t to, int64_t step) {
        // Works from the innermost dimension outwards. Sizes [4, 8] with strides [8, 1] and step 1
        // match 1, then 1 * 8 = 8. With step 0 the product stays 0, so every stride has to be 0.
        for (size_t d = to; d-- > from;) {
            if (dims[d].stride != step) return false;
            step *= dims[d].size;
        }
        return true;
    };
    // The inner part is split off as late as possible, so that runs are as long as they can be.
    for (size_t split = 0; split < dims.size(); ++split) {
        const int64_t step = merges(split, dims.size(), 1) ? 1 : merges(split, dims.size(), 0) ? 0 : -1;
        if (step < 0) continue;
        // The whole array is one run, accepted however short it is, because it cuts no blocks. An
        // empty array can give a run of 0 here, which the kernel does not divide by since it then
        // has no blocks.
        if (split == 0) return RunLayout{n, 0, step};
        const int64_t run_stride = dims[split - 1].stride;
        if (!merges(0, split, run_stride)) continue;
        int64_t run = 1;
        for (size_t d = split; d < dims.size(); ++d) run *= dims[d].size;
        // Gives up at once, because a later split would leave fewer dimensions inside the run and
        // make it shorter still.
        if (run < kShortestRun) return std::nullopt;
        return RunLayout{run, run_stride, step};
    }
    // No dimensions remain when every size is 1 or the shape is a scalar: n is 1 and the layout is
    // a single element.
    return dims.empty() ? std::optional<RunLayout>(RunLayout{n, 0, 1}) : std::nullopt;
}

bool fused_pass_applies(const ExecNode& node, const std::vector<array>& slots)
{
    const Shape& shape = node.recorded_shapes[0];
    for (int s : node.in) {
        const array& a = slots[size_t(s)];
        // The shape is compared again with the actual arrays, and an operand without a buffer also
        // rules the pass out. Strides are known only now, which is why this cannot be settled
        // during the rewrite.
        if (a.shape() != shape || !a.buffer() || !run_layout(a.shape(), a.strides())) return false;
    }
    return true;
}

void fused_chain_kernel(OpContext& ctx)
{
    const FusedChain& chain = *ctx.node.fused;
    int donor = -1;
    // A donor needs the output's dtype and a contiguous layout, because the result is written as
    // one dense run; -1 means none was found. Within a block only the last step writes to the
    // output, so earlier steps still see the operands' values.
    for (size_t k = 0; k < ctx.in.size() && donor < 0; ++k)
        if (ctx.in[k].dtype() == ctx.out_dtype() && ctx.in[k].is_contiguous()) donor = int(k);
    array out = ctx.make_out(0, donor);
    const int64_t n = int64_t(out.size());

    struct Operand {
        const char* base;
        RunLayout layout;
        int64_t item;
    };
    // The first step reads up to three outside operands and each later one at most two, its
    // remaining operand being the previous result: 3 + 15 * 2 = 33.
    std::array<Operand, 2 * kMaxSteps + 1> operands{};
    for (size_t k = 0; k < ctx.in.size(); ++k) {
        const array& a = ctx.in[k];
        const std::optional<RunLayout> layout = run_layout(a.shape(), a.strides());
        if (!layout) ctx.fail("operand " + std::to_string(k) + " is laid out for the nodes one by one");
        operands[k] = {static_cast<const char*>(a.raw()), *layout, int64_t(a.itemsize())};
    }
    // Blocks end at every multiple of kBlock and of each operand's run, so that
    // within a block every operand is contiguous or one repeated element, and
    // the blocks (with them the bits of every result) do not depend on how the
    // pass is split across threads.
    auto block_length = [&](int64_t i, int64_t end) {
        // With an operand run of 100 and more than 300 elements, a block starting at 200 stops at
        // 256, the next multiple of kBlock, and the one after it at 300, the end of that run.
        int64_t len = std::min(end - i, kBlock - i % kBlock);
        for (size_t k = 0; k < ctx.in.size(); ++k) {
            const int64_t run = operands[k].layout.run;
            // A run as long as the whole output has no boundary to respect.
            if (run < n) len = std::min(len, run - i % run);
        }
        return len;
    };
    char* const dst = static_cast<char*>(out.mutable_raw());
    const int64_t out_item = int64_t(out.itemsize());
    const size_t last = chain.steps.size() - 1;

    auto run = [&](int64_t begin, int64_t end) {
        // Two buffers suffice because step s writes buffer s & 1 and the previous result lies in
        // the other, so a loop does not overwrite its own input. Being local, they are separate
        // for each range run in parallel.
        alignas(64) unsigned char scratch[2][kBlock * kMaxItem];
        for (int64_t i = begin, len = 0; i < end; i += len) {
            len = block_length(i, end);
            // Null is not read: a chain's first step takes all its operands from outside.
            const void* previous = nullptr;
            auto source = [&](int which, int64_t& stride) -> const void* {
                if (which == FusedStep::kPrevious) {
                    stride = 1;
                    return previous;
                }
                const Operand& o = operands[size_t(which)];
                const RunLayout& l = o.layout;
                stride = l.step;
                // For run 32, run_stride 64 and step 1, element 70 lies at 2 * 64 + 6 = 134. This
                // start holds for the entire block, since no block crosses the end of a run.
                return o.base + ((i / l.run) * l.run_stride + (i % l.run) * l.step) * o.item;
            };
            for (size_t s = 0; s <= last; ++s) {
                const FusedStep& step = chain.steps[s];
                // The last step writes straight to the output at the block's position, which
                // spares a copy from scratch.
                void* target = s == last ? static_cast<void*>(dst + i * out_item) : static_cast<void*>(scratch[s & 1]);
                int64_t sx = 0, sy = 0;
                const void* x = source(step.x, sx);
                if (step.select) {
                    int64_t sz = 0;
                    const void* y = source(step.y, sy);
                    const void* z = source(step.z, sz);
                    step.select(static_cast<const bool*>(x), sx, y, sy, z, sz, target, len);
                } else if (step.binary) {
                    const void* y = source(step.y, sy);
                    step.binary(x, sx, y, sy, target, len);
                } else {
                    step.unary(x, sx, target, len);
                }
                previous = target;
            }
        }
    };
    const int64_t blocks = (n + kBlock - 1) / kBlock;
    const int64_t steps = int64_t(chain.steps.size());
    // Work is elements times steps: 30720 elements in 2 steps make 61440, above the limit of
    // 32768, and go to the pool.
    if (n * steps < kParallelStepElements) {
        run(0, n);
    } else {
        // Splitting by whole blocks makes each range begin at a multiple of kBlock, so the cuts
        // match the serial run. The grain for 2 steps is 32768 / 4 / 512 = 16 blocks. The final
        // range is clipped to n, as the last block may be partial.
        ThreadPool::shared().parallel_for(blocks, std::max<int64_t>(1, kParallelStepElements / 4 / (kBlock * steps)),
                                          [&](int64_t b, int64_t e) { run(b * kBlock, std::min(e * kBlock, n)); });
    }
    ctx.out[0] = std::move(out);
}

}  // namespace qlmlx::detail
