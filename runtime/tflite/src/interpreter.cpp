/*
 * Turns one graph of a loaded model into a list of steps and runs them in order. The constructor
 * pairs each operator with a kernel; allocate() settles shapes, computes constant-only steps at
 * once and places the other tensors in one arena; invoke() runs the steps that remain. Kernels
 * reach tensors through raw pointers into tensors_, so that vector must not be resized once
 * filled. steps_ and graph_.ops share their indices. allocate() must succeed before invoke(), and
 * calling it again plans everything afresh.
 */
#include "interpreter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "memory_plan.h"
#include "op_names.h"
#include "shape.h"

namespace quietlume::tflite {
namespace {

constexpr size_t kAlignment = 64;
constexpr int kCustomCode = 32;

// Returns zeroed memory. The size is rounded up because aligned_alloc expects a multiple of the
// alignment: 100 bytes become (100 + 63) / 64 * 64 = 128. Zero bytes become 64, so an empty tensor
// still gets a real pointer.
std::unique_ptr<std::byte[], void (*)(void*)> alignedBlock(size_t bytes)
{
    const size_t rounded = std::max<size_t>(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment);
    auto* p = static_cast<std::byte*>(std::aligned_alloc(kAlignment, rounded));
    if (!p) throw ModelError("out of memory (" + std::to_string(bytes) + " bytes)");
    std::memset(p, 0, rounded);
    return {p, std::free};
}

}  // namespace

Interpreter::Interpreter(const Model& model, size_t max_tensor_bytes, size_t graph, int depth)
    : model_(model), graph_(model.graph(graph)), env_{&model, depth, max_tensor_bytes}
{
    for (const OpDesc& op : graph_.ops) {
        const KernelDef* kernel = findKernel(op.code);
        if (!kernel) {
            std::string what = "unsupported operator " + opName(op.code);
            if (op.code == kCustomCode) {
                what = "unsupported custom operator '" + op.custom_name + "'";
                if (op.custom_name.rfind("Flex", 0) == 0) what += " (TensorFlow Select ops are not supported)";
            }
            throw ModelError("operator " + std::to_string(op.index) + ": " + what);
        }
        // A negative kind in the kernel turns this check off, and 0 in the file means the operator
        // carries no options. Otherwise a mismatch would make the kernel read the fields of one
        // options table as those of another.
        if (kernel->options_type >= 0 && op.options_type != 0 && op.options_type != kernel->options_type)
            throw ModelError("[" + opName(op.code) + "] operator " + std::to_string(op.index) + ": options of kind " +
                             std::to_string(op.options_type) + ", expected " + std::to_string(kernel->options_type));
        steps_.push_back({kernel, nullptr, false});
    }
    // Types, shapes and names are readable before AllocateTensors, as in TensorFlow Lite.
    resetTensors();
}

// A negative index marks an input that was left out. It becomes null, which OpContext::in()
// reports if a kernel asks for it.
std::vector<Tensor*> Interpreter::tensorList(const std::vector<int>& indices)
{
    std::vector<Tensor*> list;
    list.reserve(indices.size());
    for (int i : indices) list.push_back(i < 0 ? nullptr : &tensors_[static_cast<size_t>(i)]);
    return list;
}

void Interpreter::resetTensors()
{
    // Reset in place: callers hold pointers to these tensors from creation on.
    if (tensors_.size() != graph_.tensors.size()) tensors_.resize(graph_.tensors.size());
    for (size_t i = 0; i < tensors_.size(); ++i) {
        const TensorDesc& d = graph_.tensors[i];
        Tensor& t = tensors_[i];
        t = Tensor{};
        t.type = d.type;
        t.shape = d.shape;
        t.name = d.name;
        t.quant = d.quant;
        if (d.constant) {
            // Kernels never write to static tensors; the file's bytes are only read.
            t.data = const_cast<std::byte*>(d.constant);
            t.bytes = d.constant_bytes;
            t.is_static = true;
        }
    }
}

void Interpreter::allocate(const std::vector<Shape>* input_shapes)
{
    // Set back to true only at the very end, so a throw on the way leaves invoke() refusing to
    // run. The old blocks go first, and resetTensors() then drops the pointers into them.
    allocated_ = false;
    owned_.clear();
    arena_.reset();
    resetTensors();
    if (input_shapes) {
        if (input_shapes->size() != graph_.inputs.size())
            throw ModelError("a body graph takes " + std::to_string(graph_.inputs.size()) + " inputs, given " +
                             std::to_string(input_shapes->size()));
        for (size_t i = 0; i < input_shapes->size(); ++i)
            tensors_[static_cast<size_t>(graph_.inputs[i])].shape = (*input_shapes)[i];
    }
    for (int i : graph_.inputs) {
        const Tensor& t = tensors_[static_cast<size_t>(i)];
        // Must come before the byte sizes below, where a negative count cast to size_t would turn
        // huge.
        if (checkedCount(t.shape) < 0)
            throw ModelError("graph input '" + t.name + "' has a dynamic or invalid shape " + shapeText(t.shape));
        if (t.is_static) throw ModelError("graph input '" + t.name + "' is a constant");
    }
    for (int i : graph_.inputs) {
        Tensor& t = tensors_[static_cast<size_t>(i)];
        t.bytes = static_cast<size_t>(t.numel()) * elementSize(t.type);
        if (t.bytes > env_.max_tensor_bytes)
            throw ModelError("graph input '" + t.name + "' " + shapeText(t.shape) + " would take " +
                             std::to_string(t.bytes) + " bytes");
    }

    size_t scratch_bytes = 0;
    // Step whose output row count is only known at Invoke, per tensor; -1 for none.
    std::vector<int> open_shape_of(tensors_.size(), -1);
    // Each step is prepared, sized and, if possible, evaluated before the next one, because a
    // later prepare() relies on the shapes, and through staticInts() on the values, that earlier
    // steps produced.
    for (size_t s = 0; s < steps_.size(); ++s) {
        const OpDesc& op = graph_.ops[s];
        Step& step = steps_[s];
        for (int i : op.inputs)
            refuseOpenShape(open_shape_of, i,
                            "operator " + std::to_string(op.index) + " (" + opName(op.code) + ") reads it");
        step.ctx = std::make_unique<OpContext>(op, tensorList(op.inputs), tensorList(op.outputs), env_);
        step.folded = false;
        step.kernel->prepare(*step.ctx);
        // An operator without inputs is not folded. Left-out inputs do not prevent folding, but a
        // single non-static one does.
        bool all_static = !op.inputs.empty();
        for (int i : op.inputs)
            if (i >= 0 && !tensors_[static_cast<size_t>(i)].is_static) all_static = false;
        for (int o : op.outputs) {
            Tensor& t = tensors_[static_cast<size_t>(o)];
            if (t.type == kTfLiteNoType) step.ctx->fail("output '" + t.name + "' was given no type");
            t.bytes = static_cast<size_t>(t.numel()) * elementSize(t.type);
            if (t.bytes > env_.max_tensor_bytes)
                step.ctx->fail("output '" + t.name + "' " + shapeText(t.shape) + " would take " +
                               std::to_string(t.bytes) + " bytes, more than the limit of " +
                               std::to_string(env_.max_tensor_bytes));
        }
        if (all_static) {
            // Depends on constants only (dequantized weights, shape arithmetic): compute it
            // once now, so Invoke skips it and later operators may read its values.
            for (int o : op.outputs) {
                Tensor& t = tensors_[static_cast<size_t>(o)];
                owned_.push_back({o, alignedBlock(t.bytes)});
                t.data = owned_.back().block.get();
            }
            // The arena does not exist yet, so a folded step borrows scratch memory that is freed
            // at the end of this branch.
            auto scratch = alignedBlock(step.ctx->scratch_bytes);
            step.ctx->scratch = scratch.get();
            try {
                step.kernel->eval(*step.ctx);
            } catch (const InvokeError& e) {
                // A bad value among constants is a fault of the model, and callers of allocate()
                // are promised ModelError.
                throw ModelError(e.what());
            }
            step.ctx->scratch = nullptr;
            // Being static lets the next operator fold in turn, and keeps these tensors out of the
            // arena.
            for (int o : op.outputs) tensors_[static_cast<size_t>(o)].is_static = true;
            step.folded = true;
        } else {
            // Steps run one at a time and share one scratch area, sized for the largest: 1000,
            // 4000 and 200 bytes need 4000, not 5200.
            scratch_bytes = std::max(scratch_bytes, step.ctx->scratch_bytes);
            if (step.kernel->shape_from_data)
                for (int o : op.outputs) open_shape_of[static_cast<size_t>(o)] = static_cast<int>(s);
        }
    }
    // A calling operator sizes its results from a body graph's planned outputs.
    if (env_.depth > 0)
        for (int o : graph_.outputs) refuseOpenShape(open_shape_of, o, "it is an output of a body graph");

    releaseCopiedConstants();

    // Lifetimes of everything that lives in the arena: graph inputs, and the outputs of
    // operators that run at Invoke. Graph inputs and outputs are never shared.
    std::vector<int> arena_tensor;
    std::vector<Lifetime> lifetimes;
    std::vector<int> slot(tensors_.size(), -1);
    auto addLifetime = [&](int t, int first) {
        // A tensor listed twice keeps its first slot, and static tensors already have memory
        // elsewhere.
        if (slot[static_cast<size_t>(t)] >= 0 || tensors_[static_cast<size_t>(t)].is_static) return;
        slot[static_cast<size_t>(t)] = static_cast<int>(lifetimes.size());
        arena_tensor.push_back(t);
        lifetimes.push_back({tensors_[static_cast<size_t>(t)].bytes, first, first});
    };
    for (int i : graph_.inputs) addLifetime(i, -1);
    for (size_t s = 0; s < steps_.size(); ++s)
        for (int o : graph_.ops[s].outputs) addLifetime(o, static_cast<int>(s));
    // Steps are visited in rising order, so the latest reader wins: written by step 2 and read by
    // steps 3 and 7 gives 2 to 7. A tensor that no step reads ends where it began.
    for (size_t s = 0; s < steps_.size(); ++s)
        for (int i : graph_.ops[s].inputs)
            if (i >= 0 && slot[static_cast<size_t>(i)] >= 0)
                lifetimes[static_cast<size_t>(slot[static_cast<size_t>(i)])].last = static_cast<int>(s);
    for (const auto* list : {&graph_.inputs, &graph_.outputs})
        for (int i : *list) {
            if (slot[static_cast<size_t>(i)] < 0) continue;
            Lifetime& l = lifetimes[static_cast<size_t>(slot[static_cast<size_t>(i)])];
            // This span overlaps all others, so inputs survive from one Invoke to the next and
            // outputs stay readable after it.
            l.first = -1;
            l.last = INT_MAX;
        }
    const MemoryPlan plan = planMemory(lifetimes, kAlignment);
    // Scratch starts on the next aligned byte after the tensors: a total of 130 puts it at 192.
    const size_t scratch_offset = (plan.total + kAlignment - 1) / kAlignment * kAlignment;
    arena_bytes_ = scratch_offset + scratch_bytes;
    arena_ = alignedBlock(arena_bytes_);
    for (size_t k = 0; k < arena_tensor.size(); ++k)
        tensors_[static_cast<size_t>(arena_tensor[k])].data = arena_.get() + plan.offsets[k];
    for (Step& step : steps_)
        if (!step.folded) step.ctx->scratch = arena_.get() + scratch_offset;
    allocated_ = true;
}

void Interpreter::refuseOpenShape(const std::vector<int>& open_shape_of, int tensor, const std::string& why) const
{
    if (tensor < 0 || open_shape_of[static_cast<size_t>(tensor)] < 0) return;
    // Later operators are planned once from shapes known at AllocateTensors.
    const Step& producer = steps_[static_cast<size_t>(open_shape_of[static_cast<size_t>(tensor)])];
    // Raised through the producer's context so that the message names the operator that left the
    // size open, not the one reading it.
    producer.ctx->fail("the row count of output '" + tensors_[static_cast<size_t>(tensor)].name +
                       "' is only known at Invoke, but " + why + "; such graphs are not supported");
}

// Keeps a folded block if it is a graph output or if at least one remaining step reads it without
// having marked that input as copied. Folded steps have already run and do not count. Constants
// from the file are not in owned_ and are left alone.
void Interpreter::releaseCopiedConstants()
{
    // Dequantized weights are folded into float buffers, then re-laid by the kernels that
    // use them; keeping both would double the weights' memory.
    std::vector<char> needed(tensors_.size(), 0);
    for (int o : graph_.outputs) needed[static_cast<size_t>(o)] = 1;
    for (size_t s = 0; s < steps_.size(); ++s) {
        if (steps_[s].folded) continue;
        const auto& inputs = graph_.ops[s].inputs;
        for (size_t i = 0; i < inputs.size(); ++i)
            if (inputs[i] >= 0 && !steps_[s].ctx->copied(i)) needed[static_cast<size_t>(inputs[i])] = 1;
    }
    for (Folded& f : owned_) {
        if (needed[static_cast<size_t>(f.tensor)]) continue;
        f.block.reset();
        tensors_[static_cast<size_t>(f.tensor)].data = nullptr;
    }
}

size_t Interpreter::foldedBytes() const
{
    size_t total = 0;
    for (const Folded& f : owned_)
        if (f.block) total += tensors_[static_cast<size_t>(f.tensor)].bytes;
    return total;
}

// Keeps the order the lifetimes were planned for; in another order a step could read memory
// already reused for a different tensor. A kernel that throws ends the run, and the steps after it
// do not execute.
void Interpreter::invoke()
{
    if (!allocated_) throw ModelError("Invoke before AllocateTensors");
    for (Step& step : steps_)
        if (!step.folded) step.kernel->eval(*step.ctx);
}

}  // namespace quietlume::tflite
