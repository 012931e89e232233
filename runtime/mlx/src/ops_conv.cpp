// General convolution with MLX's layout: input [N, spatial..., C_in], weight
// [C_out, kernel..., C_in / groups], output [N, spatial..., C_out]. Strides,
// asymmetric padding, kernel and input dilation (transposed convolutions) and
// flipping are all handled by one patch-matrix (im2col) pass and a BLAS product;
// 1-d convolutions skip the patch matrix (conv_1d.h).
#include <cblas.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "conv_1d.h"
#include "conv_params.h"
#include "kernels.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

// The packed form of a graph's constant convolution weights, made on the first
// call that reads them and kept while their buffer lives: packing the decoder's
// larger weights costs as much as the convolution, so it is done once.
class PackedWeightStore {
public:
    const float* find_or_pack(const array& w, const Conv1dArgs& a)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [](const Entry& e) { return e.buffer.expired(); });
        // The packed layout follows the convolution's grouping too, so the same
        // floats read by another convolution shape are packed apart.
        const Geometry geometry{a.k, a.Cin, a.Cout, a.groups};
        for (const Entry& e : entries_)
            if (!e.buffer.owner_before(w.buffer()) && !w.buffer().owner_before(e.buffer) && e.offset == w.offset() &&
                e.geometry == geometry)
                return e.packed.data();
        Entry& e = entries_.emplace_back(Entry{w.buffer(), w.offset(), geometry, {}});
        e.packed.resize(size_t(conv_1d_packed_size(a)));
        pack_conv_1d_weights(a, e.packed.data());
        return e.packed.data();
    }

