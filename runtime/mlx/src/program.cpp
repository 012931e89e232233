/*
 * Turns the traces of a loaded file into plans and runs them. make_program builds a plan per
 * trace: ids become dense slot numbers, tape entries become nodes bound to kernels, nodes are
 * fused or grouped, and the point where each slot can be emptied is worked out. For a call,
 * select_plan finds the matching trace, flat_inputs orders the arguments, and run_plan_into moves
 * them into slots and runs the nodes in order. Slots live in scratch that is leased to one run at
 * a time, so concurrent runs of a plan share its constants and cached shapes but not their values.
 */
#include "program.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include "composition_match.h"
#include "fusion.h"
#include "kernels.h"
#include "matmul.h"
#include "primitive_schema.h"
#include "quantized_matrix.h"

namespace qlmlx::detail {

void OpContext::missing_attr(size_t k) const { fail("missing parameter " + std::to_string(k)); }

void OpContext::fail(const std::string& what) const { throw std::runtime_error("[" + node.entry->name + "] " + what); }

// Reuses the donor operand's memory for output k when nobody else holds that buffer and the
// operand fills it exactly, from offset 0 and without gaps. Only byte counts are compared, so a
// 24-byte float32 [2, 3] can become an int32 [3, 2]. The count can drop to one because run_node
// moves an operand out of its slot at its last use. A negative or out-of-range donor means fresh
// memory.
array OpContext::make_out(size_t k, int donor)
{
    const Shape& shape = out_shape(k);
    const Dtype dtype = out_dtype(k);
    if (donor >= 0 && size_t(donor) < in.size()) {
        const array& d = in[size_t(donor)];
        if (d.buffer() && d.buffer().use_count() == 1 && d.offset() == 0 && d.is_contiguous() &&
            d.nbytes() == shape_size(shape) * size_of(dtype) && d.buffer()->size() == d.nbytes())
            return array::view(d.buffer(), shape, row_major_strides(shape), 0, dtype);
    }
    return array::empty(shape, dtype);
}

const KernelInfo* find_kernel(const std::string& name)
{
    // Built on the first lookup, once even with several threads, and not changed afterwards, so
    // the returned pointers stay valid.
    static const KernelRegistry registry = [] {
        use_single_threaded_blas();
        KernelRegistry r;
        register_elementwise_kernels(r);
        register_shape_kernels(r);
        register_reduce_kernels(r);
        register_sort_kernels(r);
        register_indexing_kernels(r);
        register_matmul_kernels(r);
        register_random_kernels(r);
        register_fused_kernels(r);
        register_conv_kernels(r);
        register_fft_kernels(r);
        register_linalg_kernels(r);
        register_gather_mm_kernels(r);
        return r;
    }();
    auto it = registry.find(name);
    return it == registry.end() ? nullptr : &it->second;
}

namespace {

// Nodes after a product this far down the tape may join it as siblings.
constexpr size_t kSiblingWindow = 32;

// Operand 0 must vary and the other three must be constants. That makes the node movable: once
// operand 0 exists, nothing else has to be computed before it. Fused nodes are left out because
// they stand for more than one step.
bool multiplies_by_constants(const ExecNode& node, Kernel product)
{
    if (node.kernel != product || node.fused || node.in.size() != 4 || node.in_is_constant[0]) return false;
    return node.in_is_constant[1] && node.in_is_constant[2] && node.in_is_constant[3];
}

// A product of a value by constant weights takes the next few products of the
// same value as siblings: their operands are ready where it runs, and they
// then share one parallel loop.
void group_sibling_products(TracePlan& plan)
{
    const KernelInfo* info = find_kernel("QuantizedMatmul");
    if (!info) return;
    std::vector<bool> joined(plan.nodes.size(), false);
    std::vector<ExecNode> kept;
    kept.reserve(plan.nodes.size());
    for (size_t i = 0; i < plan.nodes.size(); ++i) {
        // A joined node has been moved into its leader, so what remains at this index is an empty
        // shell that must not be kept.
        if (joined[i]) continue;
        ExecNode& node = plan.nodes[i];
        if (multiplies_by_constants(node, info->fn)) {
            // With the leader at 10, nodes 11 to 42 are considered, as `end` is one past the last.
            // The leader counts towards kMaxSiblings, because run_plan_into gives it a place in
            // arrays of that size.
            const size_t end = std::min(plan.nodes.size(), i + 1 + kSiblingWindow);
            for (size_t j = i + 1; j < end && node.siblings.size() + 1 < size_t(kMaxSiblings); ++j) {
                // `joined` is tested first, since a moved-from node can no longer be examined.
                // Equal slot numbers in operand 0 mean the same value.
                if (joined[j] || !multiplies_by_constants(plan.nodes[j], info->fn) || plan.nodes[j].in[0] != node.in[0])
                    continue;
                node.siblings.push_back(std::move(plan.nodes[j]));
                joined[j] = true;
            }
        }
        kept.push_back(std::move(node));
    }
    plan.nodes = std::move(kept);
}

// Every node a run may meet: the plan's own, their siblings, and the members
// of fused chains, which run one by one when the single pass cannot.
template <typename Plan, typename F>
void for_each_runnable(Plan& plan, F&& f)
{
    for (auto& node : plan.nodes) {
        f(node);
        for (auto& sibling : node.siblings) f(sibling);
        if (node.fused)
            for (auto& member : node.fused->members) f(member);
    }
}

// Copies each node's parameters, output types and recorded shapes out of the
// file's entries into storage of the plan's own, in run order: a frame then
// reads a node's facts from the node and its neighbours in memory, where the
// entries lie scattered and are cold again after the weights have streamed by.
void settle_node_facts(TracePlan& plan)
{
    // The first pass only counts and the second fills, so both must visit the same nodes.
    size_t attrs = 0, shapes = 0;
    for_each_runnable(plan, [&](const ExecNode& node) {
        attrs += node.entry->attrs.size();
        shapes += node.entry->output_shapes.size();
    });
    // Reserved whole, so the nodes' pointers stay valid as the storage fills.
    plan.attr_storage.reserve(attrs);
    plan.shape_storage.reserve(shapes);
    for_each_runnable(plan, [&](ExecNode& node) {
        const TapeEntry& e = *node.entry;
        // The pointer is taken before the insert, so it marks where this node's own parameters
        // begin. A node without parameters gets a count of 0 and must not read through it.
        node.attrs = plan.attr_storage.data() + plan.attr_storage.size();
        node.attr_count = uint32_t(e.attrs.size());
        plan.attr_storage.insert(plan.attr_storage.end(), e.attrs.begin(), e.attrs.end());
        node.recorded_shapes = plan.shape_storage.data() + plan.shape_storage.size();
        plan.shape_storage.insert(plan.shape_storage.end(), e.output_shapes.begin(), e.output_shapes.end());
        node.out_dtypes.assign(e.output_dtypes.begin(), e.output_dtypes.end());
    });
}

// The order of steps matters. Fusing and grouping settle the node list first; releases are then
// computed from node positions, operand moves from the releases, and pointers into plan storage
// are handed out last. A change to the node list after the release step would leave those
// positions wrong.
TracePlan build_plan(const Program& program, const Trace& trace, size_t trace_index)
{
    TracePlan plan;
    plan.trace = &trace;
    std::unordered_map<uint64_t, int> slot_of;
    auto slot = [&](uint64_t id) {
        // Slots are numbered by first appearance: ids 70, 9, 70 give 0, 1, 0. The counter grows
        // only for a new id.
        auto [it, fresh] = slot_of.emplace(id, plan.slot_count);
        if (fresh) ++plan.slot_count;
        return it->second;
    };
    for (uint64_t id : trace.input_ids) plan.input_slots.push_back(slot(id));
    std::unordered_map<int, bool> constant_slot;
    for (const TapeEntry& e : trace.tape) {
        if (!e.is_node) {
            // Entries that are neither nodes nor constants add nothing to the plan.
            if (e.is_constant) {
                const int s = slot(e.id);
                // A constant listed again on the tape is recorded once. The lookup with at()
                // throws if the file has no array for the id.
                if (constant_slot.emplace(s, true).second)
                    plan.constants.emplace_back(s, program.file.constants.at(e.id));
            }
            continue;
        }
        const Schema* schema = find_schema(e.name);
        // A name without a schema is looked up as it stands, so a kernel can be found for it all
        // the same.
        const std::string canonical = schema ? schema->canonical : e.name;
        ExecNode node;
        const KernelInfo* info = find_kernel(canonical);
        const std::string where = "[import_function] " + program.path + ": trace " + std::to_string(trace_index) + ": ";
        if (!info) throw std::runtime_error(where + "the primitive " + e.name + " cannot run on this runtime");
        const int n_in = int(e.inputs.size()), n_out = int(e.output_ids.size());
        // Both limits are inclusive. Checking the counts here makes a malformed node fail at load,
        // with its trace and id, and not in the middle of a run.
        if (n_in < info->min_inputs || n_in > info->max_inputs || n_out < info->min_outputs ||
            n_out > info->max_outputs)
            throw std::runtime_error(where + e.name + " node " + std::to_string(e.id) + " has " + std::to_string(n_in) +
                                     " operands and " + std::to_string(n_out) + " outputs");
        node.kernel = info->fn;
        node.entry = &e;
        for (uint64_t id : e.inputs) {
            const int s = slot(id);
            node.in.push_back(s);
            // True only when the constant's tape entry came before this node. A later one leaves
            // the flag false, and the node is then treated as reading a varying value.
            node.in_is_constant.push_back(constant_slot.count(s) > 0);
        }
        for (uint64_t id : e.output_ids) node.out.push_back(slot(id));
        plan.nodes.push_back(std::move(node));
    }
    for (uint64_t id : trace.output_ids) plan.output_slots.push_back(slot(id));
    fuse_recorded_compositions(program, plan);
    fuse_elementwise_chains(program, plan);
    // Shapes inferred for a shapeless file follow the nodes one by one.
    if (!program.file.shapeless) group_sibling_products(plan);
    for (const ExecNode& n : plan.nodes) plan.recorded_shapes.push_back(n.entry->output_shapes);

    // Release each slot after its last reader; trace outputs and constants are kept.
    std::vector<int> last_reader(size_t(plan.slot_count), -1);
    for (size_t n = 0; n < plan.nodes.size(); ++n) {
        // Later nodes overwrite earlier ones, so the last reader wins. A sibling's operands count
        // at its leader's position, because that is where the sibling runs.
        for (int s : plan.nodes[n].in) last_reader[size_t(s)] = int(n);
        for (const ExecNode& sibling : plan.nodes[n].siblings)
            for (int s : sibling.in) last_reader[size_t(s)] = int(n);
    }
    for (int s : plan.output_slots) last_reader[size_t(s)] = -1;
    for (const auto& [s, c] : plan.constants) last_reader[size_t(s)] = -1;
    for (size_t s = 0; s < last_reader.size(); ++s)
        if (last_reader[s] >= 0) plan.nodes[size_t(last_reader[s])].release.push_back(int(s));
    // What is left unmarked has to be cleared after the run: trace outputs, and inputs or results
    // that no node reads. Constants are marked as if emptied so that they stay in the scratch for
    // the next run.
    std::vector<bool> emptied(size_t(plan.slot_count), false);
    for (const auto& [s, c] : plan.constants) emptied[size_t(s)] = true;
    for (const ExecNode& node : plan.nodes)
        for (int s : node.release) emptied[size_t(s)] = true;
    for (size_t s = 0; s < emptied.size(); ++s)
        if (!emptied[s]) plan.slots_left_at_end.push_back(int(s));
    for (ExecNode& node : plan.nodes) {
        for (int s : node.in) {
            // Siblings read the same operand after this node: nobody takes it.
            const bool last =
                node.siblings.empty() && std::find(node.release.begin(), node.release.end(), s) != node.release.end();
            node.in_takes_slot.push_back(last && std::count(node.in.begin(), node.in.end(), s) == 1);
        }
    }
    // Nodes now receive pointers into the plan's vectors. Moving the plan keeps those heap blocks,
    // but growing either vector later would leave the pointers dangling.
    settle_node_facts(plan);
    prepare_constant_products(program, plan);
    return plan;
}

std::string signature_text(const std::vector<array>& positional, const Kwargs& kwargs)
{
    std::string out = "(";
    for (size_t i = 0; i < positional.size(); ++i)
        out += (i ? ", " : "") + std::string(dtype_name(positional[i].dtype())) + " " +
               shape_to_string(positional[i].shape());
    // With no positional arguments, the first keyword must not start with a comma.
    bool first = positional.empty();
    for (const auto& [k, a] : kwargs) {
        out += (first ? "" : ", ") + k + "=" + dtype_name(a.dtype()) + " " + shape_to_string(a.shape());
        first = false;
    }
    return out + ")";
}

std::string trace_signature_text(const Trace& t)
{
    std::string out = "(";
    const size_t npos = t.positional_count();
    for (size_t i = 0; i < t.input_sigs.size(); ++i) {
        out += i ? ", " : "";
        // Signatures list positional inputs first, so with two of them input 2 belongs to keyword
        // key 0.
        if (i >= npos) out += t.kwarg_keys[i - npos] + "=";
        out += std::string(dtype_name(t.input_sigs[i].dtype)) + " " + shape_to_string(t.input_sigs[i].shape);
    }
    return out + ")";
}

}  // namespace

std::shared_ptr<Program> load_program(const std::string& path) { return make_program(read_mlxfn(path), path); }

std::shared_ptr<Program> make_program(MlxfnFile file, const std::string& label)
{
    // The file is put in its final place before any plan is built, because plans point at its
    // traces and nodes at their tape entries. Changing the traces afterwards would break the
    // plans.
    auto program = std::make_shared<Program>();
    program->path = label;
    program->file = std::move(file);
    for (size_t t = 0; t < program->file.traces.size(); ++t)
        program->plans.push_back(build_plan(*program, program->file.traces[t], t));
    return program;
}

// The first trace that fits wins, in file order. If none does, the exception lists the call's
// signature and those of the traces.
const TracePlan& select_plan(const Program& program, const Args& args, const Kwargs& kwargs)
{
    const bool shapeless = program.file.shapeless;
    for (const TracePlan& plan : program.plans) {
        const Trace& t = *plan.trace;
        if (t.input_ids.size() != args.size() + kwargs.size()) continue;
        if (t.positional_count() != args.size()) continue;
        bool ok = true;
        // The counts already agree, so finding all the recorded keys rules out an extra one, given
        // distinct keys. It also ensures that kwargs.at below finds its key.
        for (const auto& k : t.kwarg_keys) ok = ok && kwargs.count(k);
        for (size_t i = 0; i < t.input_sigs.size() && ok; ++i) {
            const array& a = i < args.size() ? args[i] : kwargs.at(t.kwarg_keys[i - args.size()]);
            const auto& sig = t.input_sigs[i];
            // A shapeless file still fixes dtype and rank: a trace recorded with [2, 3] accepts
            // [5, 7] but not [6].
            ok = a.dtype() == sig.dtype && a.ndim() == sig.shape.size() && (shapeless || a.shape() == sig.shape);
        }
        if (ok) return plan;
    }
    std::string msg = "[import_function::call] " + program.path + ": no trace matches the call " +
                      signature_text(args, kwargs) + ". Traces:";
    for (const TracePlan& plan : program.plans) msg += "\n  " + trace_signature_text(*plan.trace);
    throw std::invalid_argument(msg);
}

std::vector<array> flat_inputs(const TracePlan& plan, const Args& args, const Kwargs& kwargs)
{
    // Keywords follow in the trace's recorded order, not the map's, to line up with input_slots
    // and input_sigs.
    std::vector<array> flat(args.begin(), args.end());
    for (const auto& k : plan.trace->kwarg_keys) flat.push_back(kwargs.at(k));
    return flat;
}

namespace {

// The shapes every node produces for these inputs: the recorded ones, or for a
// shapeless file called with other shapes, inferred once per signature and kept.
std::shared_ptr<const ShapeTable> shapes_for(const Program& program, const TracePlan& plan,
                                             const std::vector<array>& inputs)
{
    bool recorded = true;
    for (size_t i = 0; i < inputs.size() && recorded; ++i)
        recorded = inputs[i].shape() == plan.trace->input_sigs[i].shape;
    // An empty pointer tells run_plan_into to use the shapes recorded with the nodes.
    if (recorded) return {};
    std::vector<Shape> sig;
    for (const array& a : inputs) sig.push_back(a.shape());
    // Held while shapes are inferred, so two threads with the same new signature do the work once;
    // calls with other new shapes wait meanwhile. The shared pointer keeps the table alive for the
    // run after the lock is gone.
    std::lock_guard lock(*plan.signatures_mutex);
    auto it = plan.signatures.find(sig);
    if (it != plan.signatures.end()) return it->second;
    auto table = std::make_shared<const ShapeTable>(infer_shapes(program, plan, sig));
    plan.signatures.emplace(sig, table);
    return table;
}

}  // namespace

namespace {

// Lends a run the scratch of an earlier one and takes it back, emptied of the
// run's values, when the run has finished; a run that failed half way drops its
// scratch whole. While the run lasts, blocks freed on its thread go to the
// scratch's recycler, and its allocations come from there first.
class ScratchLease {
public:
    explicit ScratchLease(const TracePlan& plan) : plan_(plan)
    {
        {
            std::lock_guard lock(*plan_.scratch_mutex);
            if (!plan_.idle_scratch.empty()) {
                scratch_ = std::move(plan_.idle_scratch.back());
                plan_.idle_scratch.pop_back();
            }
        }
        // No idle scratch means a first run or an overlapping one. The new scratch is built
        // outside the lock and gets the constants once; they are not released between runs.
        if (!scratch_) {
            scratch_ = std::make_unique<RunScratch>();
            scratch_->slots.resize(size_t(plan_.slot_count));
            for (const auto& [s, c] : plan_.constants) scratch_->slots[size_t(s)] = c;
        }
        recycling_.emplace(scratch_->recycler);
    }
    ~ScratchLease()
    {
        // The recycler scope refers to the scratch's recycler, so it has to end before the scratch
        // is destroyed.
        if (!finished_) {
            recycling_.reset();
            scratch_.reset();
            return;
        }
        // Values are dropped while the scope is still open, so their blocks land in the recycler
        // for the next run. The scope then closes before the scratch goes back on the list, where
        // another thread could take it at once.
        for (int s : plan_.slots_left_at_end) scratch_->slots[size_t(s)] = array();
        scratch_->in.clear();
        scratch_->out.clear();
        for (auto& list : scratch_->sibling_in) list.clear();
        for (auto& list : scratch_->sibling_out) list.clear();
        recycling_.reset();
        std::lock_guard lock(*plan_.scratch_mutex);
        plan_.idle_scratch.push_back(std::move(scratch_));
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    RunScratch& operator*() { return *scratch_; }
    void finish() { finished_ = true; }

private:
    const TracePlan& plan_;
    std::unique_ptr<RunScratch> scratch_;
    // Optional so that the destructor can end the scope at a chosen point, ahead of the scratch.
    std::optional<allocator::RecyclerScope> recycling_;
    bool finished_ = false;
};

}  // namespace

std::vector<array> run_plan(const Program& program, const TracePlan& plan, std::vector<array>& inputs)
{
    std::vector<array> outputs;
    run_plan_into(program, plan, inputs, outputs);
    return outputs;
}

void run_plan_into(const Program& program, const TracePlan& plan, std::vector<array>& inputs,
                   std::vector<array>& outputs)
{
    // Must come before the inputs are moved into their slots below, since it reads their shapes.
    const std::shared_ptr<const ShapeTable> inferred = shapes_for(program, plan, inputs);
    ScratchLease lease(plan);
    std::vector<array>& slots = (*lease).slots;
    std::vector<array>& in = (*lease).in;
    std::vector<array>& out = (*lease).out;
    for (size_t i = 0; i < plan.input_slots.size(); ++i) slots[size_t(plan.input_slots[i])] = std::move(inputs[i]);
    auto run_node = [&](const ExecNode& node, const Shape* out_shapes) {
        in.clear();
        for (size_t k = 0; k < node.in.size(); ++k) {
            array& value = slots[size_t(node.in[k])];
            // Members of a chain run one by one read their operands without taking them.
            if (k < node.in_takes_slot.size() && node.in_takes_slot[k])
                in.push_back(std::move(value));
            else
                in.push_back(value);
        }
        // The kernel finds one empty array per output and is expected to fill them in.
        out.assign(node.out.size(), array());
        OpContext ctx{node, program, in, out, out_shapes};
        node.kernel(ctx);
        // Dropping the operands here lets go of values moved in at their last use, and an output
        // that took over a donor's buffer is no longer sharing it with `in`.
        in.clear();
        for (size_t k = 0; k < node.out.size(); ++k) slots[size_t(node.out[k])] = std::move(out[k]);
    };
    auto run_with_siblings = [&](const ExecNode& node, const Shape* out_shapes) {
        const int count = 1 + int(node.siblings.size());
        auto member_at = [&](int j) -> const ExecNode& { return j == 0 ? node : node.siblings[size_t(j - 1)]; };
        // The contexts hold references to the member lists and `list` points at the contexts, so
        // both sit in fixed arrays that do not move while the product runs.
        std::array<std::optional<OpContext>, kMaxSiblings> contexts;
        std::array<OpContext*, kMaxSiblings> list{};
        for (int j = 0; j < count; ++j) {
            const ExecNode& member = member_at(j);
            std::vector<array>& member_in = (*lease).sibling_in[size_t(j)];
            std::vector<array>& member_out = (*lease).sibling_out[size_t(j)];
            member_in.clear();
            // Copied, not moved: the siblings read the same slot for operand 0, and build_plan
            // marks no operand of a leader as takeable.
            for (int s : member.in) member_in.push_back(slots[size_t(s)]);
            member_out.assign(member.out.size(), array());
            // Siblings can use their recorded shapes because grouping is skipped for shapeless
            // files, the ones whose shapes may be inferred.
            list[size_t(j)] = &contexts[size_t(j)].emplace(
                OpContext{member, program, member_in, member_out, j == 0 ? out_shapes : member.recorded_shapes});
        }
        run_quantized_matmul_siblings(list.data(), count);
        for (int j = 0; j < count; ++j) {
            const ExecNode& member = member_at(j);
            std::vector<array>& member_out = (*lease).sibling_out[size_t(j)];
            for (size_t k = 0; k < member.out.size(); ++k) slots[size_t(member.out[k])] = std::move(member_out[k]);
            (*lease).sibling_in[size_t(j)].clear();
        }
    };
    for (size_t n = 0; n < plan.nodes.size(); ++n) {
        const ExecNode& node = plan.nodes[n];
        // The inferred table has a row per plan node, in the same order as plan.nodes.
        const Shape* shapes = inferred ? (*inferred)[n].data() : node.recorded_shapes;
        // The call does the work as part of the test: when it returns false, the node goes on to
        // the ordinary paths below.
        if (node.prepared_weights && run_prepared_products(node, shapes, slots)) {
            // Run from the weights prepared with the plan.
        } else if (!node.siblings.empty()) {
            run_with_siblings(node, shapes);
        } else if (node.fused && !fused_pass_applies(node, slots)) {
            // Views the single pass does not walk: the chain's nodes one by one.
            const auto& members = node.fused->members;
            for (const ExecNode& m : members) run_node(m, m.recorded_shapes);
            // Releases are computed from the chain as a whole, so the members' in-between results
            // are cleared here. The last member's output is the result of the chain and stays.
            for (size_t m = 0; m + 1 < members.size(); ++m) slots[size_t(members[m].out[0])] = array();
        } else {
            run_node(node, shapes);
        }
        // Runs after the node has stored its outputs. A slot whose value was already moved out is
        // simply reset again.
        for (int s : node.release) slots[size_t(s)] = array();
    }
    outputs.resize(plan.output_slots.size());
    // Copied from the slot, not moved, so a slot listed twice among the outputs gives both. The
    // lease clears these slots when it ends.
    for (size_t k = 0; k < outputs.size(); ++k) outputs[k] = slots[size_t(plan.output_slots[k])].contiguous();
    // Reached only if nothing above threw; otherwise the lease discards the scratch, which may
    // hold a half-finished run's values.
    lease.finish();
}

}  // namespace qlmlx::detail
