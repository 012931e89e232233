// General convolution with MLX's layout: input [N, spatial..., C_in], weight
// [C_out, kernel..., C_in / groups], output [N, spatial..., C_out]. Strides,
// asymmetric padding, kernel and input dilation (transposed convolutions) and
// flipping are all handled by one patch-matrix (im2col) pass and a BLAS product;
// 1-d convolutions skip the patch matrix and multiply tap by tap.
#include <cblas.h>

#include <algorithm>

#include "conv_params.h"
#include "kernels.h"
#include "qlmlx/elementwise.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx::detail {
namespace {

// Whether conv_1d_by_taps handles these parameters: one spatial axis, and not
// both a stride and an input dilation (then the rows a tap reads are not
// evenly spaced).
bool by_taps(const ConvParams& p, size_t d) { return d == 1 && (p.strides[0] == 1 || p.input_dilation[0] == 1); }

// Output rows per task of conv_1d_by_taps: fixed, so the products a row goes
// through never depend on the thread count.
constexpr int64_t kRowBlock = 128;
// Convolutions below this many multiply-adds stay on the calling thread.
constexpr int64_t kParallelMacs = int64_t(1) << 18;

// A 1-d convolution as one product per kernel tap: the output rows a tap
// reaches read evenly spaced input rows, so both are strided matrices for BLAS
// and no patch matrix is built. A transposed convolution (input dilation s)
// skips the (s - 1) / s of the patch matrix that would hold zeros. Outputs fall
// into s phases (o mod s) that no tap mixes, and each phase into blocks of
// rows; a task is one block of one phase, adding its taps in kernel order.
void conv_1d_by_taps(const ConvParams& p, const float* xp, const float* wp, float* rp, int64_t N, int64_t in, int64_t k,
                     int64_t out, int64_t Cin, int64_t Cout, int64_t G)
{
    const int64_t st = p.strides[0], lo = p.pad_lo[0], kd = p.kernel_dilation[0], s = p.input_dilation[0];
    const int64_t cin_g = Cin / G, cout_g = Cout / G;
    std::fill_n(rp, N * out * Cout, 0.0f);
    if (cin_g == 0 || out == 0) return;
    // Output `o_step * t + phase` reads input row (o_step * t + phase) * st + shift, over s when dilated.
    const int64_t o_step = s > 1 ? s : 1, phases = std::min(o_step, out);
    const int64_t per_phase = (out + o_step - 1) / o_step, blocks = (per_phase + kRowBlock - 1) / kRowBlock;
    auto task = [&](int64_t id) {
        const int64_t phase = id / blocks, t_begin = (id % blocks) * kRowBlock;
        const int64_t t_end = std::min(t_begin + kRowBlock, (out - phase + o_step - 1) / o_step);
        for (int64_t c = 0; c < k; ++c) {
            const int64_t shift = (p.flip ? k - 1 - c : c) * kd - lo;
            // Input row of t = 0 and the step per t; a dilated phase either hits
            // the spread-out input's rows with every t or with none.
            int64_t i_first = phase * st + shift, step = st;
            if (s > 1) {
                if (((i_first % s) + s) % s != 0) continue;
                i_first /= s;
                step = 1;
            }
            // t with 0 <= i_first + t * step < in, within the block.
            int64_t t0 = t_begin, t1 = t_end;
            if (i_first < 0) t0 = std::max(t0, (-i_first + step - 1) / step);
            t1 = std::min(t1, i_first < in ? (in - 1 - i_first) / step + 1 : 0);
            if (t1 <= t0) continue;
            for (int64_t n = 0; n < N; ++n)
                for (int64_t g = 0; g < G; ++g)
                    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(t1 - t0), int(cout_g), int(cin_g), 1.0f,
                                xp + (n * in + i_first + t0 * step) * Cin + g * cin_g, int(step * Cin),
                                wp + (g * cout_g * k + c) * cin_g, int(k * cin_g), 1.0f,
                                rp + (n * out + phase + t0 * o_step) * Cout + g * cout_g, int(o_step * Cout));
        }
    };
    const int64_t tasks = phases * blocks;
    if (N * out * Cout * k * cin_g / o_step >= kParallelMacs && tasks > 1)
        ThreadPool::shared().parallel_for(tasks, 1, [&](int64_t b, int64_t e) {
            for (int64_t id = b; id < e; ++id) task(id);
        });
    else
        for (int64_t id = 0; id < tasks; ++id) task(id);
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
    if (by_taps(p, d)) {
        conv_1d_by_taps(p, xp, wp, rp, N, in[0], k[0], out[0], Cin, Cout, G);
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