private:
    struct Geometry {
        int64_t k, Cin, Cout, groups;
        bool operator==(const Geometry&) const = default;
    };
    struct Entry {
        std::weak_ptr<Buffer> buffer;
        int64_t offset;
        Geometry geometry;
        std::vector<float> packed;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

PackedWeightStore& packed_weight_store()
{
    static PackedWeightStore store;
    return store;
}

void convolution_kernel(OpContext& ctx)
{
    const array x = astype(ctx.in[0], float32).contiguous();
    const array w = astype(ctx.in[1], float32).contiguous();
    if (x.ndim() < 3 || w.ndim() != x.ndim()) ctx.fail("input and weight must be [N, spatial..., C] of one rank");
    const size_t d = x.ndim() - 2;
    const ConvParams p = conv_params(ctx.entry().attrs, ctx.program.file.version);
    for (const auto* v : {&p.strides, &p.pad_lo, &p.pad_hi, &p.kernel_dilation, &p.input_dilation})
        if (v->size() != d) ctx.fail("parameters do not match " + std::to_string(d) + " spatial dimensions");
    const int64_t N = x.shape(0), Cin = x.shape(-1), Cout = w.shape(0), G = p.groups;
    if (G <= 0 || Cin % G != 0 || Cout % G != 0 || w.shape(-1) != Cin / G)
        ctx.fail("channels " + std::to_string(Cin) + " -> " + std::to_string(Cout) + " do not fit " +
                 std::to_string(G) + " groups and weight " + shape_to_string(w.shape()));
    AxisValues in(d), k(d), out(d);
    int64_t K = 1, O = 1;
    for (size_t i = 0; i < d; ++i) {
        in[i] = x.shape()[i + 1];
        k[i] = w.shape()[i + 1];
        if (p.strides[i] <= 0 || p.kernel_dilation[i] <= 0 || p.input_dilation[i] <= 0)
            ctx.fail("strides and dilations must be positive");
        out[i] = conv_output_length(p, i, in[i], k[i]);
        K *= k[i];
        O *= out[i];
    }
    Shape expected{int32_t(N)};
    for (int64_t o : out) expected.push_back(int32_t(o));
    expected.push_back(int32_t(Cout));
    if (expected != ctx.out_shape())
        ctx.fail("output " + shape_to_string(ctx.out_shape()) + " should be " + shape_to_string(expected));

    const int64_t cin_g = Cin / G, cout_g = Cout / G, cols = K * cin_g, rows = N * O;
    array res = array::empty(expected, float32);
    float* rp = res.mutable_data<float>();
    const float* xp = static_cast<const float*>(x.raw());
    const float* wp = static_cast<const float*>(w.raw());
    if (d == 1) {
        Conv1dArgs a;
        a.x = xp;
        a.w = wp;
        a.out = rp;
        a.N = N;
        a.in = in[0];
        a.k = k[0];
        a.out_len = out[0];
        a.Cin = Cin;
        a.Cout = Cout;
        a.groups = G;
        a.stride = p.strides[0];
        a.pad_lo = p.pad_lo[0];
        a.kernel_dilation = p.kernel_dilation[0];
        a.input_dilation = p.input_dilation[0];
        a.flip = p.flip;
        // A constant weight read in place (already float32 and contiguous) is packed once.
        if (ctx.node.in_is_constant.size() > 1 && ctx.node.in_is_constant[1] && w.buffer() == ctx.in[1].buffer() &&
            conv_1d_packs(a))
            a.packed_w = packed_weight_store().find_or_pack(w, a);
        conv_1d(a);
        ctx.out[0] = ctx.out_dtype() == float32 ? res : astype(res, ctx.out_dtype());
        return;
    }
    // The patch matrix comes from the allocator's cache, like any array.
    array patch_matrix = array::empty(Shape{int32_t(rows), int32_t(cols)}, float32);
    float* patches = patch_matrix.mutable_data<float>();
    AxisValues opos(d), kpos(d);
    for (int64_t g = 0; g < G; ++g) {
        for (int64_t r = 0; r < rows; ++r) {
            int64_t rest = r % O;
            const int64_t n = r / O;
            for (size_t i = d; i-- > 0;) {
                opos[i] = rest % out[i];
                rest /= out[i];
            }
            for (int64_t c = 0; c < K; ++c) {
                int64_t kr = c, in_off = 0;
                bool inside = true;
                for (size_t i = d; i-- > 0;) {
                    kpos[i] = kr % k[i];
                    kr /= k[i];
                }
                for (size_t i = 0; i < d && inside; ++i) {
                    const int64_t kk = p.flip ? k[i] - 1 - kpos[i] : kpos[i];
                    const int64_t pos = opos[i] * p.strides[i] - p.pad_lo[i] + kk * p.kernel_dilation[i];
                    if (pos < 0 || pos % p.input_dilation[i] != 0 || pos / p.input_dilation[i] >= in[i])
                        inside = false;
                    else
                        in_off = in_off * in[i] + pos / p.input_dilation[i];
                }
                float* dst = patches + r * cols + c * cin_g;
                if (!inside) {
                    std::fill(dst, dst + cin_g, 0.0f);
                    continue;
                }
                // Spatial offsets are row-major over in[]; finish the flat index for batch n.
                int64_t flat = n;
                for (size_t i = 0; i < d; ++i) flat = flat * in[i];
                flat += in_off;
                std::copy_n(xp + flat * Cin + g * cin_g, cin_g, dst);
            }
        }
        // out[:, g*cout_g ...] = patches [rows, cols] x W_g^T, W_g = [cout_g, cols]
        if (rows > 0 && cout_g > 0) {
            if (cols > 0)
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(cout_g), int(cols), 1.0f, patches,
                            int(cols), wp + g * cout_g * cols, int(cols), 0.0f, rp + g * cout_g, int(Cout));
            else
                for (int64_t r = 0; r < rows; ++r) std::fill_n(rp + r * Cout + g * cout_g, cout_g, 0.0f);
        }
    }
    ctx.out[0] = ctx.out_dtype() == float32 ? res : astype(res, ctx.out_dtype());
}

}  // namespace

void register_conv_kernels(KernelRegistry& r) { r["Convolution"] = {&convolution_kernel, 2, 2, 1, 1}; }

}  // namespace qlmlx::detail
