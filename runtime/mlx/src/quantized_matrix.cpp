// Quantized weight operands of every mode and the products with them.
#include "quantized_matrix.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "kernels.h"
#include "matmul.h"
#include "qlmlx/elementwise.h"
#include "quantized_affine.h"
#include "quantized_fp.h"

namespace qlmlx::detail {
namespace {

const char* mode_name(QuantMode mode)
{
    switch (mode) {
        case QuantMode::Affine: return "affine";
        case QuantMode::Mxfp4: return "mxfp4";
        case QuantMode::Mxfp8: return "mxfp8";
        case QuantMode::Nvfp4: return "nvfp4";
    }
    return "?";
}

// Relies on both enums using the same numbers. Affine, mode 0, has no FpFormat counterpart and
// must be handled before this is called.
FpFormat fp_format(QuantMode mode) { return FpFormat(int(mode)); }

// The untyped scales pointer is read as uint8 codes, which is what QuantizedOperands::matrix
// stores for the modes without biases. The result borrows all its pointers.
FpWeights fp_weights(const QuantizedMatrix& w)
{
    return {w.packed, static_cast<const uint8_t*>(w.scales), w.rows, w.cols, fp_format(w.params.mode)};
}

}  // namespace

// Valid only for affine operands: in the other modes scales points to bytes, and reading them as
// floats would be wrong. Nothing is copied, so the buffers must outlive the result.
AffineWeights affine_weights(const QuantizedMatrix& w)
{
    return {w.packed, static_cast<const float*>(w.scales), w.biases, w.rows, w.cols, w.params.bits, w.params.group};
}

// Reads group size, bits and mode from three consecutive attributes starting at `first`, in that
// order.
QuantParams quant_params(const OpContext& ctx, size_t first)
{
    const int64_t group = ctx.attr(first).i, bits = ctx.attr(first + 1).i, mode = ctx.attr(first + 2).i;
    // The range is checked before the cast so that later code sees only the four known modes.
    if (mode < 0 || mode > 3) ctx.fail("unknown quantization mode " + std::to_string(mode));
    QuantParams q{int(group), int(bits), QuantMode(mode)};
    const bool affine = q.mode == QuantMode::Affine;
    // The comparison uses the 64-bit attributes, not the narrowed fields of q, so a huge number
    // cannot pass by being cut down to a valid int. The floating-point modes leave no choice:
    // nvfp4, for example, takes only 4 bits with groups of 16.
    const bool valid = affine ? ((bits >= 2 && bits <= 6) || bits == 8) && (group == 32 || group == 64 || group == 128)
                              : bits == fp_bits(fp_format(q.mode)) && group == fp_group(fp_format(q.mode));
    if (!valid) {
        // Spelled out only on failure: a valid call builds no strings.
        const std::string allowed = affine ? std::string("bits 2, 3, 4, 5, 6 or 8 and group size 32, 64 or 128")
                                           : "bits " + std::to_string(fp_bits(fp_format(q.mode))) + " and group size " +
                                                 std::to_string(fp_group(fp_format(q.mode)));
        ctx.fail(std::string(mode_name(q.mode)) + " quantization takes " + allowed + ", not bits " +
                 std::to_string(bits) + " and group size " + std::to_string(group));
    }
    return q;
}

QuantizedOperands::QuantizedOperands(const OpContext& ctx, const QuantParams& params, const array& w,
                                     const array& scales, const array* biases)
    : params_(params)
{
    if (w.ndim() < 2 || w.dtype() != uint32)
        ctx.fail("packed weights must be a uint32 array of at least 2 dimensions, not " + shape_to_string(w.shape()) +
                 " " + dtype_name(w.dtype()));
    const int64_t words = w.shape(-1);
    rows_ = w.shape(-2);
    // The column count is not given but derived from the row's words. At 5 bits, 5 words hold 160
    // bits and so 32 values, while 3 words hold 96 bits and leave one over, which is rejected.
    if (words * 32 % params.bits != 0)
        ctx.fail("packed rows of " + std::to_string(words) + " words do not hold whole " + std::to_string(params.bits) +
                 "-bit values");
    cols_ = words * 32 / params.bits;
    if (cols_ % params.group != 0) ctx.fail("columns do not divide into groups");
    batch_shape_.assign(w.shape().begin(), w.shape().end() - 2);
    batches_ = int64_t(shape_size(batch_shape_));
    // matrix() finds a batch by plain pointer arithmetic, which needs the elements in one dense
    // row-major run. Keeping the array as a member also keeps the memory behind those pointers
    // alive.
    w_ = w.contiguous();
    const int64_t groups = batches_ * rows_ * (cols_ / params.group);
    if (params.has_biases()) {
        if (!biases) ctx.fail("affine quantization needs biases");
        scales_ = astype(scales, float32).contiguous();
        biases_ = astype(*biases, float32).contiguous();
        // Only the element counts are compared, one scale and one bias per group over all batches;
        // the arrangement of dimensions is not checked.
        if (int64_t(scales_.size()) != groups || int64_t(biases_.size()) != groups)
            ctx.fail("scales and biases do not match the packed weights " + shape_to_string(w.shape()));
    } else {
        // Here the bytes are encoded scales, so another type is refused rather than converted as
        // the affine scales are.
        if (scales.dtype() != uint8)
            ctx.fail("scales must be uint8 codes, not " + std::string(dtype_name(scales.dtype())));
        scales_ = scales.contiguous();
        if (int64_t(scales_.size()) != groups)
            ctx.fail("scales " + shape_to_string(scales.shape()) + " do not match the packed weights " +
                     shape_to_string(w.shape()));
    }
}

// Returns a view of one batch, valid while this object's buffers live; `batch` must be below the
// batch count, as it is not checked. With 10 rows of 64 columns at 4 bits in groups of 32, a row
// has 8 words and 2 scales, so batch 3 starts at word 240 and scale 60.
QuantizedMatrix QuantizedOperands::matrix(int64_t batch) const
{
    const int64_t words = cols_ * params_.bits / 32, groups = cols_ / params_.group;
    QuantizedMatrix m{params_, static_cast<const uint32_t*>(w_.raw()) + batch * rows_ * words, nullptr, nullptr, rows_,
                      cols_};
    if (params_.has_biases()) {
        m.scales = static_cast<const float*>(scales_.raw()) + batch * rows_ * groups;
        m.biases = static_cast<const float*>(biases_.raw()) + batch * rows_ * groups;
    } else {
        m.scales = static_cast<const uint8_t*>(scales_.raw()) + batch * rows_ * groups;
    }
    return m;
}

void dequantize_into(const QuantizedMatrix& w, float* out)
{
    if (w.params.mode == QuantMode::Affine)
        affine_dequantize(affine_weights(w), out);
    else
        fp_dequantize(fp_weights(w), out);
}

// x is a matrix of x_rows by K, and out must already have its final size. K is the columns of w
// when `transpose` is set and its rows otherwise.
void quantized_product(OpContext& ctx, const array& x, const QuantizedMatrix& w, bool transpose, array& out)
{
    const int64_t x_rows = x.shape(0);
    if (x.shape(1) == 0) {  // an empty sum: zeros, whatever the output buffer held before
        std::fill_n(out.mutable_data<float>(), out.size(), 0.0f);
        return;
    }
    // A few rows multiply straight from the packed weights; more rows repay
    // dequantizing once and handing the product to BLAS.
    if (x_rows <= kDirectRows) {
        const float* xp = static_cast<const float*>(x.raw());
        float* op = out.mutable_data<float>();
        if (w.params.mode == QuantMode::Affine) {
            (transpose ? &affine_qmm_transposed : &affine_qmm_plain)(xp, affine_weights(w), op, x_rows);
        } else {
            (transpose ? &fp_qmm_transposed : &fp_qmm_plain)(xp, fp_weights(w), op, x_rows);
        }
        return;
    }
    array wf = array::empty({int32_t(w.rows), int32_t(w.cols)}, float32);
    dequantize_into(w, wf.mutable_data<float>());
    // The packed weights of a transposed product are stored [N, K], so the dequantized matrix is
    // turned to [K, N] before it is multiplied.
    matmul_into(ctx, x, transpose ? permuted(wf, {1, 0}) : wf, out, 1.0f, 0.0f);
}

namespace {

// A QuantizedMatmul of a value by constant weights, scales and biases, as
// group_sibling_products groups them.
bool multiplies_by_constants(const ExecNode& node, Kernel product)
{
    return node.kernel == product && !node.fused && node.in.size() == 4 && !node.in_is_constant[0] &&
           node.in_is_constant[1] && node.in_is_constant[2] && node.in_is_constant[3];
}

// The weights of `node` as the product loops read them, checked as its kernel
// checks them; empty where the kernel's own path must run.
std::optional<AffineWeights> constant_weights(const Program& program, const ExecNode& node,
                                              const std::unordered_map<int, const array*>& constants,
                                              std::vector<array>& converted)
{
    // The context carries empty value lists, so only attributes, shapes and error reporting may be
    // used through it. That is enough for quant_params and QuantizedOperands, which receive their
    // arrays directly.
    std::vector<array> no_values;
    const OpContext ctx{node, program, no_values, no_values, node.recorded_shapes};
    try {
        const QuantParams q = quant_params(ctx, 0);
        // run_prepared_products has only the transposed affine loop, so every other mode or layout
        // is left to the kernel.
        if (q.mode != QuantMode::Affine || ctx.attr(3).i == 0) return std::nullopt;
        const array& w = *constants.at(node.in[1]);
        // The result is bare pointers that outlive `operands`. Weights that would need a dense
        // copy are turned away, because that copy would be released on return.
        if (w.ndim() != 2 || w.dtype() != uint32 || !w.is_contiguous()) return std::nullopt;
        // Scales and biases in another type are converted here, once.
        const array scales = astype(*constants.at(node.in[2]), float32).contiguous();
        const array biases = astype(*constants.at(node.in[3]), float32).contiguous();
        const QuantizedOperands operands(ctx, q, w, scales, &biases);
        // run_prepared_products divides the size of x by this count, so zero must not get through.
        if (operands.cols() == 0) return std::nullopt;
        // A conversion that made a new buffer is stored with the plan to keep the returned
        // pointers valid. When the buffer is shared, the plan's constant already holds it.
        if (!scales.shares_buffer_with(*constants.at(node.in[2]))) converted.push_back(scales);
        if (!biases.shares_buffer_with(*constants.at(node.in[3]))) converted.push_back(biases);
        return affine_weights(operands.matrix(0));
    } catch (const std::runtime_error&) {
        return std::nullopt;  // the kernel reports it on every call, as before
    }
}

}  // namespace

// Checks constant weights once, ahead of the runs, and gives each suitable node a pointer to a
// consecutive series of AffineWeights: its own first, then one per sibling in order. A node left
// without it is simply not prepared.
void prepare_constant_products(const Program& program, TracePlan& plan)
{
    const KernelInfo* info = find_kernel("QuantizedMatmul");
    if (!info) return;
    std::unordered_map<int, const array*> constants;
    // The map points into plan.constants, which therefore must not change while the nodes are
    // walked.
    for (const auto& [slot, value] : plan.constants) constants.emplace(slot, &value);
    // Offsets first: the storage grows while the nodes are walked.
    std::vector<std::pair<ExecNode*, size_t>> prepared;
    for (ExecNode& node : plan.nodes) {
        if (!multiplies_by_constants(node, info->fn)) continue;
        const size_t first = plan.weight_storage.size();
        bool together = true;
        for (size_t j = 0; j <= node.siblings.size() && together; ++j) {
            const ExecNode& member = j == 0 ? node : node.siblings[j - 1];
            const std::optional<AffineWeights> w =
                multiplies_by_constants(member, info->fn)
                    ? constant_weights(program, member, constants, plan.converted_weights)
                    : std::nullopt;
            // One loop runs them all: every sibling has the first one's K, bits and group.
            together = w.has_value();
            if (together && j > 0) {
                const AffineWeights& lead = plan.weight_storage[first];
                // The number of weight rows may differ between siblings, since each has its own
                // output; only what the shared loop depends on has to agree.
                together = w->cols == lead.cols && w->bits == lead.bits && w->group == lead.group;
            }
            if (together) plan.weight_storage.push_back(*w);
        }
        if (together)
            prepared.emplace_back(&node, first);
        else
            plan.weight_storage.resize(first);
    }
    // Appending can move the vector's elements, so addresses are taken only now. Growing
    // weight_storage later would leave these pointers dangling.
    for (const auto& [node, first] : prepared) node->prepared_weights = plan.weight_storage.data() + first;
}

// Runs a prepared node and its siblings in one pass. False means that no slot has been changed, so
// the caller can still take the ordinary path; node.prepared_weights must be set.
bool run_prepared_products(const ExecNode& node, const Shape* out_shapes, std::vector<array>& slots)
{
    const array& x = slots[size_t(node.in[0])];
    const AffineWeights* w = node.prepared_weights;
    const int64_t K = w[0].cols;
    if (x.dtype() != float32 || x.ndim() == 0 || x.shape(-1) != K || !x.is_contiguous()) return false;
    // Leading dimensions are flattened into rows: an x of shape [2, 3, K] counts as 6. The result
    // must lie within 1 to kDirectRows, the limit up to which quantized_product also works from
    // packed weights.
    const int64_t rows = int64_t(x.size()) / K;
    if (rows == 0 || rows > kDirectRows) return false;
    const int count = 1 + int(node.siblings.size());
    std::array<array, kMaxSiblings> outs;
    std::array<float*, kMaxSiblings> out_list{};
    for (int j = 0; j < count; ++j) {
        const Shape& shape = j == 0 ? out_shapes[0] : node.siblings[size_t(j - 1)].recorded_shapes[0];
        // A sibling's shape was recorded earlier and may not fit the present x, so its size is
        // checked before the loop writes through a raw pointer. For 2 input rows and 512 weight
        // rows it must hold 1024 floats.
        if (shape_size(shape) != size_t(rows * w[j].rows)) return false;
        outs[size_t(j)] = array::empty(shape, float32);
        out_list[size_t(j)] = outs[size_t(j)].mutable_data<float>();
    }
    affine_qmm_transposed_many(AffineKernels::best, static_cast<const float*>(x.raw()), rows, w, out_list.data(),
                               count);
    // Outputs go into the slots only after the product is done, because x is a reference into the
    // same vector and must stay intact while it is read.
    for (int j = 0; j < count; ++j)
        slots[size_t((j == 0 ? node : node.siblings[size_t(j - 1)]).out[0])] = std::move(outs[size_t(j)]);
    return true;
}

}  // namespace qlmlx::detail
