#pragma once
// An imported file turned into executable plans: one per trace, with every id
// mapped to a value slot, each node bound to its kernel, and each slot released
// after its last reader so its buffer returns to the allocator's cache.
#include <array>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qlmlx/allocator.h"
#include "qlmlx/array.h"
#include "qlmlx/function.h"
#include "qlmlx/mlxfn_file.h"
#include "quantized_affine.h"

namespace qlmlx::detail {

struct OpContext;
using Kernel = void (*)(OpContext&);
struct FusedChain;

// The most nodes that run together as one node and its siblings.
constexpr int kMaxSiblings = 4;

// A node's slot lists, inline so that what a frame reads of a node lies in the
// node itself, and the plan's nodes one after another in memory.
using SlotList = SmallVector<int, 6>;
using SlotFlags = SmallVector<bool, 6>;

struct ExecNode {
    Kernel kernel = nullptr;
    const TapeEntry* entry = nullptr;
    SlotList in;
    SlotFlags in_is_constant;
    SlotList out;
    SlotList release;  // slots read for the last time here
    // Per operand: read here for the last time and only once, so the slot's
    // reference moves to the kernel, which may then write into its buffer.
    SlotFlags in_takes_slot;
    // What kernels read of the entry, copied once the plan is made into the
    // plan's own storage in run order (see settle_node_facts), so a frame does
    // not walk the file's scattered entries.
    const Attr* attrs = nullptr;
    uint32_t attr_count = 0;
    SmallVector<Dtype, 2> out_dtypes;
    const Shape* recorded_shapes = nullptr;  // one per output
    // Set on a node that runs a chain of element-wise nodes in one pass.
    std::shared_ptr<FusedChain> fused;
    // Later products of the same input by constant weights, run with this one
    // (see run_quantized_matmul_siblings).
    std::vector<ExecNode> siblings;
    // The constant weights of this product and of each sibling, checked and
    // laid out for the product loops once the plan is made (see
    // prepare_constant_products); null where the node's kernel does it per call.
    const AffineWeights* prepared_weights = nullptr;
};

// Output shapes of every node for one input signature.
using ShapeTable = std::vector<std::vector<Shape>>;

// The value slots and operand lists of one run, kept for the next run so that
// a warm call allocates none of them, and the blocks the run's values freed,
// which the next run's values take without a lock. The constants stay in their
// slots from run to run.
struct RunScratch {
    std::vector<array> slots, in, out;
    std::array<std::vector<array>, kMaxSiblings> sibling_in, sibling_out;
    allocator::Recycler recycler;
};

struct TracePlan {
    const Trace* trace = nullptr;
    ShapeTable recorded_shapes;
    // Shapeless files: tables for the other signatures met so far.
    std::unique_ptr<std::mutex> signatures_mutex = std::make_unique<std::mutex>();
    mutable std::map<std::vector<Shape>, std::shared_ptr<const ShapeTable>> signatures;
    int slot_count = 0;
    std::vector<int> input_slots;
    std::vector<std::pair<int, array>> constants;
    std::vector<ExecNode> nodes;
    std::vector<int> output_slots;
    // Slots a finished run leaves holding a value (the outputs, and values no
    // node reads): all a run must empty, besides its operand lists.
    std::vector<int> slots_left_at_end;
    // The nodes' parameters and recorded output shapes, in run order.
    std::vector<Attr> attr_storage;
    std::vector<Shape> shape_storage;
    // The prepared weights of the products, in run order, and the float32
    // copies of scales and biases stored in another type that they point into.
    std::vector<AffineWeights> weight_storage;
    std::vector<array> converted_weights;
    // The entries of fused nodes made from recorded chains, which the file lacks.
    std::vector<std::unique_ptr<TapeEntry>> recognised_entries;
    // Scratch of finished runs; concurrent runs each take their own.
    std::unique_ptr<std::mutex> scratch_mutex = std::make_unique<std::mutex>();
    mutable std::vector<std::unique_ptr<RunScratch>> idle_scratch;
};

struct Program {
    std::string path;
    MlxfnFile file;
    std::vector<TracePlan> plans;
};

struct OpContext {
    const ExecNode& node;
    const Program& program;
    std::vector<array>& in;   // operands; an operand read for the last time owns its slot's reference
    std::vector<array>& out;  // one per output, filled by the kernel
    const Shape* out_shapes;  // one per output

    const TapeEntry& entry() const { return *node.entry; }
    size_t attr_count() const { return node.attr_count; }
    const Attr& attr(size_t k) const
    {
        if (k >= node.attr_count) missing_attr(k);
        return node.attrs[k];
    }
    const Shape& out_shape(size_t k = 0) const { return out_shapes[k]; }
    Dtype out_dtype(size_t k = 0) const { return node.out_dtypes[k]; }
    // A contiguous output buffer; reuses operand `donor`'s buffer when nothing
    // else references it and its size matches.
    array make_out(size_t k = 0, int donor = -1);
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void missing_attr(size_t k) const;
};

struct KernelInfo;
// The kernel registered for a canonical primitive name, or nullptr.
const KernelInfo* find_kernel(const std::string& name);

std::shared_ptr<Program> load_program(const std::string& path);
std::shared_ptr<Program> make_program(MlxfnFile file, const std::string& label);
// Runs the trace of `plan` on flattened inputs already checked against its
// signature. The inputs are moved from: an input whose buffer has no other
// owner may be written in place by the kernel that reads it last.
std::vector<array> run_plan(const Program& program, const TracePlan& plan, std::vector<array>& inputs);
// The same, into `outputs` (resized to the output count), whose storage a
// caller may keep from call to call.
void run_plan_into(const Program& program, const TracePlan& plan, std::vector<array>& inputs,
                   std::vector<array>& outputs);

// Output shapes of every node of `plan` for inputs of the given shapes (shapeless
// files). Throws "[Name] cannot infer output shapes" where MLX cannot either.
ShapeTable infer_shapes(const Program& program, const TracePlan& plan, const std::vector<Shape>& input_shapes);
// MLX's selection rule; throws std::invalid_argument naming the call's signature.
const TracePlan& select_plan(const Program& program, const Args& args, const Kwargs& kwargs);
// The positional inputs followed by the keyword inputs in the trace's order.
std::vector<array> flat_inputs(const TracePlan& plan, const Args& args, const Kwargs& kwargs);

}  // namespace qlmlx::detail
